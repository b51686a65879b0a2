#include "worker_client/shared_stream.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <string>

#include "corekit/exceptions.h"
#include "protocol/limits.h"
#include "worker_client/worker_commands.h"
#include "worker_client/worker_process.h"

namespace lowpath::worker_client {

namespace {

// The worker's loop beats at least every 250 ms while its driver plays and
// every 100 ms while it is silent: a beat no later than this, with room for a
// busy machine, says it ran, and the system is not asked.
constexpr uint32_t kBeatMs = 450;
// A request loop still for this long (a driver taking its time to reset, or a
// hung worker) sends the caller to the pipe, whose deadline then decides.
constexpr uint32_t kStillLoopMs = 1000;

}  // namespace

std::unique_ptr<SharedStream> SharedStream::attach(WorkerProcess& worker, uint32_t channels, uint32_t capacity,
                                                   AbortSignal& abort) {
  if (channels == 0 || capacity == 0 || !worker.process()) return nullptr;
  const uint64_t bytes = protocol::shared_stream_bytes(channels, capacity);
  std::unique_ptr<SharedStream> s(new SharedStream());
  // Unnamed, so no other process can open it; the worker gets its own handle.
  s->mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                       static_cast<DWORD>(bytes), nullptr));
  if (!s->mapping_) return nullptr;
  s->header_ = corekit::win::map_view<protocol::SharedStreamHeader>(s->mapping_.get(), static_cast<size_t>(bytes));
  if (!s->header_) return nullptr;
  // A fresh section is zeroed: the counters start at 0.
  s->header_->magic = protocol::kSharedStreamMagic;
  s->header_->version = protocol::kSharedStreamVersion;
  s->header_->channels = channels;
  s->header_->capacity = capacity;
  s->ring_ = protocol::shared_stream_producer_ring(s->header_.get());
  HANDLE theirs = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), s->mapping_.get(), worker.process(), &theirs,
                       FILE_MAP_READ | FILE_MAP_WRITE, FALSE, 0))
    return nullptr;
  std::vector<uint8_t> payload = protocol::encode_request<protocol::WorkerCommand::AttachSharedStream>(
      {reinterpret_cast<uintptr_t>(theirs), bytes});
  corekit::byte_buffer reply;
  // The worker owns the duplicate once it has attached it; a worker that
  // refuses leaves it as it was, and it is closed here in the worker.
  if (worker.call(protocol::WorkerCommand::AttachSharedStream, payload.data(), payload.size(), reply, abort) == 0) {
    DuplicateHandle(worker.process(), theirs, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    return nullptr;
  }
  s->beat_ = s->header_->heartbeat.load(std::memory_order_acquire);
  s->beat_tick_ = GetTickCount();
  s->subject_ = worker.subject();
  return s;
}

bool SharedStream::usable(WorkerProcess& worker) {
  if (header_->state.load(std::memory_order_acquire) != static_cast<uint32_t>(protocol::SharedState::configured))
    return false;
  uint64_t beat = header_->heartbeat.load(std::memory_order_acquire);
  uint32_t now = GetTickCount();
  if (beat != beat_) {
    beat_ = beat;
    beat_tick_ = now;
    return true;
  }
  const uint32_t still = now - beat_tick_;
  if (still <= kBeatMs) return true;
  // A late beat: a worker that died is noticed now, as a broken pipe would show it.
  if (!worker.process() || WaitForSingleObject(worker.process(), 0) != WAIT_TIMEOUT) return false;
  return still < kStillLoopMs;
}

bool SharedStream::moved() const {
  return header_->state.load(std::memory_order_acquire) == static_cast<uint32_t>(protocol::SharedState::moved);
}

void SharedStream::seal() {
  // After every write: the worker plays what is in the section, then the pipe's frames.
  header_->sealed.store(1, std::memory_order_release);
}

void SharedStream::untrusted(const std::string& what) {
  fault_ = (subject_.empty() ? std::string("The worker's stream") : "The worker's stream for " + subject_) +
           " cannot be trusted: " + what;
  throw WorkerProcess::failure(fault_);
}

SharedStream::Counts SharedStream::judged() {
  if (!fault_.empty()) throw WorkerProcess::failure(fault_);
  // In the order the ring reads them (see FrameRing::free_frames).
  const uint64_t written = header_->written.load(std::memory_order_acquire);
  const uint64_t read = header_->read.load(std::memory_order_acquire);
  const uint64_t unheard = header_->unheard.load(std::memory_order_acquire);
  const auto n = [](uint64_t v) { return std::to_string(v); };
  if (written != written_)
    untrusted("its count of frames written is " + n(written) + ", not the " + n(written_) + " written");
  if (read < read_seen_) untrusted("its count of frames played went back from " + n(read_seen_) + " to " + n(read));
  if (read > written) untrusted("it counts " + n(read) + " frames played of the " + n(written) + " written");
  if (written - read > ring_->capacity())
    untrusted("it counts " + n(written - read) + " frames queued in a buffer of " + n(ring_->capacity()));
  // What the driver holds was handed to it, and is no more than a driver may hold.
  if (unheard > written || unheard > protocol::kMaxHeldFrames)
    untrusted("it counts " + n(unheard) + " frames held by the driver, of the " + n(written) + " written");
  read_seen_ = read;
  return {written, read, unheard};
}

size_t SharedStream::free_frames() {
  const Counts c = judged();
  const uint64_t used = c.written - c.read + c.unheard;
  return used >= ring_->capacity() ? 0 : static_cast<size_t>(ring_->capacity() - used);
}

uint64_t SharedStream::queued_frames() {
  // The ring first: the driver's callback counts what it took as held before
  // it takes it, so the sum never dips below what is still to be heard.
  const Counts c = judged();
  // What the driver holds, by the time since its latest switch where the
  // worker's clock says so; never more than the held count, judged too.
  protocol::ClockSnapshot clock;
  uint64_t held = c.unheard;
  if (protocol::read_clock(*header_.get(), clock) && clock.at_switch <= c.written &&
      clock.at_switch <= protocol::kMaxHeldFrames)
    held = protocol::unheard_now(clock, protocol::cycle_stamp());
  return c.written - c.read + held;
}

void SharedStream::write(const double* frames, size_t count) {
  const size_t room = free_frames();
  const size_t taken = ring_->write(frames, count);
  written_ += taken;
  if (taken == count) return;
  // The ring's storage has at least the room the counts gave: only counts
  // changed since by the worker take it back.
  if (taken < std::min(count, room)) {
    judged();
    untrusted("it left room for " + std::to_string(room) + " frames, then for " + std::to_string(taken));
  }
  throw WorkerProcess::failure("WriteSamples: " + std::to_string(count) + " frames sent, room for " +
                               std::to_string(room) + "; the rest was dropped");
}

}  // namespace lowpath::worker_client
