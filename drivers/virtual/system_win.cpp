// The Windows side of the driver core's system.
#include "drivers/virtual/system_win.h"

#include <windows.h>

#include "corekit/win/handle.h"
#include "drivers/virtual/capture_writer.h"

namespace vasio {
namespace {

// Implements the driver core's system services with Win32 calls. windows_system hands out one
// static object, whose single field is the constant counter frequency, so drivers can share it.
// Opening a signal finds an existing event by name and wraps it in an object that owns the handle;
// the result is null when the event cannot be opened.
class NamedEvent final : public SoundSignal {
 public:
  explicit NamedEvent(HANDLE event) : event_(event) {}
  void set() override { SetEvent(event_.get()); }

 private:
  corekit::win::unique_handle event_;
};

class WindowsSystem final : public DriverSystem {
 public:
  std::unique_ptr<CaptureSink> open_capture(const std::wstring& folder, const std::vector<int32_t>& sample_types,
                                            uint32_t rate, long buffer_frames) override {
    return std::make_unique<CaptureWriter>(folder, sample_types, rate, buffer_frames);
  }

  void append_line(const std::wstring& folder, const wchar_t* name, const std::string& line) override {
    std::wstring path = folder;
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += name;
    // FILE_APPEND_DATA without general write access puts each write at the end of the file, even
    // with other writers. A missing file is created, a missing folder is not.
    corekit::win::unique_file_handle log(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) return;
    DWORD written = 0;
    WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

  std::unique_ptr<SoundSignal> open_sound_signal(const std::wstring& name) override {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event) return nullptr;
    return std::make_unique<NamedEvent>(event);
  }

  uint64_t now_ns() override {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    const auto ticks = static_cast<uint64_t>(t.QuadPart);
    // Whole seconds and the remainder are scaled apart, since ticks * 1000000000 would overflow 64
    // bits. At 10,000,000 ticks a second, 25,000,001 ticks give 2,000,000,000 + 500,000,100 ns.
    return ticks / frequency_ * 1000000000ull + ticks % frequency_ * 1000000000ull / frequency_;
  }

  void clock_thread_started() override { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

 private:
  static uint64_t frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }

  const uint64_t frequency_ = frequency();
};

}  // namespace

DriverSystem& windows_system() {
  static WindowsSystem system;
  return system;
}

}  // namespace vasio
