#include "asioserv/audio_stream.h"

#include <cstring>

#include "asioserv/sample_convert.h"

namespace asioserv {

namespace {

std::atomic<AudioStream*> current_stream{nullptr};

void on_buffer_switch(long index, asio::Bool) {
  if (AudioStream* s = current_stream.load(std::memory_order_acquire)) s->fill(index);
}

asio::Time* on_buffer_switch_time_info(asio::Time* params, long index, asio::Bool) {
  on_buffer_switch(index, 0);
  return params;
}

void on_sample_rate_changed(asio::SampleRate) {}

bool answers(long selector) {
  switch (selector) {
    case asio::kAsioEngineVersion:
    case asio::kAsioResetRequest:
    case asio::kAsioBufferSizeChange:
    case asio::kAsioResyncRequest:
    case asio::kAsioLatenciesChanged:
    case asio::kAsioSupportsTimeInfo:
      return true;
    default:
      return false;
  }
}

long on_message(long selector, long value, void*, double*) {
  switch (selector) {
    case asio::kAsioSelectorSupported:
      return answers(value) ? 1 : 0;
    case asio::kAsioEngineVersion:
      return 2;
    case asio::kAsioResetRequest:
    case asio::kAsioBufferSizeChange: {
      // Never rebuilt here: this may run inside the driver's callback.
      CallbackShared& shared = callback_shared();
      int wanted = selector == asio::kAsioResetRequest ? CallbackShared::driver : CallbackShared::buffers;
      int seen = shared.rebuild.load();
      while (seen < wanted && !shared.rebuild.compare_exchange_weak(seen, wanted)) {
      }
      PostMessageW(shared.window, reset_message, 0, 0);
      return 1;
    }
    default:
      return answers(selector) ? 1 : 0;
  }
}

asio::Callbacks callbacks = {on_buffer_switch, on_sample_rate_changed, on_message, on_buffer_switch_time_info};

}  // namespace

CallbackShared& callback_shared() {
  static CallbackShared shared;
  return shared;
}

AudioStream::AudioStream(LoadedDriver& driver, double rate, const std::vector<long>& channels,
                         std::shared_ptr<FrameRing> ring, bool count_underruns)
    : driver_(driver), ring_(std::move(ring)), count_underruns_(count_underruns) {
  asio::SampleRate current = 0;
  if (driver->getSampleRate(&current) != asio::ASE_OK || current != rate)
    check(driver.get(), driver->setSampleRate(rate), "setSampleRate");
  long min = 0, max = 0, preferred = 0, granularity = 0;
  check(driver.get(), driver->getBufferSize(&min, &max, &preferred, &granularity), "getBufferSize");
  if (preferred <= 0) throw WorkerError("The ASIO driver reports a buffer size of " + std::to_string(preferred));
  buffer_frames_ = preferred;
  for (long c : channels) {
    asio::BufferInfo info{};
    info.isInput = 0;
    info.channelNum = c;
    buffers_.push_back(info);
    long type = driver.output_info(c).type;
    types_.push_back(type);
    sample_bytes_.push_back(sample_format(type).bytes);
  }
  current_stream.store(this, std::memory_order_release);
  asio::Error e =
      driver->createBuffers(buffers_.data(), static_cast<long>(buffers_.size()), buffer_frames_, &callbacks);
  if (e != asio::ASE_OK) {
    current_stream.store(nullptr);
    check(driver.get(), e, "createBuffers");
  }
  // Silence in both halves, so a start before the first switch plays nothing stale.
  for (size_t j = 0; j < buffers_.size(); ++j)
    for (void* half : buffers_[j].buffers)
      if (half) std::memset(half, 0, static_cast<size_t>(buffer_frames_) * static_cast<size_t>(sample_bytes_[j]));
  output_ready_ = driver->outputReady() == asio::ASE_OK;
}

AudioStream::~AudioStream() {
  if (playing_) driver_->stop();
  current_stream.store(nullptr, std::memory_order_release);
  driver_->disposeBuffers();
}

void AudioStream::start() {
  if (playing_) return;
  check(driver_.get(), driver_->start(), "start");
  playing_ = true;
}

void AudioStream::stop() {
  if (!playing_) return;
  playing_ = false;
  check(driver_.get(), driver_->stop(), "stop");
}

void AudioStream::fill(long index) {
  if (index != 0 && index != 1) return;
  size_t frames = static_cast<size_t>(buffer_frames_);
  FrameRing::Runs runs = ring_->readable(frames);
  size_t got = runs.first_frames + runs.second_frames;
  size_t stride = ring_->channels();
  double gain = callback_shared().gain.load(std::memory_order_relaxed);
  for (size_t j = 0; j < buffers_.size(); ++j) {
    auto* dest = static_cast<uint8_t*>(buffers_[j].buffers[index]);
    if (!dest) continue;
    size_t bytes = static_cast<size_t>(sample_bytes_[j]);
    convert_samples(runs.first + j, stride, runs.first_frames, gain, types_[j], dest);
    convert_samples(runs.second + j, stride, runs.second_frames, gain, types_[j], dest + runs.first_frames * bytes);
    std::memset(dest + got * bytes, 0, (frames - got) * bytes);
  }
  ring_->consume(got);
  if (got < frames && count_underruns_) callback_shared().underruns.fetch_add(1, std::memory_order_relaxed);
  if (output_ready_) driver_->outputReady();
}

}  // namespace asioserv
