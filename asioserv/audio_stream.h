// One configured stream on a loaded driver: the driver's buffers for the
// listed channels, its latency, and the feed the callbacks play from the ring.
// Portable: the driver is reached through its port.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "asioserv/asio_driver.h"
#include "asioserv/stream_feed.h"
#include "protocol/buffer_sizes.h"
#include "protocol/frame_ring.h"

namespace asioserv {

// A driver that took the rate once its buffers existed, asked for a reset and
// goes on at its old rate: a new instance of it may play at the rate. The
// text is the refusal's, for a caller that makes no new instance.
class RateInNewInstance : public WorkerError {
 public:
  using WorkerError::WorkerError;
};

// The driver's preferred buffer size, as createBuffers will be asked for it.
long preferred_buffer_frames(LoadedDriver& driver);
// What getBufferSize answers; throws for a failure or no preferred size.
protocol::BufferBounds buffer_bounds(LoadedDriver& driver);

class AudioStream {
 public:
  // Sets the rate, creates buffers at the driver's preferred size for the
  // listed channels and plays from ring. Validation is the caller's; throws
  // RateInNewInstance when only a new instance of the driver may take the rate.
  // known_latency: what the driver told once running in an earlier stream;
  // taken as the least latency until this stream has run (some drivers
  // answer 0 until then).
  // chosen_frames: the buffer size the user chose, 0 for the preferred one;
  // a size the driver does not allow or refuses gives the preferred one,
  // with a line on standard error.
  AudioStream(LoadedDriver& driver, double rate, const std::vector<long>& channels, std::shared_ptr<FrameRing> ring,
              bool audio, long known_latency = 0, uint32_t chosen_frames = 0);
  // Stops at once and disposes the buffers.
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // Starts the driver; during a play-out the music goes on at its next frame
  // without the driver stopping.
  void start();
  // A pause: the driver is handed silence until it has played out what it
  // was given, and only then stopped (stop_now), so nothing it held is lost
  // or repeated whatever it does with its buffers at a stop.
  void stop();
  // Stops the driver now: a flush, a rebuild, the end of the stream.
  void stop_now();
  // The driver runs: playing, or playing out before a stop.
  bool running() const { return running_; }
  bool playing_out() const { return playing_out_; }
  long buffer_frames() const { return buffer_frames_; }
  double rate() const { return rate_; }
  long output_latency() const { return output_latency_; }

  // Reads the driver's output latency again (it said it changed).
  void refresh_latency();
  // Some drivers know their latency only once they run: true once the first
  // switches after a start came and it was not read again since.
  bool wants_latency_read() const;
  void read_latency_once_running();
  // Frames in the ring plus those the driver holds and has not played out.
  uint64_t queued_frames() const;
  StreamFeed& feed() { return *feed_; }
  const StreamFeed& feed() const { return *feed_; }

 private:
  void create_buffers(const std::vector<long>& channels);
  void dispose_buffers();

  LoadedDriver& driver_;
  std::vector<asio::BufferInfo> buffers_;
  std::vector<FeedChannel> outputs_;
  std::optional<StreamFeed> feed_;
  std::shared_ptr<FrameRing> ring_;
  bool audio_;
  double rate_;
  long buffer_frames_ = 0;
  long output_latency_ = 0;
  bool running_ = false;
  bool playing_out_ = false;
  bool latency_read_running_ = false;
  long known_latency_ = 0;
  uint32_t chosen_frames_ = 0;
};

}  // namespace asioserv
