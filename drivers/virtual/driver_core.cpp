// The virtual driver's portable core.
#include "drivers/virtual/driver_core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include "drivers/virtual/sample_types.h"

namespace vasio {
namespace {

// Time info flags: system time, sample position, sample rate and speed valid.
constexpr unsigned long kTimeInfoValid = 1 | 2 | 4 | 8;
// A clock further behind than this (a debugger stop, a starved machine) starts
// afresh instead of calling back in a burst.
constexpr uint64_t kMaxLatePeriods = 8;
constexpr double kNsPerSecond = 1e9;

void copy_text(std::string_view text, char* out, size_t size) noexcept {
  size_t n = std::min(text.size(), size - 1);
  // Never cut a UTF-8 character in two.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // An empty view may have no data at all, which memcpy must not be handed.
  if (n > 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void split(uint64_t v, unsigned long& hi, unsigned long& lo) {
  hi = static_cast<unsigned long>(v >> 32);
  lo = static_cast<unsigned long>(v & 0xFFFFFFFFu);
}

// A driver's settings, kept for the DLL's life: the rate a profile with
// RateInNewInstance was last set to, and the period a profile with
// ShortPeriodsAfterRequest went on to, which its next instance starts at.
struct StoredSettings {
  corekit::Lock lock;
  std::map<std::wstring, double> rates LOWPATH_GUARDED_BY(lock);
  std::map<std::wstring, long> periods LOWPATH_GUARDED_BY(lock);
};

StoredSettings& stored() {
  static StoredSettings settings;
  return settings;
}

size_t container_bytes(const Profile& profile, size_t channel) {
  return static_cast<size_t>(sample_traits(profile.sample_types[channel]).container_bytes);
}

}  // namespace

DriverCore::DriverCore(DriverSystem& system, std::wstring profile_key, std::string fallback_name)
    : system_(system), profile_key_(std::move(profile_key)), fallback_name_(std::move(fallback_name)) {}

DriverCore::~DriverCore() {
  end_stopped_callbacks();
  stop_clock();
  stream_.reset();
}

void DriverCore::set_error(std::string_view text, std::string_view more) noexcept {
  copy_text(text, error_, sizeof(error_));
  size_t used = std::strlen(error_);
  copy_text(more, error_ + used, sizeof(error_) - used);
}

void DriverCore::fault_point(FaultOperation operation) const {
  if (!profile_) return;
  if (profile_->throw_in == operation)
    throw std::runtime_error("a C++ exception in " + std::string(fault_operation_name(operation)) +
                             ", as the profile asks");
  if (profile_->crash_in == operation) {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (profile_->hang_in == operation) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

bool DriverCore::init(Profile profile) {
  profile_ = std::move(profile);
  fault_point(FaultOperation::init);
  if (!profile_->fail_init.empty()) {
    set_error(profile_->fail_init);
    profile_.reset();
    return false;
  }
  double rate = profile_->sample_rates.front();
  for (double r : profile_->sample_rates) {
    if (profile_->accepts_rate(r)) {
      rate = r;
      break;
    }
  }
  if (profile_->rate_in_new_instance) {
    corekit::LockGuard hold(stored().lock);
    auto kept = stored().rates.find(profile_key_);
    if (kept != stored().rates.end() && profile_->accepts_rate(kept->second)) rate = kept->second;
  }
  rate_ = rate;
  preferred_ = profile_->buffer_preferred;
  if (profile_->short_periods_after_request) {
    corekit::LockGuard hold(stored().lock);
    auto kept = stored().periods.find(profile_key_);
    if (kept != stored().periods.end()) preferred_ = kept->second;
  }
  set_error({});
  return true;
}

void DriverCore::forget_profile() {
  profile_.reset();
}

void DriverCore::getDriverName(char name[32]) const {
  if (name) copy_text(profile_ ? profile_->description : fallback_name_, name, 32);
}

void DriverCore::getErrorMessage(char text[124]) const {
  if (text) copy_text(error_, text, 124);
}

asio::Error DriverCore::getChannels(long* inputs, long* outputs) {
  if (!profile_) return asio::ASE_NotPresent;
  fault_point(FaultOperation::getChannels);
  if (!inputs || !outputs) return asio::ASE_InvalidParameter;
  *inputs = 0;
  *outputs = static_cast<long>(profile_->sample_types.size());
  return asio::ASE_OK;
}

asio::Error DriverCore::getLatencies(long* input, long* output) {
  if (!profile_) return asio::ASE_NotPresent;
  if (!input || !output) return asio::ASE_InvalidParameter;
  *input = 0;
  // Without a latency of its own the capture hears each half as it is
  // filled, and the driver says so: nothing is held once a switch returns.
  *output = profile_->latency_once_running && !(running_ && switches_ > 0) ? 0 : profile_->output_latency;
  // One that plays the half filled before holds that half too.
  if (profile_->short_periods_after_request && stream_) *output += stream_->frames;
  return asio::ASE_OK;
}

asio::Error DriverCore::getBufferSize(long* min, long* max, long* preferred, long* granularity) {
  if (!profile_) return asio::ASE_NotPresent;
  if (!min || !max || !preferred || !granularity) return asio::ASE_InvalidParameter;
  long now = preferred_;
  *min = std::min(profile_->buffer_min, now);
  *max = std::max(profile_->buffer_max, now);
  *preferred = now;
  *granularity = profile_->buffer_granularity != 0 ? profile_->buffer_granularity : *min == *max ? 0 : 1;
  return asio::ASE_OK;
}

asio::Error DriverCore::canSampleRate(asio::SampleRate rate) {
  if (!profile_) return asio::ASE_NotPresent;
  return profile_->accepts_rate(rate) ? asio::ASE_OK : asio::ASE_NoClock;
}

asio::Error DriverCore::getSampleRate(asio::SampleRate* rate) {
  if (!profile_) return asio::ASE_NotPresent;
  if (!rate) return asio::ASE_InvalidParameter;
  *rate = rate_;
  return asio::ASE_OK;
}

asio::Error DriverCore::setSampleRate(asio::SampleRate rate) {
  if (!profile_) return asio::ASE_NotPresent;
  if (!profile_->accepts_rate(rate)) return asio::ASE_NoClock;
  if (rate == rate_) return asio::ASE_OK;
  if (profile_->rate_in_new_instance) {
    if (!stream_ || running_) return asio::ASE_NoClock;
    {
      corekit::LockGuard hold(stored().lock);
      stored().rates[profile_key_] = rate;
    }
    if (stream_->callbacks.asioMessage) stream_->callbacks.asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
    return asio::ASE_OK;
  }
  if (profile_->rate_needs_buffers) {
    if (profile_->rate_needs_buffers == 2 || !stream_ || running_) return asio::ASE_NoClock;
    rate_ = rate;
    // Nothing was captured at the old rate: its empty file goes, and these
    // buffers capture nothing; the reset makes buffers at the new rate.
    if (stream_->capture) {
      stream_->capture->discard();
      stream_->capture.reset();
    }
    if (stream_->callbacks.asioMessage) stream_->callbacks.asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
    return asio::ASE_OK;
  }
  // The capture file states one rate; a new rate needs new buffers.
  if (stream_) return asio::ASE_InvalidMode;
  rate_ = rate;
  return asio::ASE_OK;
}

asio::Error DriverCore::getClockSources(asio::ClockSource* sources, long* count) {
  if (!profile_) return asio::ASE_NotPresent;
  if (!sources || !count || *count < 1) return asio::ASE_InvalidParameter;
  asio::ClockSource internal{};
  internal.index = 0;
  internal.associatedChannel = -1;
  internal.associatedGroup = -1;
  internal.isCurrentSource = 1;
  copy_text("Internal", internal.name, sizeof(internal.name));
  sources[0] = internal;
  *count = 1;
  return asio::ASE_OK;
}

asio::Error DriverCore::setClockSource(long index) {
  if (!profile_) return asio::ASE_NotPresent;
  return index == 0 ? asio::ASE_OK : asio::ASE_InvalidParameter;
}

asio::Error DriverCore::getSamplePosition(asio::Samples* position, asio::TimeStamp* stamp) {
  if (!profile_) return asio::ASE_NotPresent;
  if (!position || !stamp) return asio::ASE_InvalidParameter;
  if (!running_) return asio::ASE_SPNotAdvancing;
  corekit::LockGuard hold(position_lock_);
  split(position_samples_, position->hi, position->lo);
  split(position_ns_, stamp->hi, stamp->lo);
  return asio::ASE_OK;
}

asio::Error DriverCore::getChannelInfo(asio::ChannelInfo* info) {
  if (!profile_) return asio::ASE_NotPresent;
  if (!info) return asio::ASE_InvalidParameter;
  long count = static_cast<long>(profile_->sample_types.size());
  if (info->isInput || info->channel < 0 || info->channel >= count) return asio::ASE_InvalidParameter;
  auto c = static_cast<size_t>(info->channel);
  info->isActive = stream_ && !stream_->storage[c].empty() ? 1 : 0;
  info->channelGroup = 0;
  info->type = profile_->sample_types[c];
  copy_text(profile_->channel_names[c], info->name, sizeof(info->name));
  return asio::ASE_OK;
}

asio::Error DriverCore::createBuffers(asio::BufferInfo* infos, long count, long buffer_size,
                                      asio::Callbacks* callbacks) {
  if (!profile_) return asio::ASE_NotPresent;
  fault_point(FaultOperation::createBuffers);
  if (stream_) return asio::ASE_InvalidMode;
  if (!infos || count <= 0 || !callbacks || !callbacks->bufferSwitch) return asio::ASE_InvalidParameter;
  long min = 0, max = 0, preferred = 0, granularity = 0;
  getBufferSize(&min, &max, &preferred, &granularity);
  size_t channels = profile_->sample_types.size();
  // Checked whole before anything is allocated, so a refusal leaves no state.
  std::vector<bool> used(channels, false);
  bool valid = buffer_size >= min && buffer_size <= max && static_cast<size_t>(count) <= channels;
  // The sizes its granularity allows, and the preferred one.
  if (valid && buffer_size != preferred && granularity == -1) valid = (buffer_size & (buffer_size - 1)) == 0;
  if (valid && buffer_size != preferred && granularity > 1) valid = (buffer_size - min) % granularity == 0;
  const auto& refused = profile_->refused_buffer_sizes;
  if (valid) valid = std::find(refused.begin(), refused.end(), buffer_size) == refused.end();
  for (long i = 0; valid && i < count; ++i) {
    long c = infos[i].channelNum;
    valid = !infos[i].isInput && c >= 0 && static_cast<size_t>(c) < channels && !used[static_cast<size_t>(c)];
    if (valid) used[static_cast<size_t>(c)] = true;
  }
  if (!valid) {
    for (long i = 0; i < count; ++i) infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
    return asio::ASE_InvalidParameter;
  }

  try {
    Stream stream;
    stream.frames = buffer_size;
    stream.callbacks = *callbacks;
    stream.storage.resize(channels);
    stream.halves[0].assign(channels, nullptr);
    stream.halves[1].assign(channels, nullptr);
    for (long i = 0; i < count; ++i) {
      auto c = static_cast<size_t>(infos[i].channelNum);
      size_t half = static_cast<size_t>(buffer_size) * container_bytes(*profile_, c);
      stream.storage[c].assign(2 * half, 0);
      stream.halves[0][c] = stream.storage[c].data();
      stream.halves[1][c] = stream.storage[c].data() + half;
    }
    if (!profile_->capture_folder.empty()) {
      stream.capture = system_.open_capture(profile_->capture_folder, profile_->sample_types,
                                            static_cast<uint32_t>(rate_), buffer_size);
    }
    if (profile_->time_info && callbacks->asioMessage && callbacks->bufferSwitchTimeInfo) {
      stream.time_info = callbacks->asioMessage(asio::kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    }
    stream_ = std::move(stream);
  } catch (const std::bad_alloc&) {
    set_error("not enough memory for the buffers");
    return asio::ASE_NoMemory;
  } catch (const std::exception& e) {
    set_error(e.what());
    return asio::ASE_HWMalfunction;
  }
  for (long i = 0; i < count; ++i) {
    auto c = static_cast<size_t>(infos[i].channelNum);
    infos[i].buffers[0] = stream_->storage[c].data();
    infos[i].buffers[1] = stream_->storage[c].data() + stream_->storage[c].size() / 2;
  }
  start_stopped_callbacks();
  return asio::ASE_OK;
}

asio::Error DriverCore::disposeBuffers() {
  if (!profile_) return asio::ASE_NotPresent;
  fault_point(FaultOperation::disposeBuffers);
  // Freeing the buffers under the clock thread's feet is the one thing a host
  // calling from inside a callback could make us do wrong.
  if (!stream_ || on_clock_thread()) return asio::ASE_InvalidMode;
  end_stopped_callbacks();
  stop_clock();
  stream_.reset();
  return asio::ASE_OK;
}

void DriverCore::set_position(uint64_t samples, uint64_t ns) {
  corekit::LockGuard hold(position_lock_);
  position_samples_ = samples;
  position_ns_ = ns;
}

asio::Error DriverCore::start() {
  if (!profile_) return asio::ASE_NotPresent;
  fault_point(FaultOperation::start);
  if (!stream_ || running_) return asio::ASE_InvalidMode;
  end_stopped_callbacks();
  stop_event_ = std::make_unique<corekit::Event>();
  const uint64_t started_ns = system_.now_ns();
  set_position(0, started_ns);
  restart_delay();
  if (!profile_->sound_event.empty() && !sound_ && !sound_heard_)
    sound_ = system_.open_sound_signal(profile_->sound_event);
  first_switch_ = 0;
  switches_ = 0;
  most_late_ns_ = 0;
  // What start() plays itself is fed on the caller's thread.
  clock_role_.hand_over();
  if (profile_->switch_in_start) {
    // Some drivers ask for the first half on the caller's thread, inside start().
    call_switch(0, 0, started_ns);
    if (profile_->switch_in_start == 2) {
      capture_half(0, 0);
      last_switch_ns_ = system_.now_ns();
      first_switch_ = 1;
    } else {
      for (auto& channel : stream_->storage)
        std::fill(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(channel.size() / 2), 0);
    }
  }
  clock_role_.hand_over();
  running_ = true;
  try {
    clock_ = std::thread([this] {
      clock_id_ = std::this_thread::get_id();
      system_.clock_thread_started();
      // An exception leaving this thread would end the host's process: the
      // callbacks stop for good instead, as a pulled cable stops them.
      try {
        run_clock();
      } catch (...) {
      }
    });
  } catch (const std::system_error& e) {
    running_ = false;
    set_error("cannot start the clock thread: ", e.what());
    return asio::ASE_HWMalfunction;
  }
  return asio::ASE_OK;
}

asio::Error DriverCore::stop() {
  if (!profile_) return asio::ASE_NotPresent;
  fault_point(FaultOperation::stop);
  if (on_clock_thread()) {
    // Cannot wait for ourselves: the thread ends when the callback returns.
    stop_event_->set();
    return asio::ASE_OK;
  }
  stop_clock();
  start_stopped_callbacks();
  return asio::ASE_OK;
}

void DriverCore::start_stopped_callbacks() {
  if (!profile_ || !profile_->calls_back_while_stopped || !stream_ || stopped_.joinable()) return;
  const double ms = 1000.0 * static_cast<double>(stream_->frames) / (rate_ * profile_->clock_speed);
  const auto period_ms = static_cast<uint32_t>(std::max(1.0, ms));
  stopped_event_ = std::make_unique<corekit::Event>();
  try {
    stopped_ = std::thread([this, period_ms] { run_stopped(period_ms); });
  } catch (const std::system_error&) {
    // As before: a driver that cannot call back while stopped just does not.
  }
}

void DriverCore::end_stopped_callbacks() {
  if (!stopped_.joinable()) return;
  stopped_event_->set();
  stopped_.join();
}

void DriverCore::run_stopped(uint32_t period_ms) {
  // What it is handed here is never played: it is not started.
  for (long index = 0; !stopped_event_->wait(period_ms); index ^= 1) {
    try {
      call_switch(index, 0, system_.now_ns());
    } catch (...) {
      return;
    }
  }
}

bool DriverCore::on_clock_thread() const {
  return clock_id_.load() == std::this_thread::get_id();
}

void DriverCore::stop_clock() {
  if (clock_.joinable()) {
    stop_event_->set();
    clock_.join();
    clock_id_ = std::thread::id{};
    if (stream_ && !profile_->capture_folder.empty()) {
      const double late =
          static_cast<double>(most_late_ns_) * rate_ * static_cast<double>(profile_->clock_speed) / kNsPerSecond;
      system_.append_line(profile_->capture_folder, L"switches.log",
                          "stopped after " + std::to_string(switches_.load()) + " switches, each at most " +
                              std::to_string(std::llround(std::ceil(late))) + " frames late\r\n");
    }
  }
  running_ = false;
  if (stream_ && stream_->capture) {
    // The buffer playing at the stop is heard up to the moment of the stop,
    // as from a real interface; a driver that keeps what it holds plays it all.
    if (last_switch_ns_ && !profile_->play_held_after_stop) {
      const double elapsed = static_cast<double>(system_.now_ns() - last_switch_ns_) / kNsPerSecond;
      const double played = elapsed * rate_ * static_cast<double>(profile_->clock_speed);
      const long playing = period_frames_ ? period_frames_ : stream_->frames;
      if (played < static_cast<double>(playing)) stream_->capture->drop_tail(playing - static_cast<long>(played));
    }
    stream_->capture->sync();
  }
  last_switch_ns_ = 0;
}

void DriverCore::restart_delay() {
  Stream& stream = *stream_;
  if (!profile_->output_latency) return;
  // Some devices play at a start what they held at the stop before.
  if (profile_->play_held_after_stop && !stream.delay.empty()) return;
  // A started device is silent for its latency; what it held at a stop is
  // never heard.
  size_t channels = profile_->sample_types.size();
  stream.delay.assign(channels, {});
  stream.delay_read.assign(channels, 0);
  for (size_t c = 0; c < channels; ++c)
    stream.delay[c].assign(static_cast<size_t>(profile_->output_latency) * container_bytes(*profile_, c), 0);
}

void DriverCore::note_sound(long index) {
  if (!sound_) return;
  clock_role_.check("note_sound");
  const Stream& stream = *stream_;
  for (size_t c = 0; c < stream.halves[index].size(); ++c) {
    const uint8_t* half = stream.halves[index][c];
    if (!half) continue;
    size_t bytes = static_cast<size_t>(stream.frames) * container_bytes(*profile_, c);
    if (std::any_of(half, half + bytes, [](uint8_t b) { return b != 0; })) {
      sound_->set();
      sound_.reset();
      sound_heard_ = true;
      return;
    }
  }
}

void DriverCore::capture_half(long index, uint64_t switch_number) {
  Stream& stream = *stream_;
  if (!stream.capture) return;
  if (profile_->partial_after_request && switch_number >= stream.requested_at) {
    // Of what it is handed after its request, only the first part of each
    // half reaches the output.
    const size_t kept = static_cast<size_t>(stream.frames / 2);
    for (size_t c = 0; c < stream.storage.size(); ++c) {
      if (!stream.halves[index][c]) continue;
      size_t bytes = container_bytes(*profile_, c);
      auto* half = const_cast<uint8_t*>(stream.halves[index][c]);
      std::memset(half + kept * bytes, 0, (static_cast<size_t>(stream.frames) - kept) * bytes);
    }
  }
  capture_part(index, 0, static_cast<size_t>(stream.frames));
}

void DriverCore::capture_part(long index, size_t offset, size_t count) {
  Stream& stream = *stream_;
  if (!stream.capture) return;
  clock_role_.check("capture_part");
  std::vector<const uint8_t*> part(stream.halves[index].size());
  for (size_t c = 0; c < part.size(); ++c) {
    const uint8_t* half = stream.halves[index][c];
    part[c] = half ? half + offset * container_bytes(*profile_, c) : nullptr;
  }
  if (!profile_->output_latency) {
    stream.capture->append(part, static_cast<long>(count));
    return;
  }
  std::vector<const uint8_t*> heard(stream.delay.size());
  for (size_t c = 0; c < stream.delay.size(); ++c) {
    std::vector<uint8_t>& line = stream.delay[c];
    size_t& read = stream.delay_read[c];
    if (read > line.size() / 2) {
      line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(read));
      read = 0;
    }
    size_t bytes = count * container_bytes(*profile_, c);
    if (const uint8_t* half = part[c])
      line.insert(line.end(), half, half + bytes);
    else
      line.resize(line.size() + bytes, 0);
    heard[c] = line.data() + read;
    read += bytes;
  }
  stream.capture->append(heard, static_cast<long>(count));
}

asio::Error DriverCore::controlPanel() {
  if (!profile_) return asio::ASE_NotPresent;
  fault_point(FaultOperation::controlPanel);
  // No window to show; a line per call lets a test see the call arrived.
  if (!profile_->capture_folder.empty())
    system_.append_line(profile_->capture_folder, L"controlpanel.log",
                        "controlPanel " + profile_->description + "\r\n");
  return asio::ASE_OK;
}

asio::Error DriverCore::outputReady() {
  if (!profile_ || !profile_->output_ready) return asio::ASE_NotPresent;
  return asio::ASE_OK;
}

void DriverCore::run_clock() {
  Stream& stream = *stream_;
  // Each callback's time is computed from the start, never from the last one,
  // so rounding and late wake-ups do not add up to drift.
  double period =
      static_cast<double>(stream.frames) * kNsPerSecond / (rate_ * static_cast<double>(profile_->clock_speed));
  // A driver that plays the half filled before, and whose periods may become
  // shorter than its buffers: the frames of each period and where they lie.
  const bool plays_previous = profile_->short_periods_after_request;
  auto period_frames = static_cast<size_t>(stream.frames);
  period_frames_ = 0;
  uint64_t position = first_switch_ * static_cast<uint64_t>(stream.frames);
  uint64_t origin = system_.now_ns();
  // An accelerated clock's period is shorter than a system wait, so callbacks
  // due in the meantime are caught up back to back; only a longer stall
  // (beyond 100 ms as well) restarts the schedule.
  const uint64_t late_limit =
      std::max<uint64_t>(static_cast<uint64_t>(period * kMaxLatePeriods) + 1, static_cast<uint64_t>(kNsPerSecond / 10));
  const bool hang = profile_->hang_in == FaultOperation::bufferSwitch;
  for (uint64_t n = first_switch_, since_origin = 0;; ++n, ++since_origin) {
    uint64_t due = origin + static_cast<uint64_t>(std::llround(period * static_cast<double>(since_origin)));
    uint64_t now = system_.now_ns();
    while (now < due) {
      auto ms = static_cast<uint32_t>((due - now + 999999) / 1000000);
      if (stop_event_->wait(ms)) return;
      now = system_.now_ns();
    }
    if (stop_event_->wait(0)) return;
    most_late_ns_ = std::max(most_late_ns_, now - due);
    if (now - due > late_limit) {
      origin = now;
      since_origin = 0;
    }
    if (plays_previous && n >= profile_->buffer_size_change_after && !stream.size_change_sent &&
        profile_->new_buffer_size < stream.frames) {
      // Its clock now runs shorter periods; the old buffers stay until the host rebuilds.
      stream.size_change_sent = true;
      stream.requested_at = std::min(stream.requested_at, n);
      preferred_ = profile_->new_buffer_size;
      {
        corekit::LockGuard hold(stored().lock);
        stored().periods[profile_key_] = profile_->new_buffer_size;
      }
      period_frames = static_cast<size_t>(profile_->new_buffer_size);
      period_frames_ = profile_->new_buffer_size;
      period = static_cast<double>(period_frames) * kNsPerSecond / (rate_ * static_cast<double>(profile_->clock_speed));
      origin = now;
      since_origin = 0;
      if (stream.callbacks.asioMessage) stream.callbacks.asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
    }
    set_position(plays_previous ? position : n * static_cast<uint64_t>(stream.frames), now);
    if (hang || (profile_->stop_after && n >= profile_->stop_after)) {
      // The callbacks stop for good (a pulled cable), but stop() still ends the thread.
      stop_event_->wait();
      return;
    }
    fault_point(FaultOperation::bufferSwitch);
    long index = static_cast<long>(n & 1);
    if (plays_previous) {
      // What this period plays is the other half, filled at the switch before.
      const long other = index ^ 1;
      const size_t offset =
          std::min(period_frames * static_cast<size_t>(other), static_cast<size_t>(stream.frames) - period_frames);
      if (n > first_switch_) capture_part(other, offset, period_frames);
      position += period_frames;
    }
    call_switch(index, plays_previous ? position - period_frames : n * static_cast<uint64_t>(stream.frames), now);
    ++switches_;
    last_switch_ns_ = now;
    note_sound(index);
    if (plays_previous) continue;
    if (profile_->requests_in_switch) after_switch(n + 1);
    capture_half(index, n);
    if (!profile_->requests_in_switch) after_switch(n + 1);
  }
}

void DriverCore::call_switch(long index, uint64_t position, uint64_t now_ns) {
  Stream& stream = *stream_;
  if (stream.time_info) {
    asio::Time time{};
    time.timeInfo.speed = 1.0;
    split(now_ns, time.timeInfo.systemTime.hi, time.timeInfo.systemTime.lo);
    split(position, time.timeInfo.samplePosition.hi, time.timeInfo.samplePosition.lo);
    time.timeInfo.sampleRate = rate_;
    time.timeInfo.flags = kTimeInfoValid;
    stream.callbacks.bufferSwitchTimeInfo(&time, index, 1);
  } else {
    stream.callbacks.bufferSwitch(index, 1);
  }
}

void DriverCore::after_switch(uint64_t switches) {
  Stream& stream = *stream_;
  if (!stream.callbacks.asioMessage) return;
  clock_role_.check("after_switch");
  if (profile_->reset_after && switches >= profile_->reset_after && !stream.reset_sent) {
    stream.reset_sent = true;
    stream.requested_at = std::min(stream.requested_at, switches);
    stream.callbacks.asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
  }
  if (profile_->buffer_size_change_after && switches >= profile_->buffer_size_change_after &&
      !stream.size_change_sent) {
    stream.size_change_sent = true;
    stream.requested_at = std::min(stream.requested_at, switches);
    preferred_ = profile_->new_buffer_size;
    stream.callbacks.asioMessage(asio::kAsioBufferSizeChange, profile_->new_buffer_size, nullptr, nullptr);
  }
}

}  // namespace vasio
