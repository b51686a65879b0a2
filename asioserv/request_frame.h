// One request as the reader hands it on, what the reader asks of whoever
// answers, and how much of a request is read into memory; the framing itself
// is the protocol's. Portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frames.h"

namespace asioserv {

struct Request {
  protocol::RequestHeader header;
  // False when the payload was not read but skipped: too long to hold, or no
  // memory for it (out_of_memory).
  bool payload_read = false;
  bool out_of_memory = false;
  std::vector<uint8_t> payload;
};

// What the reader asks of the worker, on the reader's thread.
class RequestHandler {
 public:
  // How many payload bytes of this command may be held in memory now.
  virtual size_t payload_limit(uint32_t command) = 0;
  // Answers the request on the reader's thread when it calls no driver;
  // false leaves it to the driver's thread.
  virtual bool answered_here(const Request& request) = 0;

 protected:
  ~RequestHandler() = default;
};

// WriteSamples may carry up to the ring's size in bytes; anything larger, and
// any other request beyond the small limit, is skipped and refused.
inline size_t payload_read_limit(uint32_t command, size_t ring_bytes) {
  if (command == static_cast<uint32_t>(protocol::WorkerCommand::WriteSamples)) return ring_bytes;
  return protocol::kSmallPayloadLimit;
}

// The line a thread of the worker leaves when something it could not handle
// ends the worker.
inline std::string thread_failure(const char* thread, const std::string& what) {
  return std::string(thread) + " failed: " + what + "; ending";
}

}  // namespace asioserv
