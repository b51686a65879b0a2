/*
 * Plays the part of an ASIO driver and its host in memory, so that tests decide when a buffer
 * switch or a driver message happens. Host builds Driver objects from stored profiles, tracks the
 * current one and collects the samples of those destroyed. createBuffers hands out two halves per
 * channel; a switch has the worker fill one, may read it back, and moves on to the other. Host's
 * mutex is taken before Driver's and neither is recursive, so a callback made under one must not
 * come back for it. Sections stands apart and keeps memory blocks by handle value.
 */
#include "fake/fake_driver.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "asioserv/asio_driver.h"
#include "asioserv/sample_convert.h"

namespace fake {

// Types other than the two float ones leave v at 0 and so pass.
bool within_full_scale(long type, const uint8_t* half, long frames) {
  for (long f = 0; f < frames; ++f) {
    double v = 0;
    if (type == asio::Float32LSB) {
      float x;
      std::memcpy(&x, half + 4 * f, 4);
      v = x;
    } else if (type == asio::Float64LSB) {
      std::memcpy(&v, half + 8 * f, 8);
    }
    // The negated range test also rejects NaN, which fails both comparisons.
    if (!(v >= -1.0 && v <= 1.0)) return false;
  }
  return true;
}

// A known clsid has its profile replaced in place and keeps its position in the list. Drivers
// already created hold their own copy and do not change.
void Host::install(const Guid& clsid, Profile profile) {
  for (auto& [id, p] : profiles_) {
    if (id == clsid) {
      p = std::move(profile);
      return;
    }
  }
  profiles_.emplace_back(clsid, std::move(profile));
}

std::vector<asioserv::InstalledDriver> Host::installed_drivers() {
  std::vector<asioserv::InstalledDriver> all;
  for (const auto& [clsid, profile] : profiles_) {
    asioserv::InstalledDriver d;
    d.clsid = clsid;
    d.name.assign(profile.name.begin(), profile.name.end());
    d.utf8_name = profile.name;
    all.push_back(std::move(d));
  }
  return all;
}

std::unique_ptr<asioserv::DriverCalls> Host::create(const asioserv::InstalledDriver& d) {
  for (const auto& [clsid, profile] : profiles_) {
    if (!(clsid == d.clsid)) continue;
    auto driver = std::make_unique<Driver>(*this, profile);
    std::lock_guard<std::mutex> hold(mutex_);
    // The newest driver becomes current even if an older one still lives.
    current_.store(driver.get());
    return driver;
  }
  throw asioserv::WorkerError("The fake has no driver " + asioserv::guid_text(d.clsid));
}

// rate_ reads profile_, not the moved-from parameter; this relies on profile_ being declared
// before rate_ in the class. A stored rate of 0 means none was set yet.
Driver::Driver(Host& host, Profile profile) : host_(host), profile_(std::move(profile)), rate_(profile_.rate) {
  if (profile_.rate_in_new_instance == 1 && host_.stored_rate_ > 0) rate_ = host_.stored_rate_;
}

// Holding the mutex through the switch keeps the driver alive, since ~Driver waits for it. The
// worker's callback must therefore not destroy the driver on this thread.
bool Host::buffer_switch() {
  std::lock_guard<std::mutex> hold(mutex_);
  Driver* d = current_.load();
  return d && d->buffer_switch();
}

long Host::message(long selector, long value) {
  std::lock_guard<std::mutex> hold(mutex_);
  Driver* d = current_.load();
  return d ? d->message(selector, value) : 0;
}

// ~Driver hands its samples over and clears current_ under this same lock, so none is counted
// twice.
std::vector<int32_t> Host::played(size_t channel) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<int32_t> all;
  if (channel < retired_played_.size()) all = retired_played_[channel];
  if (Driver* d = current_.load()) {
    std::vector<int32_t> now = d->played(channel);
    all.insert(all.end(), now.begin(), now.end());
  }
  return all;
}

Driver::~Driver() {
  std::lock_guard<std::mutex> hold(host_.mutex_);
  Driver* self = this;
  // Clears current_ only if it still points here: destroying an old driver after its successor was
  // created leaves the successor current.
  host_.current_.compare_exchange_strong(self, nullptr);
  std::vector<std::vector<int32_t>>& retired = host_.retired_played_;
  // Only grows, as an earlier driver may have had more channels.
  if (retired.size() < played_.size()) retired.resize(played_.size());
  for (size_t k = 0; k < played_.size(); ++k) retired[k].insert(retired[k].end(), played_[k].begin(), played_[k].end());
}

asio::Bool Driver::init(void*) {
  return profile_.fail_init ? 0 : 1;
}

void Driver::getErrorMessage(char text[124]) {
  std::strncpy(text, profile_.fail_init ? "the fake was told to fail" : "", 123);
  text[123] = 0;
}

asio::Error Driver::start() {
  // Set before the switch below, which could otherwise be turned down as not running.
  running_.store(true);
  if (profile_.switch_in_start) buffer_switch();
  return asio::ASE_OK;
}

asio::Error Driver::stop() {
  // Cleared before locking, so a switch waiting for the mutex finds the flag down once it gets in.
  running_.store(false);
  // As a driver waits for its thread: no switch of this start runs on.
  std::lock_guard<std::mutex> hold(mutex_);
  return asio::ASE_OK;
}

asio::Error Driver::getChannels(long* inputs, long* outputs) {
  *inputs = 0;
  *outputs = static_cast<long>(profile_.types.size());
  return asio::ASE_OK;
}

// With latency_once_running and a latency of 100, this tells 0 before start() and 100 after it.
asio::Error Driver::getLatencies(long* input, long* output) {
  if (profile_.throws_once_running && running_.load()) throw std::runtime_error("the fake broke in getLatencies");
  *input = 0;
  *output = profile_.latency_once_running && !running_.load() ? 0 : profile_.latency;
  return asio::ASE_OK;
}

asio::Error Driver::getBufferSize(long* min, long* max, long* preferred, long* granularity) {
  *min = *max = *preferred = profile_.buffer_frames;
  *granularity = 0;
  return asio::ASE_OK;
}

asio::Error Driver::canSampleRate(asio::SampleRate) {
  return profile_.refuses_rate ? asio::ASE_NoClock : asio::ASE_OK;
}

asio::Error Driver::getSampleRate(asio::SampleRate* rate) {
  *rate = rate_;
  return asio::ASE_OK;
}

asio::Error Driver::setSampleRate(asio::SampleRate rate) {
  if (profile_.refuses_rate) return asio::ASE_NoClock;
  // At 48000 in mode 1, asking for 44100 gives ASE_NoClock without buffers. With buffers it stores
  // 44100 for the next Driver, asks for a reset and returns ASE_OK, while rate_ stays 48000.
  // Asking for 48000 again takes the plain path below.
  if (profile_.rate_in_new_instance && rate != rate_) {
    asio::Callbacks* callbacks = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      callbacks = callbacks_;
    }
    if (!callbacks) return asio::ASE_NoClock;
    if (profile_.rate_in_new_instance == 1) host_.stored_rate_ = rate;
    // The mutex is free by now, so a worker that disposes of the buffers from this call does not
    // deadlock.
    callbacks->asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
    return asio::ASE_OK;
  }
  rate_ = rate;
  return asio::ASE_OK;
}

asio::Error Driver::getChannelInfo(asio::ChannelInfo* info) {
  if (info->channel < 0 || info->channel >= static_cast<long>(profile_.types.size())) return asio::ASE_InvalidParameter;
  info->type = profile_.types[static_cast<size_t>(info->channel)];
  std::snprintf(info->name, sizeof(info->name), "Out %ld", info->channel + 1);
  return asio::ASE_OK;
}

asio::Error Driver::createBuffers(asio::BufferInfo* infos, long count, long buffer_size, asio::Callbacks* callbacks) {
  std::lock_guard<std::mutex> hold(mutex_);
  frames_ = buffer_size;
  halves_.assign(static_cast<size_t>(count), {});
  channel_types_.assign(static_cast<size_t>(count), 0);
  // What earlier buffers played stays: a rebuild goes on with the same music.
  if (played_.size() < static_cast<size_t>(count)) played_.resize(static_cast<size_t>(count));
  for (long k = 0; k < count; ++k) {
    // Entry k of the per-channel vectors follows the order of infos, not channelNum. A channelNum
    // out of range makes at() throw.
    long type = profile_.types.at(static_cast<size_t>(infos[k].channelNum));
    auto bytes = static_cast<size_t>(asioserv::sample_format(type).bytes) * static_cast<size_t>(buffer_size);
    std::vector<uint8_t>& h = halves_[static_cast<size_t>(k)];
    h.assign(2 * bytes, 0xA5);  // garbage until the worker fills them
    infos[k].buffers[0] = h.data();
    // With 4-byte samples and 64 frames, the second half starts at byte 256 of 512.
    infos[k].buffers[1] = h.data() + bytes;
    channel_types_[static_cast<size_t>(k)] = type;
  }
  callbacks_ = callbacks;
  half_ = 0;
  return asio::ASE_OK;
}

asio::Error Driver::outputReady() {
  // in_callback_ is raised only by unserialised switches, so the hook never runs while a switch
  // holds mutex_ and may cause a disposeBuffers.
  if (on_output_ready && in_callback_.load() > 0) {
    // Inside the worker's callback, which has not returned before this does.
    in_output_ready_.fetch_add(1);
    on_output_ready();
    in_output_ready_.fetch_sub(1);
  }
  return asio::ASE_OK;
}

asio::Error Driver::disposeBuffers() {
  // Looked at before locking, to record the overlap as it was when the call came in.
  if (in_output_ready_.load() > 0) disposed_under_a_switch_.store(true);
  std::lock_guard<std::mutex> hold(mutex_);
  callbacks_ = nullptr;
  halves_.clear();
  return asio::ASE_OK;
}

// Unserialised, only the choice of half is locked and the callback runs free; otherwise the mutex
// is held until the half has been filled, read back and flipped.
bool Driver::buffer_switch() {
  if (profile_.unserialised) {
    asio::Callbacks* callbacks = nullptr;
    long half = 0;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!callbacks_ || !(running_.load() || profile_.switches_while_stopped)) return false;
      callbacks = callbacks_;
      half = half_;
      // Flipped before the callback, so an overlapping switch gets the other half.
      half_ ^= 1;
    }
    in_callback_.fetch_add(1);
    callbacks->bufferSwitch(half, 1);
    in_callback_.fetch_sub(1);
    return true;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (!callbacks_ || !(running_.load() || profile_.switches_while_stopped)) return false;
  callbacks_->bufferSwitch(half_, 1);
  // Only a running driver plays its halves; stopped, it may still call back.
  if (filled && running_.load()) {
    for (size_t k = 0; k < halves_.size(); ++k)
      filled(channel_types_[k], halves_[k].data() + static_cast<size_t>(half_) * halves_[k].size() / 2, frames_);
  }
  if (profile_.record && running_.load()) {
    for (size_t k = 0; k < halves_.size(); ++k) {
      if (channel_types_[k] != asio::Int32LSB) continue;
      // Both halves share one vector: for 512 bytes, half 1 starts at 1 * 512 / 2 = 256.
      const uint8_t* half = halves_[k].data() + static_cast<size_t>(half_) * halves_[k].size() / 2;
      for (long i = 0; i < frames_; ++i) {
        int32_t v;
        std::memcpy(&v, half + 4 * i, 4);
        played_[k].push_back(v);
      }
    }
  }
  // Flipped last, because the readers above need the half just filled.
  half_ ^= 1;
  return true;
}

// The pointer is copied under the lock and called without it, so the worker may call back into the
// driver. Returns 0 when no buffers exist.
long Driver::message(long selector, long value) {
  asio::Callbacks* callbacks = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    callbacks = callbacks_;
  }
  return callbacks ? callbacks->asioMessage(selector, value, nullptr, nullptr) : 0;
}

std::vector<int32_t> Driver::played(size_t channel) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return channel < played_.size() ? played_[channel] : std::vector<int32_t>();
}

void* Sections::create(uint64_t handle, size_t bytes) {
  std::vector<Line>& block = blocks_[handle];
  // Rounds up to whole lines: 100 bytes take (100 + 63) / 64 = 2 lines.
  block.assign((bytes + sizeof(Line) - 1) / sizeof(Line), Line{});
  sizes_[handle] = bytes;
  return block.data();
}

void* Sections::map(uint64_t handle, size_t bytes) {
  auto found = blocks_.find(handle);
  // Compares with the size asked for in create, not the rounded one, so 101 bytes of a 100-byte
  // section are refused.
  if (found == blocks_.end() || sizes_[handle] < bytes) return nullptr;
  ++views_;
  return found->second.data();
}

void Sections::unmap(void* view) {
  // Null is let through, so undoing a failed map does not upset the count.
  if (view) --views_;
}

void Sections::close(uint64_t handle) {
  // A second close of the same value finds nothing to erase and counts as stray; closed_ records
  // only closes that hit a block.
  if (blocks_.erase(handle) == 0) {
    ++stray_closes_;
    return;
  }
  sizes_.erase(handle);
  closed_.insert(handle);
}

}  // namespace fake
