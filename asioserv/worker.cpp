#include "asioserv/worker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "asioserv/sample_convert.h"
#include "asioserv/worker_name.h"
#include "corekit/system.h"
#include "protocol/driver_list.h"
#include "protocol/frames.h"
#include "protocol/limits.h"

namespace asioserv {

using protocol::command_name;
using Command = protocol::WorkerCommand;

namespace {

// The test signal's memory whatever the driver's rate: half a second up to
// 512 kHz, shorter above.
constexpr size_t kMaxTestSignalFrames = size_t{1} << 18;

// A tone with short fades, so it starts and ends without a click. The rate
// is a playable one (protocol::playable_rate).
std::vector<double> test_signal(double rate) {
  const double seconds = 0.5, frequency = 1000.0, fade = 0.005;
  size_t frames = std::min(static_cast<size_t>(rate * seconds), kMaxTestSignalFrames);
  size_t fade_frames = std::min(static_cast<size_t>(rate * fade), frames / 2);
  std::vector<double> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    double envelope = 1.0;
    if (i < fade_frames) envelope = static_cast<double>(i) / static_cast<double>(fade_frames);
    if (frames - i < fade_frames) envelope = static_cast<double>(frames - i) / static_cast<double>(fade_frames);
    s[i] = envelope * std::sin(2.0 * 3.14159265358979323846 * frequency * static_cast<double>(i) / rate);
  }
  return s;
}

}  // namespace

Worker::Worker(DriverHost& drivers, SectionPort& sections, WorkerOptions options)
    : drivers_(drivers), sections_(sections), options_(options) {}

Worker::~Worker() {
  release();
}

void Worker::release() {
  close_driver();
  panel_driver_.reset();
}

size_t Worker::ring_bytes() const {
  return ring_ ? ring_->capacity() * frame_bytes() : 0;
}
size_t Worker::frame_bytes() const {
  return ring_ ? ring_->channels() * sizeof(double) : 0;
}

LoadedDriver& Worker::need_driver(uint32_t command) {
  if (!driver_ && released_) reopen_released();
  if (!driver_) throw WorkerError(std::string(command_name(command)) + ": no ASIO driver is open");
  return *driver_;
}

void Worker::release_driver() {
  if (!driver_) return;
  // Only once the pause has played out: a stream still playing is no pause.
  if (stream_ && stream_->running() && !stream_->playing_out())
    throw WorkerError("ReleaseDriver: the stream is playing");
  released_ = Released{driver_->clsid(), driver_->name(), stream_.has_value()};
  commit_followed_dry();
  stream_.reset();
  driver_.reset();
  report("released the ASIO driver \"" + released_->name + "\" while paused");
}

void Worker::reopen_released() {
  Released was = *released_;
  try {
    driver_.emplace(drivers_, was.clsid);
    if (was.had_stream && ring_) open_stream();
  } catch (const std::exception& e) {
    stream_.reset();
    driver_.reset();
    std::string text = e.what();
    if (text.find("\"" + was.name + "\"") == std::string::npos)
      text = "The ASIO driver \"" + was.name + "\" could not be opened again after the pause: " + text;
    throw WorkerError(text);
  }
  released_.reset();
  report("opened the ASIO driver \"" + was.name + "\" again");
}

namespace {

// The streaming requests of the pipe fallback: they touch only the ring, the
// feed's counters and the gain, all memory the driver's callbacks share, so
// the thread that reads them runs them. Every other request runs on the
// driver's thread, Ping too (the component asks it to learn whether that
// thread answers). A list, not a second dispatch: where a request runs is
// decided by the reader before it runs; what it does is execute's alone.
constexpr Command kRunWhereRead[] = {Command::GetFreeFrames, Command::WriteSamples, Command::GetQueuedFrames,
                                     Command::SetVolume};

}  // namespace

bool Worker::needs_driver_thread(uint32_t command) {
  return std::find(std::begin(kRunWhereRead), std::end(kRunWhereRead), static_cast<Command>(command)) ==
         std::end(kRunWhereRead);
}

std::vector<uint8_t> Worker::execute(uint32_t command, const uint8_t* payload, size_t length) {
  std::string bad = protocol::check_payload_length(command, static_cast<uint32_t>(length), frame_bytes());
  if (!bad.empty()) throw WorkerError(bad);
  std::vector<uint8_t> result;
  switch (static_cast<Command>(command)) {
    case Command::Ping:
      break;
    case Command::ListDrivers:
      result = list_drivers(list_drivers_flag(payload, length));
      break;
    case Command::ShowControlPanel:
      show_control_panel(protocol::decode_request<Command::ShowControlPanel>(payload, length));
      break;
    case Command::OpenDriver:
      open_driver(protocol::decode_request<Command::OpenDriver>(payload, length));
      break;
    case Command::GetChannelCount:
      result = protocol::encode_reply<Command::GetChannelCount>(static_cast<uint32_t>(need_driver(command).outputs()));
      break;
    case Command::SetVolume:
      callback_shared().gain.store(volume_gain(payload, length));
      break;
    case Command::OfferSharedStream:
      if (!options_.shared_stream) throw WorkerError("OfferSharedStream: turned off by LOWPATH_PIPE_STREAM");
      result = protocol::encode_reply<Command::OfferSharedStream>(protocol::kSharedStreamVersion);
      break;
    case Command::AttachSharedStream:
      attach_shared(protocol::decode_request<Command::AttachSharedStream>(payload, length));
      break;
    case Command::SetBufferSize: {
      uint32_t frames = protocol::decode_request<Command::SetBufferSize>(payload, length);
      if (frames > protocol::kMostBufferFrames)
        throw WorkerError("SetBufferSize: " + std::to_string(frames) + " frames, more than the " +
                          std::to_string(protocol::kMostBufferFrames) + " any buffer may have");
      chosen_frames_ = frames;
      break;
    }
    case Command::DescribeDriver:
      result = describe_driver(protocol::decode_request<Command::DescribeDriver>(payload, length));
      break;
    case Command::ReleaseDriver:
      // Another program may use a one-client driver while the player pauses;
      // the stream's queue stays, and the next request for the driver opens
      // it again.
      release_driver();
      break;
    case Command::ConfigureStream: {
      need_driver(command);
      protocol::StreamConfig config = stream_config(payload, length);
      configure(config.rate, config.frames, checked_channels(config.channels), false);
      // The ring's size, for a component that shares its memory.
      result = protocol::encode_reply<Command::ConfigureStream>(static_cast<uint32_t>(ring_->capacity()));
      break;
    }
    case Command::SetupTestSignal:
      need_driver(command);
      setup_test_signal(checked_channels({protocol::decode_request<Command::SetupTestSignal>(payload, length)})[0]);
      break;
    case Command::GetFreeFrames:
      if (!ring_) throw WorkerError("GetFreeFrames: no stream is configured");
      check_playable();
      result = protocol::encode_reply<Command::GetFreeFrames>(static_cast<uint32_t>(ring_->free_frames()));
      break;
    case Command::WriteSamples:
      check_playable();
      write_samples(payload, length);
      break;
    case Command::Start:
      need_driver(command);
      if (!stream_) throw WorkerError("Start: no stream is configured");
      check_playable();
      stream_->start();
      watch_from_now();
      break;
    case Command::Stop:
      if (!driver_ && released_) break;  // stopped already, and a stop is no reason to open it
      need_driver(command);
      stop_stream();
      break;
    case Command::GetQueuedFrames:
      check_playable();
      result = protocol::encode_reply<Command::GetQueuedFrames>(stream_ ? stream_->queued_frames()
                                                                : ring_ ? ring_->queued()
                                                                        : 0);
      break;
    case Command::Flush:
      // Playback stops with the queue, at once; the caller configures and starts anew.
      stop_stream();
      if (stream_) {
        stream_->stop_now();
        stream_->feed().clear();
      } else if (ring_) {
        ring_->clear();
      }
      break;
  }
  return result;
}

void Worker::refuse_skipped(uint32_t command, uint32_t length) {
  throw WorkerError(skipped_refusal(command, length, ring_.get()));
}

std::vector<uint8_t> Worker::list_drivers(uint32_t flag) {
  std::vector<protocol::ListedDriver> listed;
  for (const InstalledDriver& d : drivers_.installed_drivers()) {
    protocol::ListedDriver entry;
    entry.guid = d.clsid;
    entry.name = d.name;
    // Flag 2 lists the channels of the open driver only: with the driver opened
    // alone first, one that crashes or hangs takes no other driver with it.
    bool open_one = driver_ && driver_->clsid() == d.clsid;
    if (flag == 1 || (flag == 2 && open_one)) {
      try {
        // Drivers may allow one instance only: the open one answers itself.
        std::optional<LoadedDriver> loaded;
        LoadedDriver* driver = nullptr;
        if (open_one) {
          driver = &*driver_;
        } else {
          if (panel_driver_ && panel_driver_->clsid() == d.clsid) panel_driver_.reset();
          loaded.emplace(drivers_, d.clsid);
          driver = &*loaded;
        }
        for (long c = 0; c < driver->outputs(); ++c) {
          asio::ChannelInfo info = driver->output_info(c);
          entry.channels.push_back({static_cast<uint32_t>(info.type), std::string(info.name, strnlen(info.name, 32))});
        }
      } catch (const std::exception& e) {
        entry.channels.clear();
        report("listing \"" + d.utf8_name + "\" without channels: " + e.what());
      }
    }
    listed.push_back(std::move(entry));
  }
  return protocol::encode_reply<Command::ListDrivers>(listed);
}

void Worker::show_control_panel(const Guid& clsid) {
  LoadedDriver* driver = nullptr;
  if (driver_ && driver_->clsid() == clsid) {
    driver = &*driver_;
  } else {
    if (!panel_driver_ || !(panel_driver_->clsid() == clsid)) {
      panel_driver_.reset();
      panel_driver_.emplace(drivers_, clsid);
    }
    driver = &*panel_driver_;
  }
  driver->check((*driver)->controlPanel(), "controlPanel");
}

std::vector<uint8_t> Worker::describe_driver(const Guid& clsid) {
  std::optional<LoadedDriver> loaded;
  LoadedDriver* driver = nullptr;
  if (driver_ && driver_->clsid() == clsid) {
    driver = &*driver_;
  } else if (panel_driver_ && panel_driver_->clsid() == clsid) {
    driver = &*panel_driver_;
  } else {
    loaded.emplace(drivers_, clsid);
    driver = &*loaded;
  }
  auto to_i32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const protocol::BufferBounds b = buffer_bounds(*driver);
  protocol::DriverState state;
  state.min = to_i32(b.min);
  state.max = to_i32(b.max);
  state.preferred = to_i32(b.preferred);
  state.granularity = to_i32(b.granularity);
  asio::SampleRate rate = 0;
  if ((*driver)->getSampleRate(&rate) == asio::ASE_OK && rate >= 1 && rate < 4294967295.0)
    state.rate = static_cast<uint32_t>(std::lround(rate));
  long input = 0, output = 0;
  if (stream_ && driver == &*driver_)
    state.output_latency = to_i32(stream_->output_latency());
  else if ((*driver)->getLatencies(&input, &output) == asio::ASE_OK && output >= 0)
    state.output_latency = to_i32(output);
  return protocol::encode_reply<Command::DescribeDriver>(state);
}

void Worker::open_driver(const Guid& clsid) {
  released_.reset();
  chosen_frames_ = 0;
  close_driver();
  if (panel_driver_ && panel_driver_->clsid() == clsid) panel_driver_.reset();
  driver_.emplace(drivers_, clsid);
}

void Worker::stop_stream() {
  stalled_.clear();
  if (!stream_) return;
  // Dry switches before a stop are the end of the music, not gaps in it,
  // unless music came after them.
  commit_followed_dry();
  stream_->feed().drop_dry();
  // The reply does not wait for the play-out: the watch ends it.
  stream_->stop();
  watch_from_now();
  if (shared_) {
    // A stall is over with the stop; a move to the pipe is for good.
    uint32_t stalled = static_cast<uint32_t>(protocol::SharedState::stalled);
    shared_->header()->state.compare_exchange_strong(stalled, static_cast<uint32_t>(protocol::SharedState::configured));
  }
}

Worker::SharedSection::~SharedSection() {
  port_.unmap(header_);
  port_.close(handle_);
}

void Worker::set_shared_state(protocol::SharedState state) {
  if (!shared_) return;
  // A broken stream stays so, whatever else happens to it.
  if (!broken_.empty() && state != protocol::SharedState::broken) return;
  shared_->header()->state.store(static_cast<uint32_t>(state), std::memory_order_release);
}

void Worker::attach_shared(const protocol::SectionHandle& given) {
  const uint64_t handle = given.handle, bytes = given.bytes;
  // A value no handle of this process can have (a 32-bit worker's are 32 bits)
  // is not cut down to one that might be another handle of ours.
  if (handle > UINTPTR_MAX)
    throw WorkerError("AttachSharedStream: the handle value " + std::to_string(handle) +
                      " is no handle of this worker");
  if (!stream_ || !ring_) throw WorkerError("AttachSharedStream: no stream is configured");
  if (stream_->running() || ring_->queued() != 0)
    throw WorkerError("AttachSharedStream: the stream has started; attach right after ConfigureStream");
  if (shared_) throw WorkerError("AttachSharedStream: the stream has a section already");
  const auto channels = static_cast<uint32_t>(ring_->channels());
  const auto capacity = static_cast<uint32_t>(ring_->capacity());
  const size_t needed = protocol::shared_stream_bytes(channels, capacity);
  if (bytes < needed)
    throw WorkerError("AttachSharedStream: a section of " + std::to_string(bytes) + " bytes, expected " +
                      std::to_string(needed));
  // Only the stream's part is mapped: a larger section's size may not even
  // fit in a 32-bit worker's size_t.
  auto* header = static_cast<protocol::SharedStreamHeader*>(sections_.map(handle, needed));
  if (!header)
    throw WorkerError("AttachSharedStream: the handle value " + std::to_string(handle) + " is no section of " +
                      std::to_string(needed) + " bytes or more");
  protocol::SharedStreamHeader& h = *header;
  if (h.magic != protocol::kSharedStreamMagic || h.version != protocol::kSharedStreamVersion ||
      h.channels != channels || h.capacity != capacity) {
    sections_.unmap(header);
    throw WorkerError("AttachSharedStream: the section describes another stream");
  }
  // Only now is the handle the worker's: a refusal leaves every handle as it was.
  std::unique_ptr<SharedSection> section(new SharedSection(sections_, handle, header));
  std::shared_ptr<FrameRing> ring = protocol::shared_stream_consumer_ring(&h, channels, capacity);
  stream_->feed().replace_ring(ring);
  stream_->feed().publish_to(&h);
  ring_ = std::move(ring);
  shared_ = std::move(section);
}

void Worker::commit_followed_dry() {
  if (!stream_ || !stream_->running()) return;
  uint64_t gaps = stream_->feed().take_underruns();
  if (gaps) callback_shared().underruns.fetch_add(gaps, std::memory_order_relaxed);
}

void Worker::close_stream() {
  // Gaps since the watch last looked are counted before the stream goes.
  commit_followed_dry();
  stalled_.clear();
  broken_.clear();
  stream_.reset();
  draining_.reset();
  ring_.reset();
  shared_.reset();
  setup_ = {};
}

void Worker::close_driver() {
  close_stream();
  driver_.reset();
  running_latency_ = 0;
}

std::vector<long> Worker::checked_channels(const std::vector<uint32_t>& list) const {
  const LoadedDriver& driver = *driver_;
  return asioserv::checked_channels(
      list, {driver.name(), driver.outputs(), [&driver](long c) { return driver.output_info(c).type; }});
}

void Worker::configure(double rate, uint32_t frames, const std::vector<long>& channels, bool test_signal) {
  // Refusals come before anything is torn down, so the old stream survives them.
  if ((*driver_)->canSampleRate(rate) != asio::ASE_OK) throw WorkerError(cannot_play_at(*driver_, rate));
  // Nothing is held by a driver that has no buffers yet; open_stream makes room
  // for that once it knows the driver's latency.
  std::shared_ptr<FrameRing> ring =
      new_ring(ring_frames(frames, preferred_buffer_frames(*driver_), 0), channels.size());
  play_out_provisional_latency();
  close_stream();
  setup_ = {rate, frames, channels, test_signal};
  ring_ = ring;
  try {
    open_stream();
  } catch (...) {
    close_stream();
    throw;
  }
}

void Worker::play_out_provisional_latency() {
  // A driver that tells its latency only once it runs has it read at the
  // next poll; a stream that ended sooner was counted heard by the latency it
  // told before, and its caller, who waited for the queue to empty, would
  // lose what the driver still holds. Read it now, and let that play out.
  if (!stream_ || !stream_->running() || !stream_->wants_latency_read()) return;
  try {
    stream_->read_latency_once_running();
  } catch (const WorkerError&) {
    return;  // no latency to wait for; the new stream asks the driver again
  }
  running_latency_ = stream_->output_latency();
  if (stream_->feed().clock().unheard() == 0) return;
  stream_->stop();
  watch_from_now();
  // played_out ends the wait also for a driver that stops calling back.
  while (!played_out(watch_callbacks())) corekit::sleep_ms(1);
}

size_t Worker::ring_frames(size_t asked, long buffer_frames, size_t held) {
  // Two of the driver's buffers at least, whatever the caller asked (a shorter
  // ring could never fill a whole half in time), and room behind the read
  // position for what the driver holds. Past what a size_t holds (a 32-bit
  // worker) it stays at the most, which new_ring refuses.
  uint64_t frames = std::max<uint64_t>(asked, 2 * static_cast<uint64_t>(buffer_frames)) + held;
  return static_cast<size_t>(std::min<uint64_t>(frames, SIZE_MAX));
}

std::shared_ptr<FrameRing> Worker::new_ring(size_t frames, size_t channels) {
  // A 32-bit worker has 2 GiB of addresses at most: a ring beyond that is
  // refused by its size, before its size could wrap around.
  if (channels && frames > static_cast<size_t>(PTRDIFF_MAX) / sizeof(double) / channels)
    throw WorkerError("A buffer of " + std::to_string(frames) + " frames of " + std::to_string(channels) +
                      " channels is more than this worker can address");
  try {
    return std::make_shared<FrameRing>(frames, channels);
  } catch (const std::bad_alloc&) {
    throw WorkerError("Not enough memory for a buffer of " + std::to_string(frames) + " frames of " +
                      std::to_string(channels) + " channels");
  }
}

void Worker::emplace_stream() {
  stream_.emplace(*driver_, setup_.rate, setup_.channels, draining_ ? draining_ : ring_, !setup_.test_signal,
                  running_latency_, chosen_frames_);
}

void Worker::open_stream() {
  try {
    emplace_stream();
  } catch (const RateInNewInstance&) {
    // The reset it asked for: the driver taken down and made anew (same
    // class, created and initialised), which reads the rate it kept. A rate
    // it still refuses then is refused.
    const Guid clsid = driver_->clsid();
    driver_.reset();
    callback_shared().rebuild.store(CallbackShared::none);
    driver_.emplace(drivers_, clsid);
    report("driver reset for the rate: reopened");
    try {
      emplace_stream();
    } catch (const RateInNewInstance& e) {
      callback_shared().rebuild.store(CallbackShared::none);
      throw WorkerError(e.what());
    }
  }
  if (draining_) stream_->feed().chain(ring_, &shared_->header()->sealed);
  if (shared_) stream_->feed().publish_to(shared_->header());
  size_t wanted = ring_frames(setup_.frames, stream_->buffer_frames(),
                              static_cast<size_t>(stream_->output_latency() + stream_->buffer_frames()));
  if (ring_->capacity() >= wanted) return;
  std::shared_ptr<FrameRing> larger = new_ring(wanted, ring_->channels());
  if (shared_ && !draining_) {
    // The component made the section and cannot grow it under its own
    // writes: the callbacks play what it holds, then go on with a ring of
    // ours that the component fills through the pipe once it has seen this
    // and sealed the section.
    draining_ = ring_;
    ring_ = larger;
    stream_->feed().chain(ring_, &shared_->header()->sealed);
    set_shared_state(protocol::SharedState::moved);
    report("the driver's buffer of " + std::to_string(stream_->buffer_frames()) +
           " frames is too large for the shared stream: going on through the pipe");
    return;
  }
  // The same frames with more room, swapped in before the stream starts, so
  // the driver's buffers are made once; its switches take nothing meanwhile.
  ring_->copy_queued_to(*larger);
  if (draining_)
    stream_->feed().chain(larger, &shared_->header()->sealed);
  else
    stream_->feed().replace_ring(larger);
  ring_ = larger;
}

void Worker::setup_test_signal(long channel) {
  asio::SampleRate rate = 0;
  if ((*driver_)->getSampleRate(&rate) != asio::ASE_OK || !(rate > 0)) rate = 48000;
  if (!protocol::playable_rate(rate))
    throw WorkerError("The ASIO driver \"" + driver_->name() + "\" reports a sample rate of " +
                      protocol::rate_text(rate) + " Hz, more than the " +
                      protocol::rate_text(protocol::kMaxSampleRate) + " Hz a stream can take");
  std::vector<double> signal = test_signal(rate);
  configure(rate, static_cast<uint32_t>(signal.size()), {channel}, true);
  ring_->write(signal.data(), signal.size());
}

void Worker::write_samples(const uint8_t* payload, size_t length) {
  if (!ring_) throw WorkerError("WriteSamples: no stream is configured");
  // Dry switches before these frames become underruns at the next poll.
  queue_samples(*ring_, payload, length);
}

bool Worker::watch() {
  if (shared_) shared_->header()->heartbeat.fetch_add(1, std::memory_order_release);
  commit_followed_dry();
  const CallbackShared& asked = callback_shared();
  uint64_t still_ms = watch_callbacks();
  if (section_broke() || (!broken_.empty() && playing())) return true;
  // A driver that asked for a rebuild may stay silent until it has had it.
  if (asked.rebuild.load() != CallbackShared::none) return true;
  if (stream_ && stream_->playing_out() && played_out(still_ms)) return true;
  if (stream_ && stream_->wants_latency_read()) return true;
  return asked.latencies_changed.load();
}

void Worker::poll() {
  if (!watch()) return;
  const uint64_t still_ms = watch_callbacks();
  // What the driver was handed before it asked is played out first, so that
  // nothing it may have played is handed again and nothing it held is lost.
  if (callback_shared().rebuild.load() != CallbackShared::none && played_out(still_ms)) rebuild_after_reset();
  if (stream_ && stream_->playing_out() && played_out(still_ms)) {
    try {
      stream_->stop_now();
    } catch (const std::exception& e) {
      report(std::string("after the pause: ") + e.what());
    }
  }
  if (stream_ && !broken_.empty() && stream_->running()) {
    try {
      stream_->stop_now();
    } catch (const std::exception& e) {
      report(std::string("stopping the broken stream: ") + e.what());
    }
  }
  try {
    if (stream_ && stream_->wants_latency_read()) {
      stream_->read_latency_once_running();
      running_latency_ = stream_->output_latency();
    }
    if (callback_shared().latencies_changed.exchange(false) && stream_) stream_->refresh_latency();
  } catch (const WorkerError& e) {
    // A latency no ring can make room for: the stream stops, and says why.
    stalled_ = e.what();
    report(stalled_);
    set_shared_state(protocol::SharedState::stalled);
    try {
      stream_->stop_now();
    } catch (const std::exception& s) {
      report(std::string("stopping the stream: ") + s.what());
    }
  }
  // A rebuilt stream starts its watch anew.
  watch_callbacks();
}

bool Worker::played_out(uint64_t still_ms) const {
  if (!stream_ || !stream_->running()) return true;
  if (stream_->feed().clock().unheard() == 0) return true;
  // A driver that stopped calling back plays nothing more out; what it holds
  // is left to it rather than handed again.
  auto buffers_ms = static_cast<uint64_t>(4000.0 * static_cast<double>(stream_->buffer_frames()) / stream_->rate());
  return still_ms > std::max<uint64_t>(kPlayOutStillMs, buffers_ms);
}

void Worker::watch_from_now() {
  watched_switches_ = stream_ ? stream_->feed().clock().switches() : 0;
  last_progress_ms_ = corekit::tick_ms();
}

uint64_t Worker::watch_callbacks() {
  if (!stream_ || !stream_->running()) return 0;
  uint64_t switches = stream_->feed().clock().switches();
  uint64_t now = corekit::tick_ms();
  if (switches != watched_switches_) {
    watched_switches_ = switches;
    last_progress_ms_ = now;
    return 0;
  }
  const uint64_t still_ms = now - last_progress_ms_;
  // Silence the worker hands on purpose is no stall.
  if (!stalled_.empty() || stream_->playing_out() || callback_shared().rebuild.load() != CallbackShared::none)
    return still_ms;
  // A pulled cable or a lost clock: the driver is started and silent.
  if (still_ms <= stall_limit_ms()) return still_ms;
  stalled_ = "The ASIO driver \"" + driver_->name() + "\" stopped playing: no buffer switch in " +
             std::to_string(still_ms) + " ms";
  report(stalled_);
  set_shared_state(protocol::SharedState::stalled);
  return still_ms;
}

uint64_t Worker::stall_limit_ms() const {
  auto buffers_ms = static_cast<uint64_t>(4000.0 * static_cast<double>(stream_->buffer_frames()) / stream_->rate());
  return std::max<uint64_t>(1000, buffers_ms);
}

bool Worker::watch_wanted_soon(uint64_t& deadline) const {
  deadline = UINT64_MAX;
  const CallbackShared& asked = callback_shared();
  if (asked.rebuild.load() != CallbackShared::none || asked.latencies_changed.load()) return true;
  // A section found broken by the look just made: the driver's thread stops it.
  if (!broken_.empty() && playing()) return true;
  if (!stream_ || !stream_->running()) return false;
  if (stream_->playing_out() || stream_->wants_latency_read()) return true;
  if (stalled_.empty()) deadline = last_progress_ms_ + stall_limit_ms() + 1;
  return false;
}

void Worker::check_playable() const {
  if (!broken_.empty()) throw WorkerError(broken_);
  if (!stalled_.empty()) throw WorkerError(stalled_);
}

bool Worker::section_broke() {
  if (!broken_.empty() || !shared_) return false;
  std::string fault = ring_ ? ring_->fault() : std::string();
  if (fault.empty() && draining_) fault = draining_->fault();
  if (fault.empty()) return false;
  broken_ = "The shared stream cannot be played on: " + fault + "; the stream was stopped";
  report(broken_);
  set_shared_state(protocol::SharedState::broken);
  return true;
}

void Worker::rebuild_after_reset() {
  int rebuild = callback_shared().rebuild.load();
  if (rebuild == CallbackShared::none || !driver_) return;
  Guid clsid = driver_->clsid();
  bool had_stream = stream_.has_value();
  // A stream playing out a pause stays stopped: the pause has had its effect.
  bool was_playing = had_stream && stream_->running() && !stream_->playing_out();
  // A section that the callbacks have left behind is done with.
  if (draining_ && had_stream && stream_->feed().moved_on()) draining_.reset();
  // The ring and its queued frames outlive the rebuild; nothing is given
  // back to it, since the driver may have played what it was handed. The
  // request is taken back only once the driver is stopped: until then its
  // callbacks hand silence, which it may drop.
  commit_followed_dry();
  stream_.reset();
  rebuild = std::max(rebuild, callback_shared().rebuild.exchange(CallbackShared::none));
  try {
    if (rebuild == CallbackShared::driver) {
      driver_.reset();
      driver_.emplace(drivers_, clsid);
    }
    std::string what = rebuild == CallbackShared::driver ? "driver reset: reopened" : "buffer size change: rebuilt";
    if (had_stream) {
      open_stream();
      if (was_playing) {
        stream_->start();
        watch_from_now();
      }
      what += ", " + std::to_string(stream_->buffer_frames()) + " frames per buffer" + (was_playing ? ", playing" : "");
    }
    report(what);
  } catch (const std::exception& e) {
    report(std::string("driver rebuild failed: ") + e.what());
    close_driver();
  }
}

void Worker::report_underruns() {
  // Also at the end: gaps in the last few ms before the input closed.
  commit_followed_dry();
  uint64_t now = callback_shared().underruns.load(std::memory_order_relaxed);
  if (now == underruns_reported_) return;
  report("underrun: " + std::to_string(now - underruns_reported_) + " buffers played silence (" + std::to_string(now) +
         " in all)");
  underruns_reported_ = now;
}

}  // namespace asioserv
