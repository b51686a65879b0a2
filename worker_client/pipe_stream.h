// The component's side of a stream the worker plays from the pipe: frames go
// out in batches, and the worker is asked for its free room only when a batch
// can have been freed since it last answered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class AbortSignal;

namespace lowpath::worker_client {

class WorkerProcess;

class PipeStream {
 public:
  // rate: the stream's frames per second; batch_frames: the most frames held
  // back before they go out, and the room worth asking the worker for.
  PipeStream(WorkerProcess& worker, uint32_t channels, uint32_t rate, size_t batch_frames);

  // Room for this many more frames, those held back left out. The room the
  // worker answered, less what went out since, is trusted until the driver
  // starts or stops (its latency and buffers, which the worker keeps room
  // for, change then), and while it plays for a few ms only (a host handing
  // over block after block). While the driver plays, the worker is asked
  // again only when less than a batch is known free, and no sooner than the
  // driver takes to free a batch: the wait doubles while answers show less
  // than a batch freed at no more than about the stream's rate, up to a
  // batch at that rate, and ends when more than two batches were freed. Not
  // asked: no room.
  size_t free_frames(AbortSignal& abort);
  // At most free_frames() frames, interleaved; they go out once a batch is
  // held or they fill the known room, else at send(). More than the room
  // throws WorkerProcess::failure and keeps none of them.
  void write(const double* frames, size_t count, AbortSignal& abort);
  // What is held back goes out now, as much as a fresh answer has room for;
  // the rest at a later send.
  void send(AbortSignal& abort);
  size_t held_frames() const { return held_.size() / channels_; }
  // At every update, in any state of the stream: a worker that ended throws
  // WorkerProcess::gone. Its process is looked at only once this long has
  // passed since the last look or exchange, so that a healthy worker costs
  // no system call per update, as the shared stream's beat does.
  static constexpr uint32_t kLookMs = 100;
  void notice_ended_worker();
  // The driver starts or stops: the worker's answer is no longer trusted.
  void set_playing(bool playing) {
    playing_ = playing;
    known_ = false;
  }

 private:
  void ask(AbortSignal& abort);
  bool fresh() const;
  size_t known_free() const;

  WorkerProcess& worker_;
  size_t channels_;
  size_t batch_;
  uint32_t rate_;
  uint32_t longest_wait_ms_;
  uint32_t wait_ms_ = 0;
  std::vector<double> held_;
  bool playing_ = false;
  bool known_ = false;
  uint64_t room_ = 0;
  uint32_t asked_tick_ = 0;
  uint32_t looked_tick_ = 0;
};

}  // namespace lowpath::worker_client
