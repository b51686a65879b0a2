// Whole-object reads and skips, and the abort check of the host's signal.
#include "corekit/stream_reader_base.h"

#include <cstdint>

#include "corekit/exceptions.h"

void AbortSignal::check() {
  if (is_aborted()) throw tunewright_io::exception_aborted();
}

namespace corekit {

void StreamReaderBase::read_object(void* buffer, size_t n, AbortSignal* abort) {
  if (read(buffer, n, abort) != n) throw tunewright_io::exception_io_data_truncation();
}

uint64_t StreamReaderBase::skip(uint64_t n, AbortSignal* abort) {
  uint8_t scratch[256];
  uint64_t done = 0;
  while (done < n) {
    size_t piece = n - done < sizeof(scratch) ? static_cast<size_t>(n - done) : sizeof(scratch);
    size_t got = read(scratch, piece, abort);
    done += got;
    if (got < piece) break;  // the end of the stream
  }
  return done;
}

void StreamReaderBase::skip_object(uint64_t n, AbortSignal* abort) {
  if (skip(n, abort) != n) throw tunewright_io::exception_io_data_truncation();
}

}  // namespace corekit
