#include "asioserv/request_reader.h"

#include <algorithm>

#include "asioserv/asio_driver.h"

namespace asioserv {

namespace {

// Once the input has ended the worker has this long to release the driver
// before it ends itself; the component waits 2000 ms before terminating it.
constexpr DWORD exit_deadline_ms = 1500;

}  // namespace

RequestReader::RequestReader(HANDLE input)
    : input_(input),
      ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      go_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void RequestReader::start(RequestHandler& handler) {
  thread_ = std::thread([this, &handler] { run(handler); });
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
  uint8_t bytes[protocol::request_header_bytes];
  if (!read_exact(bytes, sizeof(bytes))) return false;
  request_.header = protocol::parse_request_header(bytes);
  request_.payload_read = request_.header.length <= handler.payload_limit(request_.header.command);
  if (!request_.payload_read) {
    request_.payload.clear();
    return skip(request_.header.length);
  }
  request_.payload.resize(request_.header.length);
  return read_exact(request_.payload.data(), request_.payload.size());
}

void RequestReader::run(RequestHandler& handler) {
  for (;;) {
    if (!read_request(handler)) {
      ended_ = true;
      SetEvent(ready_.get());
      // A driver that hangs in its release must not keep the worker alive.
      if (WaitForSingleObject(go_.get(), exit_deadline_ms) == WAIT_TIMEOUT) {
        report("the driver did not release in time; ending");
        TerminateProcess(GetCurrentProcess(), 2);
      }
      return;
    }
    if (handler.answered_here(request_)) continue;
    SetEvent(ready_.get());
    WaitForSingleObject(go_.get(), INFINITE);
  }
}

}  // namespace asioserv
