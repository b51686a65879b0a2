// The request/reply framing over a worker's pipes: call, call_or_fail, send.
#include <cstring>

#include "protocol/frames.h"
#include "worker_client/pipe_io.h"
#include "worker_client/worker_process.h"

namespace {

using protocol::reply_header_bytes;
using protocol::request_header_bytes;
// Small requests go out as one transfer; the bytes on the wire are the same.
constexpr size_t coalesce_limit = 256;

void write_request(PipeIO& writer, uint32_t no_reply, WorkerCommand command, const void* payload, size_t length,
                   AbortSignal& abort) {
  uint8_t frame[request_header_bytes + coalesce_limit];
  protocol::store_request_header(frame, {no_reply, static_cast<uint32_t>(command), static_cast<uint32_t>(length)});
  if (length <= coalesce_limit) {
    if (length) std::memcpy(frame + request_header_bytes, payload, length);
    writer.write(frame, request_header_bytes + length, &abort);
    return;
  }
  writer.write(frame, request_header_bytes, &abort);
  writer.write(payload, length, &abort);
}

// The announced length is the worker's word only: memory follows the bytes
// that actually arrive, in doubling pieces, so a garbled header costs no more
// than the data behind it.
void read_payload(PipeIO& reader, uint32_t length, corekit::byte_buffer& reply, AbortSignal& abort) {
  size_t done = 0;
  size_t piece_limit = 65536;
  reply.resize(length < piece_limit ? length : piece_limit);
  for (;;) {
    reader.read_object(reply.data() + done, reply.size() - done, &abort);
    done = reply.size();
    if (done == length) return;
    piece_limit *= 2;
    reply.resize(length < piece_limit ? length : piece_limit);
  }
}

// The header carries 32 bits; a longer payload would have the worker frame a
// different request than the one sent, so it never leaves.
void check_length(size_t length) {
  if (length > 0xFFFFFFFFu) throw corekit::exception_overflow();
}

}  // namespace

// Marks the worker busy for one exchange; a nested one (from a message handler
// run by a pumped wait) is refused before anything is written.
class WorkerProcess::ExchangeScope {
 public:
  explicit ExchangeScope(WorkerProcess& worker) : worker_(worker) {
    if (worker.in_exchange_) throw busy();
    worker.in_exchange_ = true;
  }
  ~ExchangeScope() {
    worker_.in_exchange_ = false;
    if (worker_.shutdown_deferred_) {
      worker_.shutdown_deferred_ = false;
      worker_.stop();
    }
  }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  WorkerProcess& worker_;
};

uint32_t WorkerProcess::read_reply(PipeIO& reader, corekit::byte_buffer& reply, AbortSignal& abort) {
  try {
    for (;;) {
      uint8_t header[reply_header_bytes];
      reader.read_object(header, sizeof(header), &abort);
      protocol::ReplyHeader h = protocol::parse_reply_header(header);
      read_payload(reader, h.length, reply, abort);
      if (--replies_due_ == 0) return h.status;
    }
  } catch (const tunewright_io::exception_io_data&) {
    throw failure();
  }
}

void WorkerProcess::write_call(WorkerCommand command, const void* payload, size_t length, AbortSignal& abort) {
  PipeIO writer(request_pipe_.get(), request_event_.get(), timeout_, pump_messages_);
  write_request(writer, 0, command, payload, length, abort);
  ++replies_due_;
}

uint32_t WorkerProcess::call(WorkerCommand command, const void* payload, size_t length, corekit::byte_buffer& reply,
                             AbortSignal& abort) {
  ExchangeScope scope(*this);
  if (!process_ || !request_pipe_) throw tunewright_io::exception_aborted();
  check_length(length);
  try {
    // The reader's deadline counts from before the request is written.
    PipeIO reader(reply_pipe_.get(), reply_event_.get(), timeout_, pump_messages_);
    write_call(command, payload, length, abort);
    return read_reply(reader, reply, abort);
  } catch (...) {
    // Replies are matched to requests by order alone: after any fault the
    // stream cannot be trusted, so this worker is done.
    stop();
    throw;
  }
}

void WorkerProcess::post(WorkerCommand command, const void* payload, size_t length, AbortSignal& abort) {
  ExchangeScope scope(*this);
  if (!process_ || !request_pipe_) throw tunewright_io::exception_aborted();
  check_length(length);
  try {
    write_call(command, payload, length, abort);
  } catch (...) {
    close_pipes();
    throw;
  }
}

uint32_t WorkerProcess::collect(corekit::byte_buffer& reply, uint32_t timeout_ms, AbortSignal& abort) {
  ExchangeScope scope(*this);
  if (!process_ || !reply_pipe_ || replies_due_ == 0) throw tunewright_io::exception_aborted();
  try {
    PipeIO reader(reply_pipe_.get(), reply_event_.get(), timeout_ms, pump_messages_);
    // Only the oldest reply is read, not the ones due after it.
    uint32_t later = replies_due_ - 1;
    replies_due_ = 1;
    uint32_t status = read_reply(reader, reply, abort);
    replies_due_ = later;
    return status;
  } catch (...) {
    close_pipes();
    throw;
  }
}

bool WorkerProcess::reply_arrives(uint32_t timeout_ms) {
  constexpr DWORD poll_ms = 10;
  const uint32_t start = GetTickCount();
  for (;;) {
    DWORD waiting = 0;
    // A broken pipe counts as arrived: the read then reports why.
    if (!PeekNamedPipe(reply_pipe_.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting >= reply_header_bytes)
      return true;
    uint32_t left = PipeIO::remaining(start, GetTickCount(), timeout_ms);
    if (left == 0) return false;
    DWORD nap = left < poll_ms ? left : poll_ms;
    if (!pump_messages_) {
      Sleep(nap);
      continue;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, nap, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The thread's own loop must still see it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      DispatchMessageW(&msg);
    }
  }
}

bool WorkerProcess::call_unless_late(WorkerCommand command, const void* payload, size_t length,
                                     corekit::byte_buffer& reply, uint32_t& status, AbortSignal& abort) {
  ExchangeScope scope(*this);
  if (!process_ || !request_pipe_) throw tunewright_io::exception_aborted();
  check_length(length);
  try {
    write_call(command, payload, length, abort);
    // Earlier owed replies would make a header arrive that is not ours; only
    // a worker with nothing owed before this request is waited for.
    if (replies_due_ > 1 || !reply_arrives(timeout_)) return false;
    PipeIO reader(reply_pipe_.get(), reply_event_.get(), timeout_, pump_messages_);
    status = read_reply(reader, reply, abort);
    return true;
  } catch (...) {
    stop();
    throw;
  }
}

void WorkerProcess::call_or_fail(WorkerCommand command, const void* payload, size_t length, AbortSignal& abort) {
  corekit::byte_buffer reply;
  if (call(command, payload, length, reply, abort) == 0) throw failure(worker_error_text(reply));
}

void WorkerProcess::send(WorkerCommand command, const void* payload, size_t length, AbortSignal& abort) {
  ExchangeScope scope(*this);
  check_length(length);
  if (!request_pipe_) exception_io_from_win32(ERROR_INVALID_HANDLE);
  PipeIO writer(request_pipe_.get(), request_event_.get(), timeout_, pump_messages_);
  try {
    write_request(writer, 1, command, payload, length, abort);
  } catch (...) {
    // A write given up midway may have left part of the request in the pipe;
    // the worker would read the next request out of step.
    stop();
    throw;
  }
}
