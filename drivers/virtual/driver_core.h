// The virtual driver without COM: every operation of the ASIO interface by
// its name, the clock thread that calls the host back, the buffers, the
// capture and every behaviour and fault a profile asks for. Portable; the COM
// shell (virtual_driver.h) maps what it throws to the interface's errors.
//
// The threads:
//
//   caller   calls the operations: the host's thread that owns the driver,
//            and the clock thread when the host calls stop,
//            getSamplePosition, getLatencies or outputReady from inside a
//            callback.
//   clock    one thread per start: calls bufferSwitch every period, raises
//            the profile's requests and feeds the capture (run_clock); or,
//            for CallsBackWhileStopped, the thread that calls back while not
//            started (run_stopped), which only calls the host back.
//
// clang-format off
// | field | written by | read by | how |
// |---|---|---|---|
// | profile_, stream_ (which buffers, callbacks, capture) | caller, while no clock thread runs | both | the clock thread starts after and is joined before a change |
// | Stream's requests, delay line, capture contents; sound_, sound_heard_ | clock while started; caller while not | both | as above, the start and the join order them |
// | first_switch_ | caller before the clock starts | clock | as above |
// | last_switch_ns_, most_late_ns_, period_frames_ | clock | caller after the join | as above |
// | rate_ | caller | both (the stopped thread's time info) | atomic |
// | preferred_ | caller (init), clock (a shorter period) | caller | atomic |
// | running_, switches_ | caller; clock | both | atomic |
// | clock_id_ | the clock thread itself, first; caller clears it after the join | both | atomic |
// | position_samples_, position_ns_ | clock, caller at a start | both | position_lock_ |
// | the stored settings of each profile key | any instance | any instance | their lock (driver_core.cpp) |
// clang-format on
//
// In the native builds the clock's role is asserted (protocol/thread_role.h):
// the capture, the requests and the sound are fed on one thread at a time,
// handed over at each start.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corekit/lock.h"
#include "corekit/system.h"
#include "drivers/asio/asio_types.h"
#include "drivers/virtual/driver_system.h"
#include "drivers/virtual/profile.h"
#include "protocol/thread_role.h"

namespace vasio {

class DriverCore {
 public:
  // `fallback_name` is the driver's name until a profile is read.
  DriverCore(DriverSystem& system, std::wstring profile_key, std::string fallback_name);
  ~DriverCore();
  DriverCore(const DriverCore&) = delete;
  DriverCore& operator=(const DriverCore&) = delete;

  bool initialised() const { return profile_.has_value(); }
  // False with the profile's FailInit text; a profile given once is kept
  // until forget_profile.
  bool init(Profile profile);
  // A failed init leaves nothing behind, whatever stopped it.
  void forget_profile();
  // What getErrorMessage answers next.
  void set_error(std::string_view text, std::string_view more = {}) noexcept;

  void getDriverName(char name[32]) const;
  void getErrorMessage(char text[124]) const;
  asio::Error start();
  asio::Error stop();
  asio::Error getChannels(long* inputs, long* outputs);
  asio::Error getLatencies(long* input, long* output);
  asio::Error getBufferSize(long* min, long* max, long* preferred, long* granularity);
  asio::Error canSampleRate(asio::SampleRate rate);
  asio::Error getSampleRate(asio::SampleRate* rate);
  asio::Error setSampleRate(asio::SampleRate rate);
  asio::Error getClockSources(asio::ClockSource* sources, long* count);
  asio::Error setClockSource(long index);
  asio::Error getSamplePosition(asio::Samples* position, asio::TimeStamp* stamp);
  asio::Error getChannelInfo(asio::ChannelInfo* info);
  asio::Error createBuffers(asio::BufferInfo* infos, long count, long buffer_size, asio::Callbacks* callbacks);
  asio::Error disposeBuffers();
  asio::Error controlPanel();
  asio::Error outputReady();

 private:
  // Exists from createBuffers to disposeBuffers.
  struct Stream {
    long frames = 0;
    std::vector<std::vector<uint8_t>> storage;  // per driver channel; empty: no buffer
    std::vector<const uint8_t*> halves[2];      // per driver channel, for the capture
    asio::Callbacks callbacks{};
    bool time_info = false;
    std::unique_ptr<CaptureSink> capture;
    // Per driver channel, the bytes the capture has still to hear when the
    // profile gives an output latency.
    std::vector<std::vector<uint8_t>> delay;
    std::vector<size_t> delay_read;
    bool reset_sent = false;
    bool size_change_sent = false;
    // The first switch after the first reset or size request.
    uint64_t requested_at = UINT64_MAX;
  };

  void fault_point(FaultOperation operation) const;
  bool on_clock_thread() const;
  void stop_clock();
  // The callbacks of a driver that calls back while stopped.
  void start_stopped_callbacks();
  void end_stopped_callbacks();
  void run_stopped(uint32_t period_ms);
  void run_clock();
  void after_switch(uint64_t switches);
  void call_switch(long index, uint64_t position, uint64_t now_ns);
  // The capture hears a half: at once, or through the output latency.
  void capture_half(long index, uint64_t switch_number);
  // The capture hears `count` frames of a half from `offset` on.
  void capture_part(long index, size_t offset, size_t count);
  // Sets the profile's sound event at the first half that is not silent.
  void note_sound(long index);
  void restart_delay();
  void set_position(uint64_t samples, uint64_t ns) LOWPATH_EXCLUDES(position_lock_);

  DriverSystem& system_;
  std::wstring profile_key_;
  std::string fallback_name_;
  // The caller's, while no clock thread runs; the clock reads them.
  std::optional<Profile> profile_;
  std::optional<Stream> stream_;
  char error_[124] = {};            // the caller's alone
  std::atomic<double> rate_{0};     // caller writes; the stopped thread reads
  std::atomic<long> preferred_{0};  // caller (init) and clock (a shorter period)

  std::thread clock_;
  // Set by the clock thread itself before its first callback, cleared by the
  // caller after the join: a stop from inside a callback knows its thread.
  std::atomic<std::thread::id> clock_id_{};
  // Made anew at each start: a stop the clock asked for itself stays set.
  std::unique_ptr<corekit::Event> stop_event_;
  protocol::ThreadRole clock_role_{"clock thread"};
  // Calls back while the clock is stopped, for CallsBackWhileStopped.
  std::thread stopped_;
  std::unique_ptr<corekit::Event> stopped_event_;
  std::atomic<bool> running_{false};  // caller writes; read from callbacks too
  // The clock's first switch: 1 once start() played half 0 itself. Caller,
  // before the clock starts.
  uint64_t first_switch_ = 0;
  // Switches since the last start: clock writes, caller reads (getLatencies).
  std::atomic<uint64_t> switches_{0};
  // From here to sound_heard_, the clock's while it runs; the caller reads
  // them after the join, or sets them before the start.
  // When the latest switch came: a stop hears only the part of the latest
  // buffer played by then.
  uint64_t last_switch_ns_ = 0;
  // The frames of the clock's latest period when shorter than a buffer (0: a buffer).
  long period_frames_ = 0;
  // How long after its time a switch came at most since the start. A late
  // switch's half is heard from when it came, and the next, on time, catches
  // up at once: each stop writes it into the capture folder (switches.log),
  // so that a test knows how far what was heard can move faster than the
  // clock.
  uint64_t most_late_ns_ = 0;
  std::unique_ptr<SoundSignal> sound_;
  bool sound_heard_ = false;

  // Clock writes at each switch, the caller at a start; read by either.
  mutable corekit::Lock position_lock_;
  uint64_t position_samples_ LOWPATH_GUARDED_BY(position_lock_) = 0;
  uint64_t position_ns_ LOWPATH_GUARDED_BY(position_lock_) = 0;
};

}  // namespace vasio
