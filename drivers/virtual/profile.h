// A virtual driver profile as the driver's core uses it: every value already
// checked (profile_reader.h reads one from its HKLM\SOFTWARE\ASIO key).
// Portable.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/virtual/profile_values.h"

namespace vasio {

class profile_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Profile {
  std::wstring key_name;
  std::string description;                 // UTF-8
  std::vector<std::string> channel_names;  // UTF-8, one per output channel
  std::vector<int32_t> sample_types;       // one per output channel
  std::vector<double> sample_rates;
  std::vector<double> refused_rates;
  long buffer_preferred = 512;
  long buffer_min = 512;
  long buffer_max = 512;
  // getBufferSize's granularity: -1 powers of two (0xFFFFFFFF in the
  // registry), else the step from buffer_min; 0: 1, or none when min = max.
  long buffer_granularity = 0;
  // Sizes createBuffers refuses although getBufferSize allows them.
  std::vector<long> refused_buffer_sizes;
  // Reported by getLatencies; the capture hears each half that many frames
  // after its switch (0: as it is filled).
  long output_latency = 0;
  uint32_t clock_speed = 1;
  std::wstring capture_folder;  // empty: no capture
  std::string fail_init;        // UTF-8; empty: init succeeds
  uint32_t reset_after = 0;
  uint32_t buffer_size_change_after = 0;
  long new_buffer_size = 0;
  std::optional<FaultOperation> hang_in;
  std::optional<FaultOperation> crash_in;
  std::optional<FaultOperation> throw_in;  // a C++ exception, which must not leave the driver
  bool output_ready = true;
  bool time_info = true;
  // 1: start() calls bufferSwitch(0) on the caller's thread and overwrites
  // that half; 2: it plays that half first.
  uint32_t switch_in_start = 0;
  uint32_t stop_after = 0;  // callbacks stop for good after this many
  // Reset and buffer-size requests raised between a switch and its capture.
  bool requests_in_switch = false;
  // What the output latency held at a stop is heard at the next start rather
  // than dropped.
  bool play_held_after_stop = false;
  // Between a reset or buffer-size request and the rebuild, only the first
  // half of each buffer half reaches the output; the rest is heard as silence.
  bool partial_after_request = false;
  // The driver plays each half one switch after it was filled (its latency
  // says so). At BufferSizeChangeAfter its clock's period becomes
  // NewBufferSize frames: it asks for a reset and, until the host rebuilds,
  // calls back every period with its old buffers and plays NewBufferSize
  // frames of the half filled before, at an offset of NewBufferSize times
  // that half's index; its sample position counts the frames it played.
  bool short_periods_after_request = false;
  // 1: setSampleRate fails with ASE_NoClock until buffers exist; with
  // buffers it sets the rate and asks for a reset. 2: it never takes another
  // rate than the first, although canSampleRate accepts it (a clock that
  // follows an external source).
  uint32_t rate_needs_buffers = 0;
  // setSampleRate fails with ASE_NoClock until buffers exist; with buffers it
  // keeps the rate in its settings, asks for a reset and goes on at the old
  // rate: the rate takes effect in the next instance of the driver.
  bool rate_in_new_instance = false;
  // getLatencies answers 0 until the clock has called back once after a start.
  bool latency_once_running = false;
  // Whenever its buffers exist and it is not started (before the first
  // start, after a stop), it goes on calling bufferSwitch every period from
  // a thread of its own, and plays nothing of it.
  bool calls_back_while_stopped = false;
  // A named event set once the host first hands over a sample that is not
  // silent: a benchmark outside the host's process sees the first sound.
  std::wstring sound_event;

  bool accepts_rate(double rate) const {
    return std::find(sample_rates.begin(), sample_rates.end(), rate) != sample_rates.end() &&
           std::find(refused_rates.begin(), refused_rates.end(), rate) == refused_rates.end();
  }
};

}  // namespace vasio
