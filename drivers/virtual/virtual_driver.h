// The driver object of one profile: every operation of asio::Driver, a clock
// thread of its own that calls the host back, and the capture of what the
// host wrote into the buffers.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corekit/win/handle.h"
#include "drivers/asio/asio_abi.h"
#include "drivers/virtual/capture_writer.h"
#include "drivers/virtual/profile.h"

namespace vasio {

// Driver objects and server locks alive, for DllCanUnloadNow.
extern std::atomic<long> g_server_refs;

class VirtualDriver final : public asio::Driver {
 public:
  VirtualDriver(const CLSID& clsid, std::wstring profile_key);
  ~VirtualDriver();

  HRESULT __stdcall QueryInterface(REFIID riid, void** object) override;
  ULONG __stdcall AddRef() override;
  ULONG __stdcall Release() override;

  asio::Bool ASIO_METHOD init(void* sys_handle) override;
  void ASIO_METHOD getDriverName(char name[32]) override;
  long ASIO_METHOD getDriverVersion() override;
  void ASIO_METHOD getErrorMessage(char text[124]) override;
  asio::Error ASIO_METHOD start() override;
  asio::Error ASIO_METHOD stop() override;
  asio::Error ASIO_METHOD getChannels(long* inputs, long* outputs) override;
  asio::Error ASIO_METHOD getLatencies(long* input, long* output) override;
  asio::Error ASIO_METHOD getBufferSize(long* min, long* max, long* preferred, long* granularity) override;
  asio::Error ASIO_METHOD canSampleRate(asio::SampleRate rate) override;
  asio::Error ASIO_METHOD getSampleRate(asio::SampleRate* rate) override;
  asio::Error ASIO_METHOD setSampleRate(asio::SampleRate rate) override;
  asio::Error ASIO_METHOD getClockSources(asio::ClockSource* sources, long* count) override;
  asio::Error ASIO_METHOD setClockSource(long index) override;
  asio::Error ASIO_METHOD getSamplePosition(asio::Samples* position, asio::TimeStamp* stamp) override;
  asio::Error ASIO_METHOD getChannelInfo(asio::ChannelInfo* info) override;
  asio::Error ASIO_METHOD createBuffers(asio::BufferInfo* infos, long count, long buffer_size,
                                        asio::Callbacks* callbacks) override;
  asio::Error ASIO_METHOD disposeBuffers() override;
  asio::Error ASIO_METHOD controlPanel() override;
  asio::Error ASIO_METHOD future(long selector, void* arg) override;
  asio::Error ASIO_METHOD outputReady() override;

 private:
  // Exists from createBuffers to disposeBuffers.
  struct Stream {
    long frames = 0;
    std::vector<std::vector<uint8_t>> storage;  // per driver channel; empty: no buffer
    std::vector<const uint8_t*> halves[2];      // per driver channel, for the capture
    asio::Callbacks callbacks{};
    bool time_info = false;
    std::unique_ptr<CaptureWriter> capture;
    // Per driver channel, the bytes the capture has still to hear when the
    // profile gives an output latency.
    std::vector<std::vector<uint8_t>> delay;
    std::vector<size_t> delay_read;
    bool reset_sent = false;
    bool size_change_sent = false;
    // The first switch after the first reset or size request.
    uint64_t requested_at = UINT64_MAX;
  };

  // The boundary every operation's body runs behind: an exception ends there
  // as ASE_NoMemory or ASE_HWMalfunction (init: false), and its text is what
  // getErrorMessage answers. Nothing thrown inside crosses the interface.
  template <class Body>
  auto guard(const char* operation, Body&& body) noexcept -> decltype(body());
  void set_error(std::string_view text, std::string_view more = {}) noexcept;
  void fault_point(FaultOperation operation) const;
  bool on_clock_thread() const;
  void stop_clock();
  static DWORD __stdcall clock_main(void* self);
  // The callbacks of a driver that calls back while stopped.
  void start_stopped_callbacks();
  void end_stopped_callbacks();
  static DWORD __stdcall stopped_main(void* self);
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

  CLSID clsid_;
  std::wstring profile_key_;
  std::atomic<ULONG> refs_{1};
  std::optional<Profile> profile_;
  char error_[124] = {};
  double rate_ = 0;
  std::atomic<long> preferred_{0};
  std::optional<Stream> stream_;

  corekit::win::unique_handle thread_;
  DWORD thread_id_ = 0;
  corekit::win::unique_handle stop_event_;
  // Calls back while the clock is stopped, for CallsBackWhileStopped.
  corekit::win::unique_handle stopped_thread_;
  corekit::win::unique_handle stopped_event_;
  DWORD stopped_period_ms_ = 1;
  std::atomic<bool> running_{false};
  // The clock's first switch: 1 once start() played half 0 itself.
  uint64_t first_switch_ = 0;
  // Switches since the last start.
  std::atomic<uint64_t> switches_{0};
  // When the latest switch came (QueryPerformanceCounter), written by the
  // thread that switches and read once it has ended: a stop hears only the
  // part of the latest buffer played by then.
  uint64_t last_switch_qpc_ = 0;
  // The frames of the clock's latest period when shorter than a buffer (0: a buffer).
  long period_frames_ = 0;
  // How long after its time a switch came at most since the start (QPC
  // ticks), kept as last_switch_qpc_ is. A late switch's half is heard from
  // when it came, and the next, on time, catches up at once: each stop writes
  // it into the capture folder (switches.log), so that a test knows how far
  // what was heard can move faster than the clock.
  uint64_t most_late_qpc_ = 0;
  corekit::win::unique_handle sound_event_;
  bool sound_heard_ = false;

  std::mutex position_mutex_;
  uint64_t position_samples_ = 0;
  uint64_t position_ns_ = 0;
};

}  // namespace vasio
