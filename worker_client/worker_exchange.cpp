// The request/reply framing over a worker's pipes: call, call_or_fail, send.
#include <cstring>
#include <string>

#include "protocol/driver_call.h"
#include "protocol/frames.h"
#include "worker_client/pipe_io.h"
#include "worker_client/worker_process.h"

namespace lowpath::worker_client {

namespace {

using protocol::kReplyHeaderBytes;
using protocol::kRequestHeaderBytes;
// Small requests go out as one transfer; the bytes on the wire are the same.
constexpr size_t kCoalesceLimit = 256;

void write_request(PipeIO& writer, uint32_t no_reply, protocol::WorkerCommand command, const void* payload,
                   size_t length, AbortSignal& abort) {
  uint8_t frame[kRequestHeaderBytes + kCoalesceLimit];
  protocol::store_request_header(frame, {no_reply, static_cast<uint32_t>(command), static_cast<uint32_t>(length)});
  if (length <= kCoalesceLimit) {
    if (length) std::memcpy(frame + kRequestHeaderBytes, payload, length);
    writer.write(frame, kRequestHeaderBytes + length, &abort);
    return;
  }
  writer.write(frame, kRequestHeaderBytes, &abort);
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

std::string seconds_text(uint32_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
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

uint32_t WorkerProcess::read_reply(PipeIO& reader, corekit::byte_buffer& reply, AbortSignal& abort, bool oldest_only) {
  try {
    for (;;) {
      uint8_t header[kReplyHeaderBytes];
      reader.read_object(header, sizeof(header), &abort);
      protocol::ReplyHeader h = protocol::parse_reply_header(header);
      read_payload(reader, h.length, reply, abort);
      due_commands_.pop_front();
      if (oldest_only || due_commands_.empty()) return h.status;
    }
  } catch (const tunewright_io::exception_io_data&) {
    throw failure();
  }
}

void WorkerProcess::write_call(protocol::WorkerCommand command, const void* payload, size_t length,
                               AbortSignal& abort) {
  // A request to a worker that has ended already never reached its driver:
  // its failure names no call of the driver's (a pipe may still take it in).
  if (protocol::calls_driver(command) && due_commands_.empty() && !alive())
    throw gone(std::string(tunewright_io::exception_io_no_data().what()) + " (" + who() + ")");
  PipeIO writer(request_pipe_.get(), request_event_.get(), timeout_, pump_messages_);
  write_request(writer, 0, command, payload, length, abort);
  due_commands_.push_back(command);
}

void WorkerProcess::notice_ended() {
  if (!process_ || alive()) return;
  stop();
  throw gone(std::string(tunewright_io::exception_io_no_data().what()) + " (" + who() + ")");
}

std::string WorkerProcess::who() const {
  std::string text(executable_name_.c_str());
  if (!subject_.empty()) text += ", the worker of " + subject_;
  return text;
}

const char* WorkerProcess::call_in_flight(bool& told) const {
  told = call_page_ && call_page_->magic.load(std::memory_order_acquire) == protocol::kDriverCallMagic;
  return told ? protocol::driver_call_name(call_page_->call.load(std::memory_order_relaxed)) : nullptr;
}

void WorkerProcess::rethrow_naming_worker(protocol::WorkerCommand awaited) const {
  // The worker's own word on the call, where it gives it; else the calls the
  // request makes.
  std::string calls = protocol::driver_calls_text(awaited);
  bool told = false;
  const char* in_flight = call_in_flight(told);
  if (!calls.empty() && told) calls = in_flight ? in_flight : "";
  try {
    throw;
  } catch (const PipeIO::timeout& e) {
    std::string what = calls.empty() ? std::string("no answer") : "the driver's " + calls + " did not return";
    throw PipeIO::timeout(std::string(e.what()) + " (" + who() + ": " + what + " within " + seconds_text(timeout_) +
                          ")");
  } catch (const gone&) {
    throw;
  } catch (const tunewright_io::exception_io_no_data& e) {
    throw gone(std::string(e.what()) + " (" + who() + (calls.empty() ? "" : ", ended in the driver's " + calls) + ")");
  }
}

uint32_t WorkerProcess::call(protocol::WorkerCommand command, const void* payload, size_t length,
                             corekit::byte_buffer& reply, AbortSignal& abort) {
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
    // stream cannot be trusted, so this worker is done. The worker is busy
    // with the oldest request still due.
    protocol::WorkerCommand awaited = oldest_due(command);
    stop();
    rethrow_naming_worker(awaited);
  }
}

void WorkerProcess::post(protocol::WorkerCommand command, const void* payload, size_t length, AbortSignal& abort) {
  ExchangeScope scope(*this);
  if (!process_ || !request_pipe_) throw tunewright_io::exception_aborted();
  check_length(length);
  try {
    write_call(command, payload, length, abort);
  } catch (...) {
    protocol::WorkerCommand awaited = oldest_due(command);
    close_pipes();
    rethrow_naming_worker(awaited);
  }
}

uint32_t WorkerProcess::collect(corekit::byte_buffer& reply, uint32_t timeout_ms, AbortSignal& abort) {
  ExchangeScope scope(*this);
  if (!process_ || !reply_pipe_ || due_commands_.empty()) throw tunewright_io::exception_aborted();
  const protocol::WorkerCommand awaited = due_commands_.front();
  try {
    PipeIO reader(reply_pipe_.get(), reply_event_.get(), timeout_ms, pump_messages_);
    // Only the oldest reply is read, not the ones due after it.
    return read_reply(reader, reply, abort, true);
  } catch (...) {
    close_pipes();
    rethrow_naming_worker(awaited);
  }
}

bool WorkerProcess::reply_ready() const {
  if (!reply_pipe_ || due_commands_.empty()) return false;
  DWORD waiting = 0;
  return !PeekNamedPipe(reply_pipe_.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting >= kReplyHeaderBytes;
}

bool WorkerProcess::reply_arrives(uint32_t timeout_ms) {
  constexpr DWORD kPollMs = 10;
  const uint32_t start = GetTickCount();
  for (;;) {
    DWORD waiting = 0;
    // A broken pipe counts as arrived: the read then reports why.
    if (!PeekNamedPipe(reply_pipe_.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting >= kReplyHeaderBytes)
      return true;
    uint32_t left = PipeIO::remaining(start, GetTickCount(), timeout_ms);
    if (left == 0) return false;
    DWORD nap = left < kPollMs ? left : kPollMs;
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

bool WorkerProcess::call_unless_late(protocol::WorkerCommand command, const void* payload, size_t length,
                                     corekit::byte_buffer& reply, uint32_t& status, AbortSignal& abort) {
  ExchangeScope scope(*this);
  if (!process_ || !request_pipe_) throw tunewright_io::exception_aborted();
  check_length(length);
  try {
    write_call(command, payload, length, abort);
    // Earlier owed replies would make a header arrive that is not ours; only
    // a worker with nothing owed before this request is waited for.
    if (due_commands_.size() > 1 || !reply_arrives(timeout_)) return false;
    PipeIO reader(reply_pipe_.get(), reply_event_.get(), timeout_, pump_messages_);
    status = read_reply(reader, reply, abort);
    return true;
  } catch (...) {
    protocol::WorkerCommand awaited = oldest_due(command);
    stop();
    rethrow_naming_worker(awaited);
  }
}

void WorkerProcess::call_or_fail(protocol::WorkerCommand command, const void* payload, size_t length,
                                 AbortSignal& abort) {
  corekit::byte_buffer reply;
  if (call(command, payload, length, reply, abort) == 0) throw failure(worker_error_text(reply));
}

void WorkerProcess::send(protocol::WorkerCommand command, const void* payload, size_t length, AbortSignal& abort) {
  ExchangeScope scope(*this);
  check_length(length);
  if (!request_pipe_) exception_io_from_win32(ERROR_INVALID_HANDLE);
  PipeIO writer(request_pipe_.get(), request_event_.get(), timeout_, pump_messages_);
  try {
    write_request(writer, 1, command, payload, length, abort);
  } catch (...) {
    // A write given up midway may have left part of the request in the pipe;
    // the worker would read the next request out of step.
    protocol::WorkerCommand awaited = oldest_due(command);
    stop();
    rethrow_naming_worker(awaited);
  }
}

}  // namespace lowpath::worker_client
