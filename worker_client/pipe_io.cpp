// Overlapped pipe transfers with a fixed deadline, an abort event and optional
// message pumping; a given-up transfer is cancelled and waited for.
#include "worker_client/pipe_io.h"

#include "tunewright/shared.h"

namespace lowpath::worker_client {

namespace {

// Input, posted messages, timers, paint and hot keys. Sent messages are left
// out: they are delivered by the peek anyway and must not end the wait early.
constexpr DWORD kWakeMask = 0x4BF;

NeverAbortSignal process_never_abort;

// A WM_QUIT taken out of the queue by a nested wait belongs to the thread's
// own message loop, so it is put back once the wait is over.
struct QuitRepost {
  bool pending = false;
  WPARAM code = 0;
  ~QuitRepost() {
    if (pending) PostQuitMessage(static_cast<int>(code));
  }
};

}  // namespace

NeverAbortSignal::NeverAbortSignal() : event_(tw_never_signalled_event()) {}

NeverAbortSignal& never_abort_signal() {
  return process_never_abort;
}

PipeIO::PipeIO(HANDLE pipe, uint32_t timeout_ms, bool pump_messages)
    : pipe_(pipe),
      completion_(nullptr),
      start_tick_(GetTickCount()),
      timeout_(timeout_ms),
      pump_messages_(pump_messages) {
  owned_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!owned_event_) corekit::throw_last_error();
  completion_ = owned_event_.get();
}

PipeIO::PipeIO(HANDLE pipe, HANDLE completion_event, uint32_t timeout_ms, bool pump_messages)
    : pipe_(pipe),
      completion_(completion_event),
      start_tick_(GetTickCount()),
      timeout_(timeout_ms),
      pump_messages_(pump_messages) {}

uint32_t PipeIO::remaining(uint32_t start_tick, uint32_t now, uint32_t timeout_ms) {
  if (timeout_ms == kNoDeadline) return kNoDeadline;
  uint32_t elapsed = now - start_tick;
  return elapsed > timeout_ms ? 0 : timeout_ms - elapsed;
}

uint32_t PipeIO::remaining_now() const {
  return remaining(start_tick_, GetTickCount(), timeout_);
}

DWORD PipeIO::wait(HANDLE completion, HANDLE abort_event) {
  HANDLE handles[2] = {completion, abort_event};
  // A signal without an event can still be aborted at the checks between transfers.
  DWORD count = abort_event ? 2 : 1;
  if (!pump_messages_) return WaitForMultipleObjects(count, handles, FALSE, remaining_now());

  QuitRepost quit;
  for (;;) {
    DWORD left = remaining_now();
    DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, left, kWakeMask);
    if (result != WAIT_OBJECT_0 + count) return result;
    // Messages that keep coming (a paint nobody validates) must not carry the wait past its deadline.
    if (left == 0) return WAIT_TIMEOUT;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit.pending = true;
        quit.code = msg.wParam;
        continue;
      }
      DispatchMessageW(&msg);
      if (remaining_now() == 0) break;
    }
  }
}

void PipeIO::cancel(OVERLAPPED& ov) noexcept {
  DWORD saved = GetLastError();
  if (!CancelIoEx(pipe_, &ov) && GetLastError() != ERROR_NOT_FOUND) CancelIo(pipe_);
  // Until the system reports the cancelled transfer finished it may still use
  // the block, the event and the caller's buffer.
  DWORD ignored = 0;
  GetOverlappedResult(pipe_, &ov, &ignored, TRUE);
  SetLastError(saved);
}

void PipeIO::abandon(OVERLAPPED& ov, AbortSignal* abort) {
  cancel(ov);
  abort->check();
  throw timeout();
}

DWORD PipeIO::finish_pending(OVERLAPPED& ov, AbortSignal* abort, bool reading) {
  if (wait(completion_, static_cast<HANDLE>(abort->abort_event())) != WAIT_OBJECT_0) abandon(ov, abort);
  DWORD n = 0;
  if (!GetOverlappedResult(pipe_, &ov, &n, TRUE)) {
    DWORD code = GetLastError();
    if (reading && code == ERROR_HANDLE_EOF) return 0;
    cancel(ov);
    exception_io_from_win32(code);
  }
  return n;
}

void PipeIO::write(const void* bytes, size_t length, AbortSignal* abort) {
  if (length == 0) return;
  if (!abort) abort = &never_abort_signal();
  OVERLAPPED ov{};
  ov.hEvent = completion_;
  ResetEvent(ov.hEvent);
  if (length > 0xFFFFFFFFu) throw corekit::exception_overflow();
  DWORD n = 0;
  if (WriteFile(pipe_, bytes, static_cast<DWORD>(length), nullptr, &ov)) {
    GetOverlappedResult(pipe_, &ov, &n, FALSE);
  } else {
    DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) exception_io_from_win32(code);
    n = finish_pending(ov, abort, false);
  }
  if (n != length) throw tunewright_io::exception_io();
}

size_t PipeIO::read_partial(void* buffer, size_t length, AbortSignal* abort) {
  if (length == 0) return 0;
  if (!abort) abort = &never_abort_signal();
  OVERLAPPED ov{};
  ov.hEvent = completion_;
  ResetEvent(ov.hEvent);
  if (length > 0xFFFFFFFFu) throw corekit::exception_overflow();
  if (ReadFile(pipe_, buffer, static_cast<DWORD>(length), nullptr, &ov)) {
    DWORD n = 0;
    GetOverlappedResult(pipe_, &ov, &n, FALSE);
    return n;
  }
  DWORD code = GetLastError();
  if (code == ERROR_HANDLE_EOF) return 0;
  if (code != ERROR_IO_PENDING) exception_io_from_win32(code);
  return finish_pending(ov, abort, true);
}

size_t PipeIO::read(void* buffer, size_t length, AbortSignal* abort) {
  if (length == 0) return 0;
  if (!abort) abort = &never_abort_signal();
  size_t done = 0;
  for (;;) {
    abort->check();
    size_t n = read_partial(static_cast<uint8_t*>(buffer) + done, length - done, abort);
    if (n == 0) return done;
    done += n;
    if (done >= length) return done;
  }
}

}  // namespace lowpath::worker_client
