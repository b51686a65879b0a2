// The component's side of a stream the worker plays from the pipe: frames go
// out in batches, and the worker is asked for its free room only when the
// room it last answered has run low and its driver can have freed a batch
// since.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class WorkerProcess;
struct AbortSignal;

class PipeStream {
 public:
  // rate: the stream's frames per second; batch_frames: the most frames held
  // back before they go out, and the room worth asking the worker for.
  PipeStream(WorkerProcess& worker, uint32_t channels, uint32_t rate, size_t batch_frames);

  // Room for this many more frames, those held back left out. The room the
  // worker answered, less what went out since, is a floor: only its driver
  // changes it, and only by freeing more. So the worker is asked only when
  // that floor is unknown, or while the driver plays and less than a batch
  // is known free, and then no sooner than the driver takes to free a batch:
  // the wait doubles while answers show less than a batch freed at no more
  // than about the stream's rate, up to a batch at that rate, and ends when
  // more than two batches were freed.
  size_t free_frames(bool playing, AbortSignal& abort);
  // At most free_frames() frames, interleaved; they go out once a batch is
  // held or they fill the known room, else at send(). More than the room
  // throws WorkerProcess::failure and keeps none of them.
  void write(const double* frames, size_t count, AbortSignal& abort);
  // What is held back goes out now.
  void send(AbortSignal& abort);
  size_t held_frames() const { return held_.size() / channels_; }

 private:
  void ask(AbortSignal& abort);

  WorkerProcess& worker_;
  size_t channels_;
  size_t batch_;
  uint32_t rate_;
  uint32_t longest_wait_ms_;
  uint32_t wait_ms_ = 0;
  std::vector<double> held_;
  bool known_ = false;
  uint64_t room_ = 0;
  uint32_t asked_tick_ = 0;
};
