#include "worker_client/pipe_stream.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "worker_client/worker_commands.h"
#include "worker_client/worker_process.h"

namespace lowpath::worker_client {

PipeStream::PipeStream(WorkerProcess& worker, uint32_t channels, uint32_t rate, size_t batch_frames)
    : worker_(worker),
      channels_(channels ? channels : 1),
      batch_(batch_frames ? batch_frames : 1),
      rate_(rate),
      longest_wait_ms_(rate ? static_cast<uint32_t>(std::min<uint64_t>(batch_ * 1000 / rate, 60000)) : 0),
      looked_tick_(GetTickCount()) {}

void PipeStream::notice_ended_worker() {
  // The tick count is read from memory the system keeps, without a call.
  const uint32_t now = GetTickCount();
  if (now - looked_tick_ < kLookMs) return;
  looked_tick_ = now;
  worker_.notice_ended();
}

void PipeStream::ask(AbortSignal& abort) {
  const uint32_t now = GetTickCount();
  const uint64_t answer = worker_client::free_frames(worker_, abort);
  if (known_) {
    const uint64_t freed = answer > room_ ? answer - room_ : 0;
    const uint64_t elapsed_ms = now - asked_tick_;
    // A driver faster than the stream's rate (an accelerated clock) keeps
    // being asked at every update; one that plays at that rate, or nothing,
    // once it can have freed a batch.
    if (freed > 2 * batch_)
      wait_ms_ = 0;
    else if (freed < batch_ && freed * 1000 <= 2 * uint64_t{rate_} * elapsed_ms)
      wait_ms_ = std::min(2 * wait_ms_ + 1, longest_wait_ms_);
  }
  room_ = answer;
  asked_tick_ = looked_tick_ = now;
  known_ = true;
}

namespace {

// How long an answer is trusted while the driver plays.
constexpr uint32_t kTrustedMs = 10;

}  // namespace

bool PipeStream::fresh() const {
  return known_ && (!playing_ || GetTickCount() - asked_tick_ <= kTrustedMs);
}

size_t PipeStream::known_free() const {
  return room_ > held_frames() ? static_cast<size_t>(room_ - held_frames()) : 0;
}

size_t PipeStream::free_frames(AbortSignal& abort) {
  const bool due = !known_ || !playing_ || GetTickCount() - asked_tick_ >= wait_ms_;
  // Before the start nothing frees room: the answer stands.
  if (!fresh() || (playing_ && known_free() < batch_)) {
    if (due)
      ask(abort);
    else if (!fresh())
      return 0;
  }
  return known_free();
}

void PipeStream::write(const double* frames, size_t count, AbortSignal& abort) {
  const size_t room = known_free();
  if (count > room)
    throw WorkerProcess::failure("WriteSamples: " + std::to_string(count) + " frames sent, room for " +
                                 std::to_string(room) + "; none were kept");
  held_.insert(held_.end(), frames, frames + count * channels_);
  if (held_frames() >= batch_ || held_frames() == room_) send(abort);
}

void PipeStream::send(AbortSignal& abort) {
  if (held_.empty()) return;
  if (!fresh()) ask(abort);
  const size_t frames = static_cast<size_t>(std::min<uint64_t>(held_frames(), room_));
  if (frames == 0) return;
  room_ -= frames;
  const size_t samples = frames * channels_;
  // Sent straight from what is held, and gone whatever happens: a send that
  // fails ends the worker.
  struct Drop {
    std::vector<double>& held;
    size_t samples;
    ~Drop() { held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(samples)); }
  } drop{held_, samples};
  write_samples(worker_, held_.data(), samples, abort);
}

}  // namespace lowpath::worker_client
