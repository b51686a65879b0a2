// How much of a request the worker reads into memory; the framing itself is
// the protocol's. Portable.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/frames.h"

namespace asioserv {

// WriteSamples may carry up to the ring's size in bytes; anything larger, and
// any other request beyond the small limit, is skipped and refused.
inline size_t payload_read_limit(uint32_t command, size_t ring_bytes) {
  if (command == static_cast<uint32_t>(WorkerCommand::WriteSamples)) return ring_bytes;
  return protocol::small_payload_limit;
}

}  // namespace asioserv
