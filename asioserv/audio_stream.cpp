#include "asioserv/audio_stream.h"

#include <cstring>

#include "asioserv/sample_convert.h"

namespace asioserv {

namespace {

void output_ready(void* driver) {
  static_cast<asio::Driver*>(driver)->outputReady();
}

}  // namespace

long preferred_buffer_frames(LoadedDriver& driver) {
  long min = 0, max = 0, preferred = 0, granularity = 0;
  driver.check(driver->getBufferSize(&min, &max, &preferred, &granularity), "getBufferSize");
  if (preferred <= 0)
    throw WorkerError("The ASIO driver \"" + driver.name() + "\" reports a buffer size of " +
                      std::to_string(preferred));
  return preferred;
}

AudioStream::AudioStream(LoadedDriver& driver, double rate, const std::vector<long>& channels,
                         std::shared_ptr<FrameRing> ring, bool audio)
    : driver_(driver), rate_(rate) {
  asio::SampleRate current = 0;
  if (driver->getSampleRate(&current) != asio::ASE_OK || current != rate)
    driver.check(driver->setSampleRate(rate), "setSampleRate");
  buffer_frames_ = preferred_buffer_frames(driver);
  std::vector<FeedChannel> outputs;
  for (long c : channels) {
    asio::BufferInfo info{};
    info.isInput = 0;
    info.channelNum = c;
    buffers_.push_back(info);
    FeedChannel out;
    out.type = driver.output_info(c).type;
    out.bytes = sample_format(out.type).bytes;
    outputs.push_back(out);
  }
  driver.check(
      driver->createBuffers(buffers_.data(), static_cast<long>(buffers_.size()), buffer_frames_, &driver_callbacks()),
      "createBuffers");
  for (size_t j = 0; j < buffers_.size(); ++j) {
    for (int h = 0; h < 2; ++h) {
      outputs[j].halves[h] = buffers_[j].buffers[h];
      // Silence in both halves, so a start before the first switch plays nothing stale.
      if (outputs[j].halves[h])
        std::memset(outputs[j].halves[h], 0,
                    static_cast<size_t>(buffer_frames_) * static_cast<size_t>(outputs[j].bytes));
    }
  }
  feed_.emplace(std::move(ring), std::move(outputs), buffer_frames_, audio);
  if (driver->outputReady() == asio::ASE_OK) feed_->set_output_ready(output_ready, driver.get());
  refresh_latency();
  // Drivers may call back as soon as the buffers exist, before any start.
  set_current_feed(&*feed_);
}

AudioStream::~AudioStream() {
  if (playing_) {
    driver_->stop();
    feed_->return_unplayed();
  }
  set_current_feed(nullptr);
  driver_->disposeBuffers();
}

void AudioStream::refresh_latency() {
  long input = 0, output = 0;
  // A driver that cannot tell is taken to hold the half it was given.
  if (driver_->getLatencies(&input, &output) != asio::ASE_OK || output < 0) output = buffer_frames_;
  output_latency_ = output;
  feed_->clock().set_latency(output);
}

uint64_t AudioStream::queued_frames() const {
  // The ring first: a frame leaves it only after the clock counted it.
  uint64_t in_ring = feed_->ring().queued();
  return in_ring + (playing_ ? feed_->clock().unheard() : 0);
}

void AudioStream::start() {
  if (playing_) return;
  feed_->clock().restart(buffer_frames_, output_latency_);
  feed_->take_dry();
  feed_->take_followed_dry();
  feed_->begin_start(__builtin_frame_address(0));
  asio::Error e = driver_->start();
  feed_->end_start();
  driver_.check(e, "start");
  playing_ = true;
}

void AudioStream::stop() {
  if (!playing_) return;
  playing_ = false;
  asio::Error e = driver_->stop();
  feed_->return_unplayed();
  driver_.check(e, "stop");
}

}  // namespace asioserv
