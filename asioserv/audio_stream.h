// One configured stream on a loaded driver: the driver's buffers for the
// listed channels, the callbacks, and the frames they play from the ring.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "asioserv/asio_driver.h"
#include "asioserv/frame_ring.h"

namespace asioserv {

// What the callbacks share with the request loop. The callbacks carry no
// context pointer, so there is one per process.
struct CallbackShared {
  std::atomic<float> gain{1.0f};
  std::atomic<uint64_t> underruns{0};
  // Set from asioMessage; the request loop rebuilds the buffers or, for a
  // reset request, the whole driver.
  enum Rebuild : int { none = 0, buffers = 1, driver = 2 };
  std::atomic<int> rebuild{none};
  HWND window = nullptr;
};
CallbackShared& callback_shared();

// Posted to the worker's window when the driver asks for a reset.
constexpr UINT reset_message = WM_APP + 1;

class AudioStream {
 public:
  // Sets the rate, creates buffers at the driver's preferred size for the
  // listed channels and plays from ring. Validation is the caller's.
  AudioStream(LoadedDriver& driver, double rate, const std::vector<long>& channels, std::shared_ptr<FrameRing> ring,
              bool count_underruns);
  // Stops and disposes the buffers.
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  void start();
  void stop();
  bool playing() const { return playing_; }
  long buffer_frames() const { return buffer_frames_; }

  // Runs on the driver's thread: no allocation, lock or system call.
  void fill(long index);

 private:
  LoadedDriver& driver_;
  std::shared_ptr<FrameRing> ring_;
  std::vector<asio::BufferInfo> buffers_;
  std::vector<long> types_;
  std::vector<int> sample_bytes_;
  long buffer_frames_ = 0;
  bool output_ready_ = false;
  bool count_underruns_;
  bool playing_ = false;
};

}  // namespace asioserv
