// The one audio chunk that owns its samples, for the player's stand-in and for
// the component alike. The samples start on a 16-byte boundary, which the
// component's conversions rely on. Header-only, so the host needs no more of
// corekit than its include path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "corekit/exceptions.h"
#include "tunewright/output.h"

namespace corekit {

class AlignedAudioChunk : public AudioChunk {
 public:
  AlignedAudioChunk() = default;
  AlignedAudioChunk(const AlignedAudioChunk&) = delete;
  AlignedAudioChunk& operator=(const AlignedAudioChunk&) = delete;
  AlignedAudioChunk(AlignedAudioChunk&&) = delete;
  AlignedAudioChunk& operator=(AlignedAudioChunk&&) = delete;
  virtual ~AlignedAudioChunk() {
    if (data_) ::operator delete(data_, kAlignment);
  }

  const double* data() const override { return data_; }
  double* data_mutable() override { return data_; }
  size_t capacity() const override { return bytes_ / sizeof(double); }
  // Exactly 8 × samples bytes, keeping the leading samples; 0 frees.
  void set_capacity(size_t samples) override {
    if (samples > SIZE_MAX / sizeof(double)) throw exception_overflow();
    size_t bytes = samples * sizeof(double);
    if (bytes == bytes_) return;
    double* block = nullptr;
    if (bytes) {
      block = static_cast<double*>(::operator new(bytes, kAlignment));
      if (data_) std::memcpy(block, data_, bytes < bytes_ ? bytes : bytes_);
    }
    if (data_) ::operator delete(data_, kAlignment);
    data_ = block;
    bytes_ = bytes;
  }
  uint32_t sample_rate() const override { return sample_rate_; }
  void set_sample_rate(uint32_t hz) override { sample_rate_ = hz; }
  uint32_t channels() const override { return channels_; }
  uint32_t channel_mask() const override { return channel_mask_; }
  void set_channels(uint32_t count, uint32_t mask) override {
    channels_ = count;
    channel_mask_ = mask;
  }
  size_t frames() const override { return frames_; }
  void set_frames(size_t frames) override { frames_ = frames; }

 private:
  static constexpr std::align_val_t kAlignment{16};
  double* data_ = nullptr;
  size_t bytes_ = 0;
  uint32_t sample_rate_ = 0;
  uint32_t channels_ = 0;
  uint32_t channel_mask_ = 0;
  size_t frames_ = 0;
};

}  // namespace corekit
