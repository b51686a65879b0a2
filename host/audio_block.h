// The host's own audio block: it owns its samples, and an output copies them
// at push_block. Portable, so that output tests of the native build use it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tunewright/output.h"

namespace twhost {

class AudioBlock : public AudioChunk {
 public:
  const double* data() const override { return samples_.data(); }
  double* data_mutable() override { return samples_.data(); }
  size_t capacity() const override { return samples_.size(); }
  void set_capacity(size_t n) override { samples_.resize(n); }
  uint32_t sample_rate() const override { return rate_; }
  void set_sample_rate(uint32_t hz) override { rate_ = hz; }
  uint32_t channels() const override { return channels_; }
  uint32_t channel_mask() const override { return mask_; }
  void set_channels(uint32_t count, uint32_t mask) override {
    channels_ = count;
    mask_ = mask;
  }
  size_t frames() const override { return frames_; }
  void set_frames(size_t frames) override { frames_ = frames; }
  const std::vector<double>& samples() const { return samples_; }

 private:
  std::vector<double> samples_;
  uint32_t rate_ = 0, channels_ = 0, mask_ = 0;
  size_t frames_ = 0;
};

}  // namespace twhost
