// Reads requests from standard input on a thread of its own, so the thread
// that owns the driver keeps dispatching its messages. One request at a time:
// the next header is read only once the last request has been executed.
#pragma once
#include <windows.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "asioserv/request_frame.h"
#include "corekit/win/handle.h"

namespace asioserv {

class RequestReader {
 public:
  explicit RequestReader(HANDLE input);
  ~RequestReader();

  // Signalled when a request (or the end of the input) is ready.
  HANDLE ready_event() const { return ready_.get(); }

  // Valid after ready_event: the input ended, or the request read.
  bool ended() const { return ended_; }
  const protocol::RequestHeader& header() const { return header_; }
  // False when the payload was too long to hold and was skipped instead.
  bool payload_read() const { return payload_read_; }
  const std::vector<uint8_t>& payload() const { return payload_; }

  // Lets the reader go on to the next request; limit_bytes caps how much of
  // a WriteSamples payload may be held in memory.
  void next(size_t write_limit_bytes);

 private:
  void run();
  bool read_exact(void* buffer, size_t n);
  bool skip(uint64_t n);

  HANDLE input_;
  corekit::unique_handle ready_;
  corekit::unique_handle go_;
  size_t write_limit_ = 0;
  bool ended_ = false;
  protocol::RequestHeader header_{};
  bool payload_read_ = false;
  std::vector<uint8_t> payload_;
  std::thread thread_;
};

}  // namespace asioserv
