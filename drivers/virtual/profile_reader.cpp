// Reading a profile: every value is checked here, so the driver's operations
// work from values known to be sound.
#include "drivers/virtual/profile_reader.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "drivers/virtual/profile_values.h"
#include "drivers/virtual/registry.h"
#include "drivers/virtual/sample_types.h"
#include "drivers/virtual/win_text.h"

namespace vasio {
namespace {

// The ceiling for each buffer length in a profile: the sizes, the granularity step and the refused
// sizes. It is a long, and positive, so comparing it with an unsigned DWORD changes nothing.
constexpr long kMaxBufferFrames = 65536;
constexpr DWORD kMaxChannels = 1024;

// Holds one profile key open while load_profile pulls values out of it. A missing value comes back
// as nullopt, so that the caller picks the default; one that is present but malformed ends the
// load with a profile_error naming the profile and the value.
class ProfileReader {
 public:
  // A registry failure is rethrown as profile_error, so callers have one type to catch; a null key
  // is reported apart from it, as a profile that is not registered. name_ is set first because
  // both messages use it.
  explicit ProfileReader(const std::wstring& key_name) : name_(to_utf8(key_name)) {
    try {
      key_ = open_key(HKEY_LOCAL_MACHINE, std::wstring(kAsioKey) + L"\\" + key_name);
    } catch (const registry_error& e) {
      throw profile_error("profile " + name_ + ": " + e.what());
    }
    if (!key_) throw profile_error("profile " + name_ + " is not registered");
  }

  // Being noreturn lets a function end in this call without returning a value, as fault_operation
  // does.
  [[noreturn]] void fail(const char* value, const std::string& why) const {
    throw profile_error("profile " + name_ + ": " + value + " " + why);
  }

  // Takes a number stored as a DWORD or as text. Base 0 reads text by its prefix: "512" and
  // "0x200" both give 512, while "010" is octal and gives 8.
  std::optional<DWORD> dword(const char* value) const {
    auto v = read(value);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<DWORD>(&*v)) return *d;
    std::string text = to_utf8(std::get<std::wstring>(*v));
    char* end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the result, so the sign is refused by itself. A
    // number too long for 64 bits comes back as the largest value and fails the range check.
    if (text.empty() || *end || text[0] == '-' || n > 0xFFFFFFFFull) fail(value, "'" + text + "' is not a number");
    return static_cast<DWORD>(n);
  }

  // A DWORD becomes decimal text, so a list with a single entry may be stored either way:
  // SampleTypes as the DWORD 18 reads as "18".
  std::optional<std::string> text(const char* value) const {
    auto v = read(value);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<DWORD>(&*v)) return std::to_string(*d);
    return to_utf8(std::get<std::wstring>(*v));
  }

  std::optional<std::wstring> wide_text(const char* value) const {
    auto t = text(value);
    if (!t) return std::nullopt;
    return to_utf16(*t);
  }

  // The fallback is returned unchecked; only a value found in the key is held to the range.
  long buffer_frames(const char* value, long fallback) const {
    auto v = dword(value);
    if (!v) return fallback;
    if (*v < 1 || *v > kMaxBufferFrames) fail(value, "must be 1 to " + std::to_string(kMaxBufferFrames) + " frames");
    return static_cast<long>(*v);
  }

  std::vector<double> rates(const char* value, const std::string& list) const {
    std::vector<double> out;
    for (const std::string& item : split(list, ',')) {
      char* end = nullptr;
      double rate = std::strtod(item.c_str(), &end);
      // Written as a negated range so that NaN, which fails every comparison, is refused too. The
      // upper bound is the largest uint32_t, the type open_capture takes its rate in. "44.1e3"
      // passes as 44100; "44100.5" does not.
      if (item.empty() || *end || !(rate >= 1 && rate <= 4294967295.0) || rate != std::floor(rate)) {
        fail(value, "'" + item + "' is not a sample rate in whole Hz");
      }
      out.push_back(rate);
    }
    return out;
  }

  // Keeps empty items, so positions hold: "L||R" gives three items, and an empty list gives one
  // empty item rather than none. Only spaces are trimmed.
  static std::vector<std::string> split(const std::string& list, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
      size_t end = list.find(separator, start);
      std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      item.erase(0, item.find_first_not_of(' '));
      // For an empty item find_last_not_of gives npos, and adding 1 wraps it to 0, so the erase
      // starts at 0 and stays valid.
      item.erase(item.find_last_not_of(' ') + 1);
      out.push_back(item);
      if (end == std::string::npos) return out;
      start = end + 1;
    }
  }

  std::optional<FaultOperation> fault_operation(const char* value) const {
    auto name = text(value);
    if (!name || name->empty()) return std::nullopt;
    if (auto operation = find_fault_operation(*name)) return operation;
    std::string known;
    for (std::string_view op : kFaultOperations) known += (known.empty() ? "" : ", ") + std::string(op);
    fail(value, "'" + *name + "' is not an operation that can fail (" + known + ")");
  }

 private:
  std::optional<RegValue> read(const char* value) const {
    try {
      return read_value(key_.get(), to_utf16(value).c_str());
    } catch (const registry_error& e) {
      throw profile_error("profile " + name_ + ": " + e.what());
    }
  }

  std::string name_;
  corekit::win::unique_hkey key_;
};

}  // namespace

// Stops at the first bad value, so a caller gets a complete profile or an exception. Channels is
// read before the lists measured against it, and BufferSize before the limits that default to it.
Profile load_profile(const std::wstring& key_name) {
  ProfileReader r(key_name);
  Profile p;
  p.key_name = key_name;
  p.description = r.text("Description").value_or(to_utf8(key_name));

  DWORD channels = r.dword("Channels").value_or(2);
  if (channels < 1 || channels > kMaxChannels) r.fail("Channels", "must be 1 to " + std::to_string(kMaxChannels));

  std::vector<std::string> names;
  if (auto list = r.text("ChannelNames")) names = ProfileReader::split(*list, '|');
  for (DWORD c = 0; c < channels; ++c) {
    // Missing or empty names are filled in by position and surplus ones ignored: "L||R" with four
    // channels gives L, Out 2, R, Out 4.
    p.channel_names.push_back(c < names.size() && !names[c].empty() ? names[c] : "Out " + std::to_string(c + 1));
  }

  std::vector<std::string> types = ProfileReader::split(r.text("SampleTypes").value_or("18"), ',');
  // A single code serves every channel. Otherwise the counts must match, which keeps types[c]
  // below in bounds.
  if (types.size() != 1 && types.size() != channels) {
    r.fail("SampleTypes",
           "lists " + std::to_string(types.size()) + " codes for " + std::to_string(channels) + " channels");
  }
  for (DWORD c = 0; c < channels; ++c) {
    const std::string& item = types.size() == 1 ? types[0] : types[c];
    char* end = nullptr;
    long code = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end || !is_sample_type(code))
      r.fail("SampleTypes", "'" + item + "' is not a sample type code");
    p.sample_types.push_back(static_cast<int32_t>(code));
  }

  p.sample_rates = r.rates("SampleRates", r.text("SampleRates").value_or("44100,48000,88200,96000,176400,192000"));
  // An empty value counts as absent here, since rates() would refuse its one empty item.
  // SampleRates has no such exception, so a loaded profile has at least one rate.
  if (auto refuse = r.text("RefuseRates"); refuse && !refuse->empty())
    p.refused_rates = r.rates("RefuseRates", *refuse);

  p.buffer_preferred = r.buffer_frames("BufferSize", 512);
  // With BufferSize alone all three are equal, a fixed size. BufferMin alone at 1024 fails below,
  // because the preferred size is still 512.
  p.buffer_min = r.buffer_frames("BufferMin", p.buffer_preferred);
  p.buffer_max = r.buffer_frames("BufferMax", p.buffer_preferred);
  if (p.buffer_min > p.buffer_preferred || p.buffer_preferred > p.buffer_max) {
    r.fail("BufferSize", "must lie between BufferMin and BufferMax");
  }
  if (auto granularity = r.dword("BufferGranularity")) {
    // The powers-of-two marker is let through before the range check, which it would fail, and is
    // then stored as -1.
    if (*granularity != 0xFFFFFFFFu && *granularity > static_cast<uint32_t>(kMaxBufferFrames))
      r.fail("BufferGranularity", "must be 0xFFFFFFFF (powers of two) or 0 to " + std::to_string(kMaxBufferFrames));
    p.buffer_granularity = *granularity == 0xFFFFFFFFu ? -1 : static_cast<long>(*granularity);
  }
  if (auto refuse = r.text("RefuseBufferSizes"); refuse && !refuse->empty()) {
    for (const std::string& item : ProfileReader::split(*refuse, ',')) {
      char* end = nullptr;
      long frames = std::strtol(item.c_str(), &end, 10);
      if (item.empty() || *end || frames < 1 || frames > kMaxBufferFrames)
        r.fail("RefuseBufferSizes", "'" + item + "' is not a buffer size in frames");
      p.refused_buffer_sizes.push_back(frames);
    }
  }
  if (auto latency = r.dword("OutputLatency")) {
    // A long has 32 bits on Windows, so a larger value would turn negative in the cast.
    if (*latency > 0x7FFFFFFF) r.fail("OutputLatency", "is too large");
    p.output_latency = static_cast<long>(*latency);
  }
  p.clock_speed = r.dword("ClockSpeed").value_or(1);
  if (p.clock_speed < 1) r.fail("ClockSpeed", "must be 1 or more");

  if (auto folder = r.wide_text("CaptureFolder"); folder && !folder->empty()) {
    wchar_t expanded[MAX_PATH * 2];
    DWORD n = ExpandEnvironmentStringsW(folder->c_str(), expanded, MAX_PATH * 2);
    // The result counts the terminating null; 0 is a failure and more than the array holds means
    // it did not fit. In both cases the text is kept with its variables unexpanded.
    p.capture_folder = n && n <= MAX_PATH * 2 ? std::wstring(expanded) : *folder;
  }
  p.fail_init = r.text("FailInit").value_or("");
  p.reset_after = r.dword("ResetAfterBuffers").value_or(0);
  p.buffer_size_change_after = r.dword("BufferSizeChangeAfter").value_or(0);
  if (p.buffer_size_change_after) {
    // Presence is tested separately because buffer_frames would quietly return its fallback of 0.
    // Without BufferSizeChangeAfter, NewBufferSize is not even read.
    if (!r.dword("NewBufferSize")) r.fail("BufferSizeChangeAfter", "needs NewBufferSize");
    p.new_buffer_size = r.buffer_frames("NewBufferSize", 0);
  }
  p.hang_in = r.fault_operation("HangIn");
  p.crash_in = r.fault_operation("CrashIn");
  p.throw_in = r.fault_operation("ThrowIn");
  p.output_ready = r.dword("OutputReady").value_or(1) != 0;
  p.time_info = r.dword("TimeInfo").value_or(1) != 0;
  p.switch_in_start = r.dword("SwitchInStart").value_or(0);
  // A mode rather than a switch: where the flags around it take any nonzero value as on, an
  // unknown number here is refused.
  if (p.switch_in_start > 2) r.fail("SwitchInStart", "must be 0, 1 or 2");
  p.stop_after = r.dword("StopAfterBuffers").value_or(0);
  p.requests_in_switch = r.dword("RequestsInSwitch").value_or(0) != 0;
  p.play_held_after_stop = r.dword("PlayHeldAfterStop").value_or(0) != 0;
  p.partial_after_request = r.dword("PartialAfterRequest").value_or(0) != 0;
  p.short_periods_after_request = r.dword("ShortPeriodsAfterRequest").value_or(0) != 0;
  // The shortened period is NewBufferSize frames, which is read only along with
  // BufferSizeChangeAfter; without that it would be 0.
  if (p.short_periods_after_request && !p.buffer_size_change_after)
    r.fail("ShortPeriodsAfterRequest", "needs BufferSizeChangeAfter");
  p.rate_needs_buffers = r.dword("RateNeedsBuffers").value_or(0);
  if (p.rate_needs_buffers > 2) r.fail("RateNeedsBuffers", "must be 0, 1 or 2");
  p.rate_in_new_instance = r.dword("RateInNewInstance").value_or(0) != 0;
  p.latency_once_running = r.dword("LatencyOnceRunning").value_or(0) != 0;
  p.calls_back_while_stopped = r.dword("CallsBackWhileStopped").value_or(0) != 0;
  p.sound_event = r.wide_text("SoundEvent").value_or(L"");
  return p;
}

}  // namespace vasio
