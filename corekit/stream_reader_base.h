// The generic half of the host's StreamReader: whole-object reads and skips
// built on the derived class's read.
#pragma once
#include "tunewright/streams.h"

namespace corekit {

class StreamReaderBase : public StreamReader {
 public:
  void read_object(void* buffer, size_t n, AbortSignal* abort) override;
  uint64_t skip(uint64_t n, AbortSignal* abort) override;
  void skip_object(uint64_t n, AbortSignal* abort) override;
};

}  // namespace corekit
