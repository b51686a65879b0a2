#include "asioserv/audio_stream.h"

#include <algorithm>
#include <cstring>

#include "asioserv/sample_convert.h"
#include "asioserv/worker_name.h"
#include "protocol/limits.h"

namespace asioserv {

namespace {

void output_ready(void* driver) {
  static_cast<DriverCalls*>(driver)->outputReady();
}

// Switches after a start before the latency is read again: the first ones may
// come from inside start() or before the driver's ports are connected.
constexpr uint64_t kSwitchesBeforeLatency = 2;

}  // namespace

protocol::BufferBounds buffer_bounds(LoadedDriver& driver) {
  long min = 0, max = 0, preferred = 0, granularity = 0;
  driver.check(driver->getBufferSize(&min, &max, &preferred, &granularity), "getBufferSize");
  if (preferred <= 0 || preferred > protocol::kMaxBufferFrames)
    throw WorkerError(
        "The ASIO driver \"" + driver.name() + "\" reports a buffer size of " + std::to_string(preferred) +
        (preferred > 0 ? " frames, more than the " + std::to_string(protocol::kMaxBufferFrames) + " a stream can take"
                       : ""));
  return {min, max, preferred, granularity};
}

long preferred_buffer_frames(LoadedDriver& driver) {
  return static_cast<long>(buffer_bounds(driver).preferred);
}

namespace {

std::string allowed_text(const protocol::BufferBounds& b) {
  std::string steps = b.granularity == -1 ? ", powers of two"
                      : b.granularity > 1 ? ", in steps of " + std::to_string(b.granularity)
                                          : "";
  return std::to_string(b.min) + " to " + std::to_string(b.max) + " frames" + steps;
}

}  // namespace

AudioStream::AudioStream(LoadedDriver& driver, double rate, const std::vector<long>& channels,
                         std::shared_ptr<FrameRing> ring, bool audio, long known_latency, uint32_t chosen_frames)
    : driver_(driver),
      ring_(std::move(ring)),
      audio_(audio),
      rate_(rate),
      known_latency_(known_latency),
      chosen_frames_(chosen_frames) {
  asio::SampleRate current = 0;
  bool rate_set = driver->getSampleRate(&current) == asio::ASE_OK && current == rate;
  if (!rate_set) rate_set = driver->setSampleRate(rate) == asio::ASE_OK;
  create_buffers(channels);
  if (!rate_set) {
    // Some drivers take a rate only once buffers exist, and then ask to be
    // reset: the buffers are made again at the new rate before anything plays.
    asio::Error e = driver->setSampleRate(rate);
    if (e == asio::ASE_OK) e = driver->getSampleRate(&current);
    dispose_buffers();
    if (e != asio::ASE_OK || current != rate) {
      const bool kept_for_next_instance =
          e == asio::ASE_OK && callback_shared().rebuild.load(std::memory_order_acquire) == CallbackShared::driver;
      if (driver->getSampleRate(&current) != asio::ASE_OK || !(current > 0 && current < 1e8)) current = 0;
      // Some keep the rate for their next instance and ask to be reset for it.
      if (kept_for_next_instance) throw RateInNewInstance(cannot_leave_rate(driver, rate, current));
      throw WorkerError(cannot_leave_rate(driver, rate, current));
    }
    int asked = CallbackShared::driver;
    callback_shared().rebuild.compare_exchange_strong(asked, CallbackShared::none);
    create_buffers(channels);
  }
  // Drivers may call back as soon as the buffers exist, before any start.
  set_current_feed(&*feed_);
}

void AudioStream::create_buffers(const std::vector<long>& channels) {
  const protocol::BufferBounds bounds = buffer_bounds(driver_);
  const long preferred = static_cast<long>(bounds.preferred);
  buffer_frames_ = preferred;
  if (chosen_frames_ && chosen_frames_ != bounds.preferred) {
    if (protocol::buffer_size_allowed(bounds, chosen_frames_))
      buffer_frames_ = static_cast<long>(chosen_frames_);
    else
      report("the ASIO driver \"" + driver_.name() + "\" does not allow a buffer of " + std::to_string(chosen_frames_) +
             " frames (it allows " + allowed_text(bounds) + "): playing with its preferred " +
             std::to_string(preferred) + " frames");
  }
  buffers_.clear();
  outputs_.clear();
  for (long c : channels) {
    asio::BufferInfo info{};
    info.isInput = 0;
    info.channelNum = c;
    buffers_.push_back(info);
    FeedChannel out;
    out.type = driver_.output_info(c).type;
    out.bytes = sample_format(out.type).bytes;
    outputs_.push_back(out);
  }
  asio::Error created =
      driver_->createBuffers(buffers_.data(), static_cast<long>(buffers_.size()), buffer_frames_, &driver_callbacks());
  if (created != asio::ASE_OK && buffer_frames_ != preferred) {
    std::string why;
    try {
      driver_.check(created, "createBuffers");
    } catch (const WorkerError& e) {
      why = e.what();
    }
    report("the ASIO driver \"" + driver_.name() + "\" refused a buffer of " + std::to_string(buffer_frames_) +
           " frames (" + why + "): playing with its preferred " + std::to_string(preferred) + " frames");
    buffer_frames_ = preferred;
    created = driver_->createBuffers(buffers_.data(), static_cast<long>(buffers_.size()), buffer_frames_,
                                     &driver_callbacks());
  }
  driver_.check(created, "createBuffers");
  for (size_t j = 0; j < buffers_.size(); ++j) {
    for (int h = 0; h < 2; ++h) {
      outputs_[j].halves[h] = buffers_[j].buffers[h];
      // Silence in both halves, so a start before the first switch plays nothing stale.
      if (outputs_[j].halves[h])
        std::memset(outputs_[j].halves[h], 0,
                    static_cast<size_t>(buffer_frames_) * static_cast<size_t>(outputs_[j].bytes));
    }
  }
  feed_.emplace(ring_, outputs_, buffer_frames_, audio_);
  if (driver_->outputReady() == asio::ASE_OK) feed_->set_output_ready(output_ready, driver_.get());
  refresh_latency();
}

void AudioStream::dispose_buffers() {
  // Waits for a switch under way: the buffers and the feed go next.
  set_current_feed(nullptr);
  driver_->disposeBuffers();
  feed_.reset();
}

AudioStream::~AudioStream() {
  if (running_) {
    feed_->set_running(false);
    driver_->stop();
  }
  dispose_buffers();
}

void AudioStream::refresh_latency() {
  long input = 0, output = 0;
  // A driver that cannot tell is taken to hold the half it was given.
  if (driver_->getLatencies(&input, &output) != asio::ASE_OK || output < 0) output = buffer_frames_;
  // The ring makes room for what the driver holds.
  if (output > protocol::kMaxLatencyFrames)
    throw WorkerError("The ASIO driver \"" + driver_.name() + "\" reports an output latency of " +
                      std::to_string(output) + " frames, more than the " + std::to_string(protocol::kMaxLatencyFrames) +
                      " a stream can take");
  // Before it runs, a driver may answer less than it holds once running.
  if (!latency_read_running_) output = std::max(output, known_latency_);
  output_latency_ = output;
  feed_->clock().set_latency(output);
}

bool AudioStream::wants_latency_read() const {
  return running_ && !latency_read_running_ && feed_->clock().switches() >= kSwitchesBeforeLatency;
}

void AudioStream::read_latency_once_running() {
  latency_read_running_ = true;
  refresh_latency();
}

uint64_t AudioStream::queued_frames() const {
  // The ring first: a frame leaves it only after the clock counted it.
  uint64_t in_ring = feed_->queued();
  return in_ring + (running_ ? feed_->clock().unheard_at(protocol::cycle_stamp()) : 0);
}

void AudioStream::start() {
  if (playing_out_) {
    playing_out_ = false;
    feed_->hold(false);
    return;
  }
  if (running_) return;
  feed_->clock().restart(output_latency_);
  feed_->drop_dry();
  latency_read_running_ = false;
  feed_->begin_start(__builtin_frame_address(0));
  asio::Error e = driver_->start();
  feed_->end_start();
  driver_.check(e, "start");
  // Only now: a switch before start() returned (from inside it, or a
  // callback while stopped that crossed it) may never be played.
  feed_->set_running(true);
  running_ = true;
}

void AudioStream::stop() {
  if (!running_ || playing_out_) return;
  playing_out_ = true;
  feed_->hold(true);
}

void AudioStream::stop_now() {
  if (!running_) return;
  running_ = false;
  playing_out_ = false;
  // Its switches from now on, also those after the stop, take nothing.
  feed_->set_running(false);
  asio::Error e = driver_->stop();
  feed_->hold(false);
  driver_.check(e, "stop");
}

}  // namespace asioserv
