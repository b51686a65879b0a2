/*
 * Serves reads and skips from borrowed memory by advancing one position that never passes the
 * size, so the remainder size_ - position_ cannot wrap. The plain forms shorten a request at the
 * end of the data, while the object forms throw before the position moves.
 */
#include "corekit/memory_reader.h"

#include <cstring>

#include "corekit/exceptions.h"

namespace corekit {

size_t MemoryReader::read(void* buffer, size_t n, AbortSignal*) {
  size_t count = n < size_ - position_ ? n : size_ - position_;
  if (count) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return count;
}

void MemoryReader::read_object(void* buffer, size_t n, AbortSignal* abort) {
  if (n > size_ - position_) throw tunewright_io::exception_io_data_truncation();
  read(buffer, n, abort);
}

uint64_t MemoryReader::skip(uint64_t n, AbortSignal*) {
  size_t count = n < size_ - position_ ? static_cast<size_t>(n) : size_ - position_;
  position_ += count;
  return count;
}

void MemoryReader::skip_object(uint64_t n, AbortSignal*) {
  if (n > size_ - position_) throw tunewright_io::exception_io_data_truncation();
  position_ += static_cast<size_t>(n);
}

}  // namespace corekit
