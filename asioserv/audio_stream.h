// One configured stream on a loaded driver: the driver's buffers for the
// listed channels, its latency, and the feed the callbacks play from the ring.
#pragma once
#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "asioserv/asio_driver.h"
#include "asioserv/stream_feed.h"
#include "protocol/frame_ring.h"

namespace asioserv {

// The driver's preferred buffer size, as createBuffers will be asked for it.
long preferred_buffer_frames(LoadedDriver& driver);

class AudioStream {
 public:
  // Sets the rate, creates buffers at the driver's preferred size for the
  // listed channels and plays from ring. Validation is the caller's.
  AudioStream(LoadedDriver& driver, double rate, const std::vector<long>& channels, std::shared_ptr<FrameRing> ring,
              bool audio);
  // Stops and disposes the buffers.
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  void start();
  void stop();
  bool playing() const { return playing_; }
  long buffer_frames() const { return buffer_frames_; }
  double rate() const { return rate_; }
  long output_latency() const { return output_latency_; }

  // Reads the driver's output latency again (it said it changed).
  void refresh_latency();
  // Frames in the ring plus those the driver holds and has not played out.
  uint64_t queued_frames() const;
  StreamFeed& feed() { return *feed_; }

 private:
  LoadedDriver& driver_;
  std::vector<asio::BufferInfo> buffers_;
  std::optional<StreamFeed> feed_;
  double rate_;
  long buffer_frames_ = 0;
  long output_latency_ = 0;
  bool playing_ = false;
};

}  // namespace asioserv
