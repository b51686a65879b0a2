// The worker's state (open driver, configured stream, shared section) and the
// execution of one request at a time, all under the worker's lock; of the
// requests, those that call the driver run only on the thread that owns it.
// Portable: drivers and sections are reached through their ports.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asioserv/asio_driver.h"
#include "asioserv/audio_stream.h"
#include "asioserv/driver_port.h"
#include "asioserv/sections.h"
#include "asioserv/threads.h"
#include "protocol/frame_ring.h"
#include "protocol/payloads.h"
#include "protocol/shared_stream.h"

namespace asioserv {

// A driver silent this long while it plays out what it holds is taken to
// have stopped playing it.
constexpr uint64_t kPlayOutStillMs = 200;

struct WorkerOptions {
  // False makes OfferSharedStream answer a failure, so that the pipe
  // exchanges carry the stream (tests drive them through the real worker).
  bool shared_stream = true;
};

class Worker {
 public:
  Worker(DriverHost& drivers, SectionPort& sections, WorkerOptions options = {});
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Every call below is made with this held.
  WorkerLock& lock() LOWPATH_RETURN_CAPABILITY(lock_) { return lock_; }

  // False for the requests that never touch the driver object: they may be
  // executed on any thread.
  static bool needs_driver_thread(uint32_t command);
  // The reply payload on success; throws WorkerError with the failure text.
  std::vector<uint8_t> execute(uint32_t command, const uint8_t* payload, size_t length) LOWPATH_REQUIRES(lock_);
  // The failure for a request whose payload was too long to read; throws.
  [[noreturn]] void refuse_skipped(uint32_t command, uint32_t length) LOWPATH_REQUIRES(lock_);

  // The most WriteSamples bytes that could be queued now.
  size_t ring_bytes() const LOWPATH_REQUIRES(lock_);
  size_t frame_bytes() const LOWPATH_REQUIRES(lock_);

  // After each request and at least every few ms while a driver is open, on
  // any thread: the beat the component watches, gaps in the music and a
  // started stream whose callbacks stopped. True when the driver asked from
  // its callbacks for what only its own thread may do: then poll.
  bool watch() LOWPATH_REQUIRES(lock_);
  // On the driver's thread, after each request it executed and when watch
  // asked: watch, and the driver's requests carried out.
  void poll() LOWPATH_REQUIRES(lock_);
  bool wants_poll() const LOWPATH_REQUIRES(lock_) { return driver_.has_value(); }
  // Where the watch's next look is due, for it to sleep until then: true
  // while the callbacks, a pause or a broken section wait for it, so it looks
  // again soon; else `deadline` (a tick_ms) is when a started driver that
  // calls back no more becomes a stall, re-armed by every switch the watch
  // saw, or UINT64_MAX without a started stream.
  bool watch_wanted_soon(uint64_t& deadline) const LOWPATH_REQUIRES(lock_);
  bool playing() const LOWPATH_REQUIRES(lock_) { return stream_ && stream_->running(); }
  void report_underruns() LOWPATH_REQUIRES(lock_);
  // Every driver released, as at the end.
  void release() LOWPATH_REQUIRES(lock_);

 private:
  struct StreamSetup {
    double rate = 0;
    uint32_t frames = 0;
    std::vector<long> channels;
    bool test_signal = false;
  };

  // The open driver; one released while paused is opened again first.
  LoadedDriver& need_driver(uint32_t command) LOWPATH_REQUIRES(lock_);
  void release_driver() LOWPATH_REQUIRES(lock_);
  void reopen_released() LOWPATH_REQUIRES(lock_);
  std::vector<uint8_t> list_drivers(uint32_t flag) LOWPATH_REQUIRES(lock_);
  void show_control_panel(const Guid& clsid) LOWPATH_REQUIRES(lock_);
  std::vector<uint8_t> describe_driver(const Guid& clsid) LOWPATH_REQUIRES(lock_);
  void open_driver(const Guid& clsid) LOWPATH_REQUIRES(lock_);
  void configure(double rate, uint32_t frames, const std::vector<long>& channels, bool test_signal)
      LOWPATH_REQUIRES(lock_);
  void play_out_provisional_latency() LOWPATH_REQUIRES(lock_);
  void setup_test_signal(long channel) LOWPATH_REQUIRES(lock_);
  void write_samples(const uint8_t* payload, size_t length) LOWPATH_REQUIRES(lock_);
  static size_t ring_frames(size_t asked, long buffer_frames, size_t held);
  static std::shared_ptr<FrameRing> new_ring(size_t frames, size_t channels);
  void emplace_stream() LOWPATH_REQUIRES(lock_);
  void open_stream() LOWPATH_REQUIRES(lock_);
  void stop_stream() LOWPATH_REQUIRES(lock_);
  void close_stream() LOWPATH_REQUIRES(lock_);
  void rebuild_after_reset() LOWPATH_REQUIRES(lock_);
  void watch_from_now() LOWPATH_REQUIRES(lock_);
  // Ms since the callbacks last moved, while the driver runs; a started
  // driver that went silent is a stall.
  uint64_t watch_callbacks() LOWPATH_REQUIRES(lock_);
  bool played_out(uint64_t still_ms) const LOWPATH_REQUIRES(lock_);
  // How long a started driver may be silent before it is a stall.
  uint64_t stall_limit_ms() const LOWPATH_REQUIRES(lock_);
  // Throws the failure every playback request gets once the stream stalled
  // or its section's counters were found impossible.
  void check_playable() const LOWPATH_REQUIRES(lock_);
  // True when the section's counters were just found impossible: the stream
  // is to be stopped on the driver's thread.
  bool section_broke() LOWPATH_REQUIRES(lock_);
  void close_driver() LOWPATH_REQUIRES(lock_);
  std::vector<long> checked_channels(const std::vector<uint32_t>& list) const LOWPATH_REQUIRES(lock_);

  // A section the component shares for the configured stream: its ring and
  // the counters the component reads without asking. The handle is the
  // worker's from the moment the section is attached.
  class SharedSection {
   public:
    SharedSection(SectionPort& port, uint64_t handle, protocol::SharedStreamHeader* header)
        : port_(port), handle_(handle), header_(header) {}
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;
    uint64_t handle() const { return handle_; }
    protocol::SharedStreamHeader* header() const { return header_; }

   private:
    SectionPort& port_;
    uint64_t handle_;
    protocol::SharedStreamHeader* header_;
  };
  void attach_shared(const protocol::SectionHandle& given) LOWPATH_REQUIRES(lock_);
  void set_shared_state(protocol::SharedState state) LOWPATH_REQUIRES(lock_);
  void commit_followed_dry() LOWPATH_REQUIRES(lock_);

  mutable WorkerLock lock_;
  DriverHost& drivers_;
  SectionPort& sections_;
  const WorkerOptions options_;
  std::optional<LoadedDriver> driver_ LOWPATH_GUARDED_BY(lock_);
  // The driver closed while paused, to open again when it is needed.
  struct Released {
    Guid clsid;
    std::string name;
    bool had_stream = false;
  };
  std::optional<Released> released_ LOWPATH_GUARDED_BY(lock_);
  // A driver loaded only for its control panel, kept so a modeless panel stays.
  std::optional<LoadedDriver> panel_driver_ LOWPATH_GUARDED_BY(lock_);
  // The ring the requests write; before it, while the callbacks still play
  // it, a shared section that became too small for the driver's buffer.
  std::shared_ptr<FrameRing> ring_ LOWPATH_GUARDED_BY(lock_);
  std::shared_ptr<FrameRing> draining_ LOWPATH_GUARDED_BY(lock_);
  std::unique_ptr<SharedSection> shared_ LOWPATH_GUARDED_BY(lock_);
  StreamSetup setup_ LOWPATH_GUARDED_BY(lock_);
  // The buffer size SetBufferSize chose for the open driver's streams; 0:
  // the driver's preferred one. OpenDriver sets it back to 0.
  uint32_t chosen_frames_ LOWPATH_GUARDED_BY(lock_) = 0;
  // The open driver's output latency as it told it once running.
  long running_latency_ LOWPATH_GUARDED_BY(lock_) = 0;
  std::optional<AudioStream> stream_ LOWPATH_GUARDED_BY(lock_);
  uint64_t underruns_reported_ LOWPATH_GUARDED_BY(lock_) = 0;
  // The callback watch: switches seen, when they last moved, and the failure
  // every playback request gets once they stopped.
  uint64_t watched_switches_ LOWPATH_GUARDED_BY(lock_) = 0;
  uint64_t last_progress_ms_ LOWPATH_GUARDED_BY(lock_) = 0;
  std::string stalled_ LOWPATH_GUARDED_BY(lock_);
  // Why the shared section's stream was stopped for good, until the next one.
  std::string broken_ LOWPATH_GUARDED_BY(lock_);
};

}  // namespace asioserv
