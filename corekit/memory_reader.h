// A byte stream over memory it borrows: the reply parser of the worker's
// exchanges and any reader of bytes already in hand. Abort signals are ignored.
#pragma once
#include <cstddef>
#include <cstdint>

#include "corekit/byte_buffer.h"
#include "tunewright/streams.h"

namespace corekit {

class MemoryReader final : public StreamReader {
 public:
  MemoryReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit MemoryReader(const byte_buffer& bytes) : MemoryReader(bytes.data(), bytes.size()) {}

  size_t read(void* buffer, size_t n, AbortSignal* abort) override;
  // Fewer than n bytes left: tunewright_io::exception_io_data_truncation.
  void read_object(void* buffer, size_t n, AbortSignal* abort) override;
  uint64_t skip(uint64_t n, AbortSignal* abort) override;
  void skip_object(uint64_t n, AbortSignal* abort) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace corekit
