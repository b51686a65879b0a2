#include "worker_client/shared_stream.h"

#include <windows.h>

#include <new>
#include <string>

#include "corekit/exceptions.h"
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

size_t SharedStream::free_frames() const {
  return ring_->free_frames();
}

uint64_t SharedStream::queued_frames() const {
  // The ring first: the driver's callback counts what it took as held before
  // it takes it, so the sum never dips below what is still to be heard.
  uint64_t in_ring = ring_->queued();
  // What the driver holds, by the time since its latest switch where the
  // worker's clock says so.
  protocol::ClockSnapshot clock;
  uint64_t held = protocol::read_clock(*header_.get(), clock) ? protocol::unheard_now(clock, protocol::cycle_stamp())
                                                              : ring_->reserved();
  return in_ring + held;
}

void SharedStream::write(const double* frames, size_t count) {
  size_t room = ring_->free_frames();
  if (ring_->write(frames, count) < count)
    throw WorkerProcess::failure("WriteSamples: " + std::to_string(count) + " frames sent, room for " +
                                 std::to_string(room) + "; the rest was dropped");
}

}  // namespace lowpath::worker_client
