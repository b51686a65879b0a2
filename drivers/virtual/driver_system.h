// What the virtual driver's portable core asks of the system it runs on: the
// capture file, the text files of the capture folder, the sound event, a
// clock and the clock thread's priority. Windows gives the real ones
// (system_win.cpp); the native tests give their own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vasio {

// One buffer set's capture of what the host wrote, in the driver's format.
class CaptureSink {
 public:
  CaptureSink() = default;
  virtual ~CaptureSink() = default;
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  // Whole frames: per driver channel its bytes, or null for a channel
  // without a buffer (heard as zeros).
  virtual void append(const std::vector<const uint8_t*>& channels, long frames) = 0;
  // Everything appended is kept for good.
  virtual void sync() = 0;
  // The last `frames` appended, up to one buffer, were never heard after all
  // (a stop in the middle of playing them).
  virtual void drop_tail(long frames) = 0;
  // Nothing of it was ever heard: it goes, file and all.
  virtual void discard() = 0;
};

// An event another process waits on for the first sound.
class SoundSignal {
 public:
  SoundSignal() = default;
  virtual ~SoundSignal() = default;
  SoundSignal(const SoundSignal&) = delete;
  SoundSignal& operator=(const SoundSignal&) = delete;

  virtual void set() = 0;
};

class DriverSystem {
 public:
  // The first free capture file in the folder. Throws std::runtime_error
  // with the folder and the system's reason.
  virtual std::unique_ptr<CaptureSink> open_capture(const std::wstring& folder,
                                                    const std::vector<int32_t>& sample_types, uint32_t rate,
                                                    long buffer_frames) = 0;
  // A line at the end of a text file in the capture folder, for the tests;
  // one that cannot be written is left out.
  virtual void append_line(const std::wstring& folder, const wchar_t* name, const std::string& line) = 0;
  // Null while no process made an event of that name.
  virtual std::unique_ptr<SoundSignal> open_sound_signal(const std::wstring& name) = 0;
  // A monotonic clock in nanoseconds, the system time of the time info.
  virtual uint64_t now_ns() = 0;
  // Runs first on each clock thread.
  virtual void clock_thread_started() = 0;

 protected:
  DriverSystem() = default;
  ~DriverSystem() = default;
  DriverSystem(const DriverSystem&) = default;
  DriverSystem& operator=(const DriverSystem&) = default;
};

}  // namespace vasio
