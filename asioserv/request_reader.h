// Reads requests from standard input on a thread of its own, so the thread
// that owns the driver keeps dispatching its messages. One request at a time:
// the next header is read only once the last request has been answered, here
// when it needs no driver call, else by the driver's thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "asioserv/request_frame.h"
#include "corekit/win/handle.h"

namespace asioserv {

struct Request {
  protocol::RequestHeader header;
  // False when the payload was too long to hold and was skipped instead.
  bool payload_read = false;
  std::vector<uint8_t> payload;
};

// What the reader asks of the worker, on the reader's thread.
class RequestHandler {
 public:
  // How many payload bytes of this command may be held in memory now.
  virtual size_t payload_limit(uint32_t command) = 0;
  // Answers the request on the reader's thread when it calls no driver;
  // false leaves it to the driver's thread (ready_event).
  virtual bool answered_here(const Request& request) = 0;

 protected:
  ~RequestHandler() = default;
};

class RequestReader {
 public:
  explicit RequestReader(HANDLE input);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts reading. Once the input has ended the handler is called no more,
  // so the worker behind it may go before the reader.
  void start(RequestHandler& handler);

  // Signalled when a request for the driver's thread (or the end of the
  // input) is ready.
  HANDLE ready_event() const { return ready_.get(); }

  // Valid after ready_event: the input ended, or the request read.
  bool ended() const { return ended_; }
  const Request& request() const { return request_; }

  // Lets the reader go on once the driver's thread has answered.
  void next() { SetEvent(go_.get()); }

 private:
  void run(RequestHandler& handler);
  bool read_request(RequestHandler& handler);
  bool read_exact(void* buffer, size_t n);
  bool skip(uint64_t n);

  HANDLE input_;
  corekit::unique_handle ready_;
  corekit::unique_handle go_;
  bool ended_ = false;
  Request request_;
  std::thread thread_;
};

}  // namespace asioserv
