// The host's byte streams over memory, and its abort signal that never fires:
// how the host hands a component its configuration and takes it back.
#pragma once
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tunewright/shared.h"
#include "tunewright/streams.h"

namespace twhost {

// Lets stream code written for files and cancellable work run on plain memory. The reader moves a
// position through bytes it does not own, the writer appends to a vector of its own, and the abort
// signal that goes with them never reports an abort. Neither stream looks at the signal it is
// passed.
class NeverAbort final : public AbortSignal {
 public:
  bool is_aborted() override { return false; }
  void* abort_event() override { return tw_never_signalled_event(); }
};

class MemoryReader final : public StreamReader {
 public:
  explicit MemoryReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  size_t read(void* buffer, size_t n, AbortSignal*) override {
    // A short read is no error here: with 3 bytes left, asking for 8 gives 3, and then 0.
    size_t k = n < left() ? n : left();
    if (k) std::memcpy(buffer, bytes_.data() + position_, k);
    position_ += k;
    return k;
  }
  void read_object(void* buffer, size_t n, AbortSignal* abort) override {
    // All or nothing for the caller, but the bytes that were left have been consumed by the time
    // this throws.
    if (read(buffer, n, abort) != n) throw std::runtime_error("host stream: fewer bytes than asked for");
  }
  uint64_t skip(uint64_t n, AbortSignal*) override {
    // Clamping in 64 bits first makes the narrowing below lossless.
    uint64_t k = n < left() ? n : left();
    position_ += static_cast<size_t>(k);
    return k;
  }
  void skip_object(uint64_t n, AbortSignal* abort) override {
    if (skip(n, abort) != n) throw std::runtime_error("host stream: fewer bytes than asked to skip");
  }
  size_t position() const { return position_; }

 private:
  size_t left() const { return bytes_.size() - position_; }
  // A reference, not a copy: the vector must outlive the reader and keep its size.
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

class MemoryWriter final : public StreamWriter {
 public:
  void write(const void* bytes, size_t n, AbortSignal*) override {
    auto* p = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace twhost
