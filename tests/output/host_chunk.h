// The host's block for the output tests, its samples numbered 0, 1, 2, ... so
// that pieces and rearrangements can be told apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corekit/audio_chunk.h"

class HostChunk final : public corekit::AlignedAudioChunk {
 public:
  HostChunk(uint32_t rate, uint32_t channels, size_t frames, uint32_t mask = 3) {
    set_sample_rate(rate);
    set_channels(channels, mask);
    set_capacity(frames * channels);
    set_frames(frames);
    for (size_t i = 0; i < capacity(); ++i) data_mutable()[i] = double(i);
  }
  std::vector<double> samples() const { return std::vector<double>(data(), data() + capacity()); }
};
