// Reads requests from standard input on a thread of its own, so the thread
// that owns the driver keeps dispatching its messages. One request at a time:
// the next header is read only once the last request has been answered, here
// when it needs no driver call, else by the driver's thread.
#pragma once
#include <windows.h>

#include <atomic>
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
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts reading. Once the input has ended the handler is called no more,
  // so the worker behind it may go before the reader.
  void start(RequestHandler& handler);

  // Signalled when a request for the driver's thread (or the end of the
  // input) is ready.
  HANDLE ready_event() const { return ready_.get(); }

  // Valid after ready_event: the input ended (or the reader failed, which
  // it reported), or the request read.
  bool ended() const { return ended_.load(); }
  const Request& request() const { return request_; }

  // Lets the reader go on once the driver's thread has answered.
  void next() { SetEvent(go_.get()); }

 private:
  void run(RequestHandler& handler);
  bool read_request(RequestHandler& handler);
  // Until the driver's thread has answered the request handed to it.
  void await_answer();
  bool read_exact(void* buffer, size_t n);
  bool skip(uint64_t n);

  HANDLE input_;
  corekit::win::unique_handle ready_;
  corekit::win::unique_handle go_;
  // Written by the reader before ready_ is set; read by the driver's thread after it.
  std::atomic<bool> ended_{false};
  // Written by the reader, read by the driver's thread between ready_ and go_.
  Request request_;
  std::thread thread_;
};

}  // namespace asioserv
