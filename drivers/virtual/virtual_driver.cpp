// The virtual driver object.
#include "drivers/virtual/virtual_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "drivers/virtual/sample_types.h"
#include "drivers/virtual/win_text.h"

namespace vasio {

std::atomic<long> g_server_refs{0};

namespace {

// Time info flags: system time, sample position, sample rate and speed valid.
constexpr unsigned long kTimeInfoValid = 1 | 2 | 4 | 8;
// A clock further behind than this (a debugger stop, a starved machine) starts
// afresh instead of calling back in a burst.
constexpr uint64_t kMaxLatePeriods = 8;

// A line at the end of a text file in the capture folder, for the tests.
void append_line(const std::wstring& folder, const wchar_t* name, const std::string& line) {
  std::wstring path = folder;
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name;
  corekit::win::unique_file_handle log(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log) return;
  DWORD written = 0;
  WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void copy_text(std::string_view text, char* out, size_t size) noexcept {
  size_t n = std::min(text.size(), size - 1);
  // Never cut a UTF-8 character in two.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

uint64_t qpc_now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<uint64_t>(t.QuadPart);
}

uint64_t qpc_frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<uint64_t>(f.QuadPart);
}

uint64_t to_ns(uint64_t ticks, uint64_t frequency) {
  return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

// A driver's settings, kept for the DLL's life: the rate a profile with
// RateInNewInstance was last set to, and the period a profile with
// ShortPeriodsAfterRequest went on to, which its next instance starts at.
std::mutex g_settings_mutex;
std::map<std::wstring, double>& stored_rates() {
  static std::map<std::wstring, double> rates;
  return rates;
}
std::map<std::wstring, long>& stored_periods() {
  static std::map<std::wstring, long> periods;
  return periods;
}

void split(uint64_t v, unsigned long& hi, unsigned long& lo) {
  hi = static_cast<unsigned long>(v >> 32);
  lo = static_cast<unsigned long>(v & 0xFFFFFFFFu);
}

}  // namespace

VirtualDriver::VirtualDriver(const CLSID& clsid, std::wstring profile_key)
    : clsid_(clsid), profile_key_(std::move(profile_key)) {
  ++g_server_refs;
}

VirtualDriver::~VirtualDriver() {
  end_stopped_callbacks();
  stop_clock();
  stream_.reset();
  --g_server_refs;
}

HRESULT __stdcall VirtualDriver::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, clsid_)) {
    *object = static_cast<asio::Driver*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG __stdcall VirtualDriver::AddRef() {
  return ++refs_;
}

ULONG __stdcall VirtualDriver::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void VirtualDriver::set_error(std::string_view text, std::string_view more) noexcept {
  copy_text(text, error_, sizeof(error_));
  size_t used = std::strlen(error_);
  copy_text(more, error_ + used, sizeof(error_) - used);
}

template <class Body>
auto VirtualDriver::guard(const char* operation, Body&& body) noexcept -> decltype(body()) {
  using Result = decltype(body());
  asio::Error code = asio::ASE_HWMalfunction;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    set_error("not enough memory in ", operation);
    code = asio::ASE_NoMemory;
  } catch (const std::exception& e) {
    set_error(e.what());
  } catch (...) {
    set_error("an unknown exception in ", operation);
  }
  if constexpr (std::is_same_v<Result, bool>) {
    return false;
  } else if constexpr (!std::is_void_v<Result>) {
    return static_cast<Result>(code);
  }
}

void VirtualDriver::fault_point(FaultOperation operation) const {
  if (!profile_) return;
  if (profile_->throw_in == operation)
    throw std::runtime_error("a C++ exception in " + std::string(fault_operation_name(operation)) +
                             ", as the profile asks");
  if (profile_->crash_in == operation) {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (profile_->hang_in == operation) {
    for (;;) Sleep(INFINITE);
  }
}

asio::Bool ASIO_METHOD VirtualDriver::init(void*) {
  bool ready = guard("init", [&]() -> bool {
    if (profile_) return true;
    try {
      Profile profile = load_profile(profile_key_);
      profile_ = std::move(profile);
    } catch (const std::exception& e) {
      set_error(e.what());
      return false;
    }
    fault_point(FaultOperation::init);
    if (!profile_->fail_init.empty()) {
      set_error(profile_->fail_init);
      profile_.reset();
      return false;
    }
    rate_ = profile_->sample_rates.front();
    for (double r : profile_->sample_rates) {
      if (profile_->accepts_rate(r)) {
        rate_ = r;
        break;
      }
    }
    if (profile_->rate_in_new_instance) {
      std::lock_guard lock(g_settings_mutex);
      auto stored = stored_rates().find(profile_key_);
      if (stored != stored_rates().end() && profile_->accepts_rate(stored->second)) rate_ = stored->second;
    }
    preferred_ = profile_->buffer_preferred;
    if (profile_->short_periods_after_request) {
      std::lock_guard lock(g_settings_mutex);
      auto stored = stored_periods().find(profile_key_);
      if (stored != stored_periods().end()) preferred_ = stored->second;
    }
    set_error({});
    return true;
  });
  // A failed init leaves nothing behind, whatever stopped it.
  if (!ready) profile_.reset();
  return ready ? 1 : 0;
}

void ASIO_METHOD VirtualDriver::getDriverName(char name[32]) {
  guard("getDriverName", [&] {
    if (!name) return;
    copy_text(profile_ ? profile_->description : to_utf8(profile_key_), name, 32);
  });
}

long ASIO_METHOD VirtualDriver::getDriverVersion() {
  return guard("getDriverVersion", [&]() -> long { return 1; });
}

void ASIO_METHOD VirtualDriver::getErrorMessage(char text[124]) {
  guard("getErrorMessage", [&] {
    if (text) copy_text(error_, text, 124);
  });
}

asio::Error ASIO_METHOD VirtualDriver::getChannels(long* inputs, long* outputs) {
  return guard("getChannels", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    fault_point(FaultOperation::getChannels);
    if (!inputs || !outputs) return asio::ASE_InvalidParameter;
    *inputs = 0;
    *outputs = static_cast<long>(profile_->sample_types.size());
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::getLatencies(long* input, long* output) {
  return guard("getLatencies", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    if (!input || !output) return asio::ASE_InvalidParameter;
    *input = 0;
    // Without a latency of its own the capture hears each half as it is
    // filled, and the driver says so: nothing is held once a switch returns.
    *output = profile_->latency_once_running && !(running_ && switches_ > 0) ? 0 : profile_->output_latency;
    // One that plays the half filled before holds that half too.
    if (profile_->short_periods_after_request && stream_) *output += stream_->frames;
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::getBufferSize(long* min, long* max, long* preferred, long* granularity) {
  return guard("getBufferSize", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    if (!min || !max || !preferred || !granularity) return asio::ASE_InvalidParameter;
    long now = preferred_;
    *min = std::min(profile_->buffer_min, now);
    *max = std::max(profile_->buffer_max, now);
    *preferred = now;
    *granularity = profile_->buffer_granularity != 0 ? profile_->buffer_granularity : *min == *max ? 0 : 1;
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::canSampleRate(asio::SampleRate rate) {
  return guard("canSampleRate", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    return profile_->accepts_rate(rate) ? asio::ASE_OK : asio::ASE_NoClock;
  });
}

asio::Error ASIO_METHOD VirtualDriver::getSampleRate(asio::SampleRate* rate) {
  return guard("getSampleRate", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    if (!rate) return asio::ASE_InvalidParameter;
    *rate = rate_;
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::setSampleRate(asio::SampleRate rate) {
  return guard("setSampleRate", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    if (!profile_->accepts_rate(rate)) return asio::ASE_NoClock;
    if (rate == rate_) return asio::ASE_OK;
    if (profile_->rate_in_new_instance) {
      if (!stream_ || running_) return asio::ASE_NoClock;
      {
        std::lock_guard lock(g_settings_mutex);
        stored_rates()[profile_key_] = rate;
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
        std::wstring path = stream_->capture->path();
        stream_->capture.reset();
        DeleteFileW(path.c_str());
      }
      if (stream_->callbacks.asioMessage) stream_->callbacks.asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
      return asio::ASE_OK;
    }
    // The capture file states one rate; a new rate needs new buffers.
    if (stream_) return asio::ASE_InvalidMode;
    rate_ = rate;
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::getClockSources(asio::ClockSource* sources, long* count) {
  return guard("getClockSources", [&]() -> asio::Error {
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
  });
}

asio::Error ASIO_METHOD VirtualDriver::setClockSource(long index) {
  return guard("setClockSource", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    return index == 0 ? asio::ASE_OK : asio::ASE_InvalidParameter;
  });
}

asio::Error ASIO_METHOD VirtualDriver::getSamplePosition(asio::Samples* position, asio::TimeStamp* stamp) {
  return guard("getSamplePosition", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    if (!position || !stamp) return asio::ASE_InvalidParameter;
    if (!running_) return asio::ASE_SPNotAdvancing;
    std::lock_guard lock(position_mutex_);
    split(position_samples_, position->hi, position->lo);
    split(position_ns_, stamp->hi, stamp->lo);
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::getChannelInfo(asio::ChannelInfo* info) {
  return guard("getChannelInfo", [&]() -> asio::Error {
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
  });
}

asio::Error ASIO_METHOD VirtualDriver::createBuffers(asio::BufferInfo* infos, long count, long buffer_size,
                                                     asio::Callbacks* callbacks) {
  return guard("createBuffers", [&]() -> asio::Error {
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
        size_t half = static_cast<size_t>(buffer_size) *
                      static_cast<size_t>(sample_traits(profile_->sample_types[c]).container_bytes);
        stream.storage[c].assign(2 * half, 0);
        stream.halves[0][c] = stream.storage[c].data();
        stream.halves[1][c] = stream.storage[c].data() + half;
      }
      if (!profile_->capture_folder.empty()) {
        stream.capture = std::make_unique<CaptureWriter>(profile_->capture_folder, profile_->sample_types,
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
  });
}

asio::Error ASIO_METHOD VirtualDriver::disposeBuffers() {
  return guard("disposeBuffers", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    fault_point(FaultOperation::disposeBuffers);
    // Freeing the buffers under the clock thread's feet is the one thing a host
    // calling from inside a callback could make us do wrong.
    if (!stream_ || on_clock_thread()) return asio::ASE_InvalidMode;
    end_stopped_callbacks();
    stop_clock();
    stream_.reset();
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::start() {
  return guard("start", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    fault_point(FaultOperation::start);
    if (!stream_ || running_) return asio::ASE_InvalidMode;
    end_stopped_callbacks();
    stop_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event_) return asio::ASE_HWMalfunction;
    {
      std::lock_guard lock(position_mutex_);
      position_samples_ = 0;
      position_ns_ = to_ns(qpc_now(), qpc_frequency());
    }
    restart_delay();
    if (!profile_->sound_event.empty() && !sound_event_ && !sound_heard_)
      sound_event_.reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, profile_->sound_event.c_str()));
    first_switch_ = 0;
    switches_ = 0;
    most_late_qpc_ = 0;
    if (profile_->switch_in_start) {
      // Some drivers ask for the first half on the caller's thread, inside start().
      call_switch(0, 0, position_ns_);
      if (profile_->switch_in_start == 2) {
        capture_half(0, 0);
        last_switch_qpc_ = qpc_now();
        first_switch_ = 1;
      } else {
        for (size_t c = 0; c < stream_->storage.size(); ++c)
          std::fill(stream_->storage[c].begin(), stream_->storage[c].begin() + stream_->storage[c].size() / 2, 0);
      }
    }
    running_ = true;
    thread_.reset(CreateThread(nullptr, 0, clock_main, this, 0, &thread_id_));
    if (!thread_) {
      running_ = false;
      set_error("cannot start the clock thread: " + error_text(GetLastError()));
      return asio::ASE_HWMalfunction;
    }
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::stop() {
  return guard("stop", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    fault_point(FaultOperation::stop);
    if (on_clock_thread()) {
      // Cannot wait for ourselves: the thread ends when the callback returns.
      SetEvent(stop_event_.get());
      return asio::ASE_OK;
    }
    stop_clock();
    start_stopped_callbacks();
    return asio::ASE_OK;
  });
}

void VirtualDriver::start_stopped_callbacks() {
  if (!profile_ || !profile_->calls_back_while_stopped || !stream_ || stopped_thread_) return;
  stopped_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopped_event_) return;
  const double ms = 1000.0 * static_cast<double>(stream_->frames) / (rate_ * profile_->clock_speed);
  stopped_period_ms_ = static_cast<DWORD>(std::max(1.0, ms));
  stopped_thread_.reset(CreateThread(nullptr, 0, stopped_main, this, 0, nullptr));
}

void VirtualDriver::end_stopped_callbacks() {
  if (!stopped_thread_) return;
  SetEvent(stopped_event_.get());
  WaitForSingleObject(stopped_thread_.get(), INFINITE);
  stopped_thread_.reset();
}

DWORD __stdcall VirtualDriver::stopped_main(void* self) {
  auto* d = static_cast<VirtualDriver*>(self);
  // What it is handed here is never played: it is not started.
  for (long index = 0; WaitForSingleObject(d->stopped_event_.get(), d->stopped_period_ms_) == WAIT_TIMEOUT;
       index ^= 1) {
    try {
      d->call_switch(index, 0, to_ns(qpc_now(), qpc_frequency()));
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

bool VirtualDriver::on_clock_thread() const {
  return thread_ && GetCurrentThreadId() == thread_id_;
}

void VirtualDriver::stop_clock() {
  if (thread_) {
    SetEvent(stop_event_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    thread_id_ = 0;
    if (stream_ && !profile_->capture_folder.empty()) {
      const double late = static_cast<double>(most_late_qpc_) * rate_ * static_cast<double>(profile_->clock_speed) /
                          static_cast<double>(qpc_frequency());
      append_line(profile_->capture_folder, L"switches.log",
                  "stopped after " + std::to_string(switches_.load()) + " switches, each at most " +
                      std::to_string(std::llround(std::ceil(late))) + " frames late\r\n");
    }
  }
  running_ = false;
  if (stream_ && stream_->capture) {
    // The buffer playing at the stop is heard up to the moment of the stop,
    // as from a real interface; a driver that keeps what it holds plays it all.
    if (last_switch_qpc_ && !profile_->play_held_after_stop) {
      const double elapsed = static_cast<double>(qpc_now() - last_switch_qpc_) / static_cast<double>(qpc_frequency());
      const double played = elapsed * rate_ * static_cast<double>(profile_->clock_speed);
      const long playing = period_frames_ ? period_frames_ : stream_->frames;
      if (played < static_cast<double>(playing)) stream_->capture->drop_tail(playing - static_cast<long>(played));
    }
    stream_->capture->sync();
  }
  last_switch_qpc_ = 0;
}

void VirtualDriver::restart_delay() {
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
    stream.delay[c].assign(static_cast<size_t>(profile_->output_latency) *
                               static_cast<size_t>(sample_traits(profile_->sample_types[c]).container_bytes),
                           0);
}

void VirtualDriver::note_sound(long index) {
  if (!sound_event_) return;
  const Stream& stream = *stream_;
  for (size_t c = 0; c < stream.halves[index].size(); ++c) {
    const uint8_t* half = stream.halves[index][c];
    if (!half) continue;
    size_t bytes = static_cast<size_t>(stream.frames) *
                   static_cast<size_t>(sample_traits(profile_->sample_types[c]).container_bytes);
    if (std::any_of(half, half + bytes, [](uint8_t b) { return b != 0; })) {
      SetEvent(sound_event_.get());
      sound_event_.reset();
      sound_heard_ = true;
      return;
    }
  }
}

void VirtualDriver::capture_half(long index, uint64_t switch_number) {
  Stream& stream = *stream_;
  if (!stream.capture) return;
  if (profile_->partial_after_request && switch_number >= stream.requested_at) {
    // Of what it is handed after its request, only the first part of each
    // half reaches the output.
    const size_t kept = static_cast<size_t>(stream.frames / 2);
    for (size_t c = 0; c < stream.storage.size(); ++c) {
      if (!stream.halves[index][c]) continue;
      auto bytes = static_cast<size_t>(sample_traits(profile_->sample_types[c]).container_bytes);
      auto* half = const_cast<uint8_t*>(stream.halves[index][c]);
      std::memset(half + kept * bytes, 0, (static_cast<size_t>(stream.frames) - kept) * bytes);
    }
  }
  capture_part(index, 0, static_cast<size_t>(stream.frames));
}

void VirtualDriver::capture_part(long index, size_t offset, size_t count) {
  Stream& stream = *stream_;
  if (!stream.capture) return;
  std::vector<const uint8_t*> part(stream.halves[index].size());
  for (size_t c = 0; c < part.size(); ++c) {
    const uint8_t* half = stream.halves[index][c];
    part[c] =
        half ? half + offset * static_cast<size_t>(sample_traits(profile_->sample_types[c]).container_bytes) : nullptr;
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
    size_t bytes = count * static_cast<size_t>(sample_traits(profile_->sample_types[c]).container_bytes);
    if (const uint8_t* half = part[c])
      line.insert(line.end(), half, half + bytes);
    else
      line.resize(line.size() + bytes, 0);
    heard[c] = line.data() + read;
    read += bytes;
  }
  stream.capture->append(heard, static_cast<long>(count));
}

asio::Error ASIO_METHOD VirtualDriver::controlPanel() {
  return guard("controlPanel", [&]() -> asio::Error {
    if (!profile_) return asio::ASE_NotPresent;
    fault_point(FaultOperation::controlPanel);
    // No window to show; a line per call lets a test see the call arrived.
    if (!profile_->capture_folder.empty())
      append_line(profile_->capture_folder, L"controlpanel.log", "controlPanel " + profile_->description + "\r\n");
    return asio::ASE_OK;
  });
}

asio::Error ASIO_METHOD VirtualDriver::future(long, void*) {
  return guard("future", [&]() -> asio::Error { return asio::ASE_NotPresent; });
}

asio::Error ASIO_METHOD VirtualDriver::outputReady() {
  return guard("outputReady", [&]() -> asio::Error {
    if (!profile_ || !profile_->output_ready) return asio::ASE_NotPresent;
    return asio::ASE_OK;
  });
}

DWORD __stdcall VirtualDriver::clock_main(void* self) {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  // An exception leaving this thread would end the host's process: the
  // callbacks stop for good instead, as a pulled cable stops them.
  try {
    static_cast<VirtualDriver*>(self)->run_clock();
  } catch (...) {
  }
  return 0;
}

void VirtualDriver::run_clock() {
  Stream& stream = *stream_;
  const uint64_t frequency = qpc_frequency();
  // Each callback's time is computed from the start, never from the last one,
  // so rounding and late wake-ups do not add up to drift.
  double period = static_cast<double>(stream.frames) * static_cast<double>(frequency) /
                  (rate_ * static_cast<double>(profile_->clock_speed));
  // A driver that plays the half filled before, and whose periods may become
  // shorter than its buffers: the frames of each period and where they lie.
  const bool plays_previous = profile_->short_periods_after_request;
  auto period_frames = static_cast<size_t>(stream.frames);
  period_frames_ = 0;
  uint64_t position = first_switch_ * static_cast<uint64_t>(stream.frames);
  uint64_t origin = qpc_now();
  // An accelerated clock's period is shorter than a system wait, so callbacks
  // due in the meantime are caught up back to back; only a longer stall
  // (beyond 100 ms as well) restarts the schedule.
  uint64_t late_limit = std::max<uint64_t>(static_cast<uint64_t>(period * kMaxLatePeriods) + 1, frequency / 10);
  const bool hang = profile_->hang_in == FaultOperation::bufferSwitch;
  for (uint64_t n = first_switch_, since_origin = 0;; ++n, ++since_origin) {
    uint64_t due = origin + static_cast<uint64_t>(std::llround(period * static_cast<double>(since_origin)));
    uint64_t now = qpc_now();
    while (now < due) {
      auto ms = static_cast<DWORD>(((due - now) * 1000 + frequency - 1) / frequency);
      if (WaitForSingleObject(stop_event_.get(), ms) == WAIT_OBJECT_0) return;
      now = qpc_now();
    }
    if (WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0) return;
    most_late_qpc_ = std::max(most_late_qpc_, now - due);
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
        std::lock_guard lock(g_settings_mutex);
        stored_periods()[profile_key_] = profile_->new_buffer_size;
      }
      period_frames = static_cast<size_t>(profile_->new_buffer_size);
      period_frames_ = profile_->new_buffer_size;
      period = static_cast<double>(period_frames) * static_cast<double>(frequency) /
               (rate_ * static_cast<double>(profile_->clock_speed));
      origin = now;
      since_origin = 0;
      if (stream.callbacks.asioMessage) stream.callbacks.asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
    }
    {
      std::lock_guard lock(position_mutex_);
      position_samples_ = plays_previous ? position : n * static_cast<uint64_t>(stream.frames);
      position_ns_ = to_ns(now, frequency);
    }
    if (hang || (profile_->stop_after && n >= profile_->stop_after)) {
      // The callbacks stop for good (a pulled cable), but stop() still ends the thread.
      WaitForSingleObject(stop_event_.get(), INFINITE);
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
    call_switch(index, plays_previous ? position - period_frames : n * static_cast<uint64_t>(stream.frames),
                to_ns(now, frequency));
    ++switches_;
    last_switch_qpc_ = now;
    note_sound(index);
    if (plays_previous) continue;
    if (profile_->requests_in_switch) after_switch(n + 1);
    capture_half(index, n);
    if (!profile_->requests_in_switch) after_switch(n + 1);
  }
}

void VirtualDriver::call_switch(long index, uint64_t position, uint64_t now_ns) {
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

void VirtualDriver::after_switch(uint64_t switches) {
  Stream& stream = *stream_;
  if (!stream.callbacks.asioMessage) return;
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
