// A driver behind the worker's driver port for the native tests and the
// fuzzer: its buffers in memory, its switches made when the test says (from
// any thread), and the habits of drivers in the wild on request. Sections
// likewise: blocks of memory by handle value, with every close counted.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "asioserv/driver_port.h"
#include "asioserv/sections.h"

namespace fake {

struct Profile {
  std::string name = "Fake driver";
  std::vector<long> types = {18, 18};  // per output channel; Int32LSB
  long buffer_frames = 64;
  long latency = 0;  // the output latency it tells
  double rate = 48000;
  bool fail_init = false;
  bool refuses_rate = false;
  // setSampleRate refuses until buffers exist; then it asks for a reset and
  // goes on at its old rate. 1: the host's next instance starts at the rate
  // (kept in the host's settings); 2: no instance ever takes it.
  int rate_in_new_instance = 0;
  // Switches from inside start(), on the caller's thread.
  bool switch_in_start = false;
  // Calls back whenever its buffers exist, started or not.
  bool switches_while_stopped = false;
  // Tells its latency only once it runs (0 before).
  bool latency_once_running = false;
  // Throws from getLatencies once it runs, as a broken driver might.
  bool throws_once_running = false;
  // Keeps what the switches put into its Int32LSB channels (played).
  bool record = true;
  // Its switches are not kept out of its disposeBuffers (nor from each
  // other): it touches its halves only inside the callback. Records nothing.
  bool unserialised = false;
};

class Driver;

// Whether a half the worker filled holds floats within full scale (integer
// channels always do); for a Driver's `filled`.
bool within_full_scale(long type, const uint8_t* half, long frames);

class Host final : public asioserv::DriverHost {
 public:
  void install(const Guid& clsid, Profile profile);
  std::vector<asioserv::InstalledDriver> installed_drivers() override;
  std::unique_ptr<asioserv::DriverCalls> create(const asioserv::InstalledDriver& driver) override;
  void* window() override { return nullptr; }

  // The driver object created last, while it lives; null otherwise. Only
  // for a test that does not release drivers meanwhile: the calls below are
  // safe against the worker releasing the driver on another thread.
  Driver* driver() const { return current_.load(); }

  // The current driver's side, as the driver's own thread makes it: a
  // switch (false without one), a message to the worker.
  bool buffer_switch();
  long message(long selector, long value = 0);
  // What every driver object so far played on channel k, in order.
  std::vector<int32_t> played(size_t channel);

 private:
  friend class Driver;

  // Whether a half the worker filled holds floats within full scale (integer
  // channels always do); for a Driver's `filled`.
  bool within_full_scale(long type, const uint8_t* half, long frames);
  std::vector<std::pair<Guid, Profile>> profiles_;
  // Held while the driver's side runs and while a driver object comes or
  // goes, as a driver stops its thread before it is released.
  std::mutex mutex_;
  std::atomic<Driver*> current_{nullptr};
  double stored_rate_ = 0;                            // the settings of drivers with rate_in_new_instance
  std::vector<std::vector<int32_t>> retired_played_;  // per channel
};

class Driver final : public asioserv::DriverCalls {
 public:
  Driver(Host& host, Profile profile);
  ~Driver() override;

  // The driver's side, from any thread: one buffer switch if buffers exist
  // and it runs (or switches while stopped), false if it made none.
  bool buffer_switch();
  // asioMessage from the driver (a reset request, a buffer size change).
  long message(long selector, long value = 0);
  // What the switches put into channel k's halves, as Int32LSB values, in
  // the order they were filled.
  std::vector<int32_t> played(size_t channel) const;
  bool running() const { return running_.load(); }
  // Buffers of this size from the next createBuffers on.
  void set_buffer_frames(long frames) { profile_.buffer_frames = frames; }
  // Called after each switch with each channel's half as the worker filled it.
  std::function<void(long type, const uint8_t* half, long frames)> filled;
  // Called from outputReady, which the worker calls inside its switch.
  std::function<void()> on_output_ready;
  // disposeBuffers came while a switch was inside the worker's callback (in
  // its outputReady, with on_output_ready set).
  bool disposed_under_a_switch() const { return disposed_under_a_switch_.load(); }

  asio::Bool init(void* window) override;
  void getErrorMessage(char text[124]) override;
  asio::Error start() override;
  asio::Error stop() override;
  asio::Error getChannels(long* inputs, long* outputs) override;
  asio::Error getLatencies(long* input, long* output) override;
  asio::Error getBufferSize(long* min, long* max, long* preferred, long* granularity) override;
  asio::Error canSampleRate(asio::SampleRate rate) override;
  asio::Error getSampleRate(asio::SampleRate* rate) override;
  asio::Error setSampleRate(asio::SampleRate rate) override;
  asio::Error getChannelInfo(asio::ChannelInfo* info) override;
  asio::Error createBuffers(asio::BufferInfo* infos, long count, long buffer_size, asio::Callbacks* callbacks) override;
  asio::Error disposeBuffers() override;
  asio::Error controlPanel() override { return asio::ASE_OK; }
  asio::Error outputReady() override;

 private:
  bool switch_locked();

  Host& host_;
  Profile profile_;
  // Held by a switch and by the calls that change the buffers, as a driver
  // keeps its own thread out of buffers it is disposing of.
  mutable std::mutex mutex_;
  asio::Callbacks* callbacks_ = nullptr;
  long frames_ = 0;
  std::vector<std::vector<uint8_t>> halves_;  // per channel, both halves
  std::vector<long> channel_types_;
  std::vector<std::vector<int32_t>> played_;
  long half_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<int> in_callback_{0};
  std::atomic<int> in_output_ready_{0};
  std::atomic<bool> disposed_under_a_switch_{false};
  double rate_;
};

// Sections by handle value: map gives a view of a registered block; close
// takes the block away, as a closed handle no longer names its section, and
// a close of a value that names none is counted as stray.
class Sections final : public asioserv::SectionPort {
 public:
  // A zeroed block of `bytes` under this handle value.
  void* create(uint64_t handle, size_t bytes);
  void* map(uint64_t handle, size_t bytes) override;
  void unmap(void* view) override;
  void close(uint64_t handle) override;

  const std::multiset<uint64_t>& closed() const { return closed_; }
  size_t stray_closes() const { return stray_closes_; }
  size_t views() const { return views_; }

 private:
  // Aligned as the header asks (a section's view starts at a page).
  struct alignas(64) Line {
    uint8_t bytes[64];
  };
  std::map<uint64_t, std::vector<Line>> blocks_;
  std::map<uint64_t, size_t> sizes_;
  std::multiset<uint64_t> closed_;
  size_t stray_closes_ = 0;
  size_t views_ = 0;
};

}  // namespace fake
