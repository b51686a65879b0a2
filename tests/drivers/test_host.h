// A minimal ASIO host for the driver tests: creates the driver through COM on
// this thread's single-threaded apartment and answers its callbacks, filling
// each buffer half with a known pattern and keeping a copy of every byte.
#pragma once
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corekit/win/com_ptr.h"
#include "drivers/asio/asio_abi.h"
#include "drivers/virtual/registry.h"
#include "drivers/virtual/sample_types.h"

namespace vasio_test {

inline constexpr char kClsid[] = "{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}";
inline constexpr char kProfile[] = "Lowpath Test Driver";

// A fresh, empty folder under the temporary folder.
std::filesystem::path fresh_folder(const std::string& name);

// The driver object as a host creates it, released at the end of the scope.
class DriverRef {
 public:
  DriverRef() = default;
  explicit DriverRef(const char* clsid);
  asio::Driver* operator->() const { return driver_.get(); }
  asio::Driver* get() const { return driver_.get(); }
  explicit operator bool() const { return static_cast<bool>(driver_); }
  void reset() { driver_.reset(); }

 private:
  corekit::win::com_ptr<asio::Driver> driver_;
};

// The host side of a stream; one at a time, the callbacks find it globally.
class TestHost {
 public:
  TestHost();
  ~TestHost();

  // Buffers for these driver channels; answers createBuffers' result.
  asio::Error create_buffers(asio::Driver* driver, const std::vector<long>& channels, long frames);

  bool answer_time_info = true;
  bool call_output_ready = true;
  // Called from inside the next callback, then cleared.
  std::function<void()> in_callback;

  std::atomic<long> plain_switches{0};
  std::atomic<long> time_info_switches{0};
  std::atomic<long> reset_requests{0};
  std::atomic<long> size_changes{0};
  std::atomic<long> last_new_size{0};
  long switches() const { return plain_switches + time_info_switches; }
  // Bytes written into each driver channel, in order; empty for channels
  // without a buffer.
  std::vector<std::vector<uint8_t>> written(size_t driver_channels) const;
  // Polls until the callbacks reach the count or the time runs out.
  bool wait_for_switches(long count, DWORD timeout_ms) const;

 private:
  static void buffer_switch(long index, asio::Bool direct);
  static void rate_changed(asio::SampleRate);
  static long message(long selector, long value, void* message, double* opt);
  static asio::Time* buffer_switch_time_info(asio::Time* time, long index, asio::Bool direct);
  void fill(long index);

  asio::Driver* driver_ = nullptr;
  asio::Callbacks callbacks_{};
  std::vector<asio::BufferInfo> infos_;
  std::vector<int> widths_;
  long frames_ = 0;
  uint32_t counter_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> written_;  // per buffer info
};

}  // namespace vasio_test
