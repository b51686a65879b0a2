// The host's block for the output tests: owns its samples, numbered 0, 1, 2,
// ... so that pieces and rearrangements can be told apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tunewright/output.h"

class HostChunk final : public AudioChunk {
 public:
  HostChunk(uint32_t rate, uint32_t channels, size_t frames, uint32_t mask = 3)
      : rate_(rate), channels_(channels), mask_(mask), frames_(frames), samples_(frames * channels) {
    for (size_t i = 0; i < samples_.size(); ++i) samples_[i] = double(i);
  }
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
  uint32_t rate_, channels_, mask_;
  size_t frames_;
  std::vector<double> samples_;
};
