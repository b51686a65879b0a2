#include "asioserv/request_reader.h"

#include <algorithm>
#include <new>

#include "asioserv/worker_name.h"

namespace asioserv {

namespace {

// Once the input has ended the worker has this long to release the driver
// before it ends itself; the component waits 2000 ms before terminating it.
constexpr DWORD kExitDeadlineMs = 1500;
// How often the input is looked at while the driver's thread is busy.
constexpr DWORD kInputWatchMs = 100;
// A driver call that has not returned this long after the input ended ends
// the worker: longer than the component's 2000 ms, so that a component that
// is still there terminates the worker itself and says whose it was; this
// ends only the workers whose component has gone.
constexpr DWORD kStuckExitMs = 2500;

// The other end of the input pipe is closed. Anything else, also an input
// that is no pipe, is not taken for an end.
bool input_closed(HANDLE input) {
  DWORD available = 0;
  if (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return false;
  DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

}  // namespace

RequestReader::RequestReader(HANDLE input)
    : input_(input),
      ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      go_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void RequestReader::start(RequestHandler& handler) {
  thread_ = std::thread([this, &handler] {
    try {
      run(handler);
    } catch (const std::exception& e) {
      report(thread_failure("the request reader", e.what()));
    } catch (...) {
      report(thread_failure("the request reader", "an unknown exception"));
    }
    // The input ended, or the reader could not go on: either way the
    // driver's thread releases the driver and the worker ends.
    ended_ = true;
    SetEvent(ready_.get());
    // A driver that hangs in its release must not keep the worker alive.
    if (WaitForSingleObject(go_.get(), kExitDeadlineMs) == WAIT_TIMEOUT) {
      report("the driver did not release in time; ending");
      TerminateProcess(GetCurrentProcess(), 2);
    }
  });
}

RequestReader::~RequestReader() {
  // The thread is blocked in a read only while the input is open; the worker
  // ends the process then, so it is left behind rather than joined.
  if (!thread_.joinable()) return;
  if (ended_) {
    SetEvent(go_.get());
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool RequestReader::read_exact(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 20));
    if (!ReadFile(input_, p, want, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool RequestReader::skip(uint64_t n) {
  uint8_t scratch[65536];
  while (n) {
    size_t part = static_cast<size_t>(std::min<uint64_t>(n, sizeof(scratch)));
    if (!read_exact(scratch, part)) return false;
    n -= part;
  }
  return true;
}

bool RequestReader::read_request(RequestHandler& handler) {
  uint8_t bytes[protocol::kRequestHeaderBytes];
  if (!read_exact(bytes, sizeof(bytes))) return false;
  request_.header = protocol::parse_request_header(bytes);
  request_.payload_read = request_.header.length <= handler.payload_limit(request_.header.command);
  request_.out_of_memory = false;
  if (request_.payload_read) {
    try {
      request_.payload.resize(request_.header.length);
    } catch (const std::bad_alloc&) {
      // Up to a ring's size: refused like a payload too long to hold.
      request_.payload_read = false;
      request_.out_of_memory = true;
    }
  }
  if (!request_.payload_read) {
    request_.payload.clear();
    request_.payload.shrink_to_fit();
    return skip(request_.header.length);
  }
  return read_exact(request_.payload.data(), request_.payload.size());
}

void RequestReader::run(RequestHandler& handler) {
  while (read_request(handler)) {
    if (handler.answered_here(request_)) continue;
    SetEvent(ready_.get());
    await_answer();
  }
}

// A driver call that never returns keeps the driver's thread from ever
// reading the input's end: the end is watched for here, and the worker goes
// when the call has not returned within the exit deadline after it.
void RequestReader::await_answer() {
  for (;;) {
    if (WaitForSingleObject(go_.get(), kInputWatchMs) == WAIT_OBJECT_0) return;
    if (!input_closed(input_)) continue;
    if (WaitForSingleObject(go_.get(), kStuckExitMs) == WAIT_OBJECT_0) return;
    report("the input ended while the driver did not return from a call; ending");
    TerminateProcess(GetCurrentProcess(), 2);
  }
}

}  // namespace asioserv
