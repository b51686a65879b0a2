// The component's side of the shared-memory stream: a section made for one
// configured stream and handed to the worker, the frames written into it, and
// the counters read from it with no exchange.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "corekit/win/handle.h"
#include "protocol/shared_stream.h"

class AbortSignal;

namespace lowpath::worker_client {

class WorkerProcess;

class SharedStream {
 public:
  // Creates the section, duplicates it into the worker and attaches it to the
  // stream just configured. Null when the worker refuses (it then plays from
  // the pipe); exchange faults propagate as from any call.
  static std::unique_ptr<SharedStream> attach(WorkerProcess& worker, uint32_t channels, uint32_t capacity,
                                              AbortSignal& abort);
  SharedStream(const SharedStream&) = delete;
  SharedStream& operator=(const SharedStream&) = delete;

  // False when an exchange must answer instead: the worker's loop is gone or
  // has been still for a while (its deadline then decides), or the stream
  // stalled (the worker's text says why). Asks the system nothing while the
  // worker's beat keeps time; a worker that died is noticed once its beat is
  // late.
  bool usable(WorkerProcess& worker);

  // The worker moved the stream to the pipe (the driver's buffer outgrew
  // the section): seal() after the last write, then speak through the pipe.
  bool moved() const;
  void seal();

  // The counters the worker writes are judged at each of these: one that
  // cannot be true throws WorkerProcess::failure, then and at every later call.
  size_t free_frames();
  uint64_t queued_frames();
  // Interleaved frames; throws WorkerProcess::failure for more than the room.
  void write(const double* frames, size_t count);

 private:
  SharedStream() = default;

  // The worker's counts as read once, each within what could be true.
  struct Counts {
    uint64_t written;
    uint64_t read;
    uint64_t unheard;
  };
  Counts judged();
  [[noreturn]] void untrusted(const std::string& what);

  corekit::win::unique_handle mapping_;
  corekit::win::unique_view<protocol::SharedStreamHeader> header_;
  // The producer's view of the section's ring.
  std::shared_ptr<protocol::FrameRing> ring_;
  uint64_t beat_ = 0;
  uint32_t beat_tick_ = 0;
  // The component's own count of frames written, the highest `read` seen,
  // and, once a count was impossible, what was wrong with it.
  uint64_t written_ = 0;
  uint64_t read_seen_ = 0;
  std::string fault_;
  // Whom the worker serves (the ASIO driver "X"), for that text.
  std::string subject_;
};

}  // namespace lowpath::worker_client
