// The worker's state (open driver, configured stream) and the execution of
// one request at a time: on the apartment thread that owns the driver when it
// calls the driver, else on any thread; the caller serialises every call.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asioserv/asio_driver.h"
#include "asioserv/audio_stream.h"
#include "corekit/win/handle.h"
#include "protocol/frame_ring.h"
#include "protocol/payloads.h"
#include "protocol/shared_stream.h"

namespace asioserv {

// A driver silent this long while it plays out what it holds is taken to
// have stopped playing it.
constexpr uint64_t kPlayOutStillMs = 200;

class Worker {
 public:
  explicit Worker(HWND window) : window_(window) {}
  ~Worker();

  // False for the requests that never touch the driver object: they may be
  // executed on any thread.
  static bool needs_driver_thread(uint32_t command);
  // The reply payload on success; throws WorkerError with the failure text.
  std::vector<uint8_t> execute(uint32_t command, const uint8_t* payload, size_t length);
  // The failure for a request whose payload was too long to read; throws.
  [[noreturn]] void refuse_skipped(uint32_t command, uint32_t length);

  // The most WriteSamples bytes that could be queued now.
  size_t ring_bytes() const;
  size_t frame_bytes() const;

  // After each request and at least every few ms while a driver is open, on
  // any thread: the beat the component watches, gaps in the music and a
  // started stream whose callbacks stopped. True when the driver asked from
  // its callbacks for what only its own thread may do: then poll.
  bool watch();
  // On the driver's thread, after each request it executed and when watch
  // asked: watch, and the driver's requests carried out.
  void poll();
  bool wants_poll() const { return driver_.has_value(); }
  bool playing() const { return stream_ && stream_->running(); }
  void report_underruns();

 private:
  struct StreamSetup {
    double rate = 0;
    uint32_t frames = 0;
    std::vector<long> channels;
    bool test_signal = false;
  };

  LoadedDriver& need_driver(uint32_t command);
  std::vector<uint8_t> list_drivers(uint32_t flag);
  void show_control_panel(const GUID& clsid);
  void open_driver(const GUID& clsid);
  void configure(double rate, uint32_t frames, const std::vector<long>& channels, bool test_signal);
  void setup_test_signal(long channel);
  void write_samples(const uint8_t* payload, size_t length);
  static size_t ring_frames(size_t asked, long buffer_frames, size_t held);
  static std::shared_ptr<FrameRing> new_ring(size_t frames, size_t channels);
  void open_stream();
  void stop_stream();
  void close_stream();
  void rebuild_after_reset();
  void watch_from_now();
  // Ms since the callbacks last moved, while the driver runs; a started
  // driver that went silent is a stall.
  uint64_t watch_callbacks();
  bool played_out(uint64_t still_ms) const;
  void check_not_stalled() const;
  void close_driver();
  std::vector<long> checked_channels(const std::vector<uint32_t>& list) const;

  // A section the component shares for the configured stream: its ring and
  // the counters the component reads without asking.
  struct SharedSection {
    corekit::unique_handle mapping;
    protocol::SharedStreamHeader* header = nullptr;
    SharedSection() = default;
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;
    ~SharedSection();
  };
  void attach_shared(const protocol::SectionHandle& given);
  void commit_followed_dry();

  HWND window_;
  std::optional<LoadedDriver> driver_;
  // A driver loaded only for its control panel, kept so a modeless panel stays.
  std::optional<LoadedDriver> panel_driver_;
  // The ring the requests write; before it, while the callbacks still play
  // it, a shared section that became too small for the driver's buffer.
  std::shared_ptr<FrameRing> ring_;
  std::shared_ptr<FrameRing> draining_;
  std::optional<SharedSection> shared_;
  StreamSetup setup_;
  // The open driver's output latency as it told it once running.
  long running_latency_ = 0;
  std::optional<AudioStream> stream_;
  uint64_t underruns_reported_ = 0;
  // The callback watch: switches seen, when they last moved, and the failure
  // every playback request gets once they stopped.
  uint64_t watched_switches_ = 0;
  uint64_t last_progress_ms_ = 0;
  std::string stalled_;
};

}  // namespace asioserv
