// Checks a driver's capture against the file that was played into it, sample
// for sample, for the demo and the end-to-end tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "wav_file.h"

namespace twhost {

struct DecodedWav {
  WavFormat format;
  uint64_t frames = 0;
  std::vector<double> samples;  // interleaved
  double at(uint64_t frame, uint32_t channel) const { return samples[frame * format.channels + channel]; }
};
DecodedWav decode_all(WavReader& reader);
DecodedWav decode_file(const std::string& path);  // throws std::runtime_error naming the file

struct CaptureExpectation {
  // For each capture channel: the input channel it plays, or -1 for silence.
  // Empty: capture channel i plays input channel i, the others are silent.
  std::vector<int> source_channel;
  double gain = 1;
  double tolerance = 0;  // absolute, full scale 1.0
  // Drop the capture's silent frames first: an accelerated clock may underrun
  // and play silence between the input's frames. The input must have none.
  bool skip_silent_frames = false;
};

struct CompareResult {
  bool match = false;
  uint64_t frames = 0;  // input frames compared
  uint64_t offset = 0;  // leading silence in the capture before the input began
  std::string message;  // what matched, or the first difference
};

// The capture may begin and end with silence; everything else must be the input.
CompareResult compare_capture(const DecodedWav& input, const DecodedWav& capture, const CaptureExpectation& expect);

}  // namespace twhost
