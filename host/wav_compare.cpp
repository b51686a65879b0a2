// Sample-for-sample comparison of a capture with its input.
#include "wav_compare.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace twhost {

namespace {

// Decodes WAV files into memory and checks that a capture reproduces its input. The comparison
// settles the channel map and sample rate, aligns both on their first sounding frame, checks the
// length and then compares every sample. The first failed check returns with its reason in
// message; match is set only after all have passed.
bool frame_silent(const DecodedWav& w, uint64_t frame) {
  for (uint32_t c = 0; c < w.format.channels; ++c)
    if (w.at(frame, c) != 0) return false;
  return true;
}

uint64_t first_sound(const DecodedWav& w) {
  uint64_t f = 0;
  while (f < w.frames && frame_silent(w, f)) ++f;
  // For wholly silent audio this is the frame count, one past the last frame.
  return f;
}

std::string number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

}  // namespace

DecodedWav decode_all(WavReader& reader) {
  DecodedWav out;
  out.format = reader.format();
  out.frames = reader.frames();
  out.samples.resize(out.frames * out.format.channels);
  reader.rewind();
  size_t got = reader.read(out.samples.data(), out.frames);
  // The reader may deliver fewer frames than announced, so the count and samples shrink to what
  // was read.
  out.frames = got;
  out.samples.resize(got * out.format.channels);
  return out;
}

DecodedWav decode_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  try {
    WavReader reader(open_file_source(f));
    // Decoding stays inside the try so that a WavError raised while reading samples also gets the
    // path.
    return decode_all(reader);
  } catch (const WavError& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

CompareResult compare_capture(const DecodedWav& input, const DecodedWav& whole, const CaptureExpectation& expect) {
  DecodedWav sounding;
  if (expect.skip_silent_frames) {
    sounding.format = whole.format;
    for (uint64_t f = 0; f < whole.frames; ++f)
      if (!frame_silent(whole, f)) {
        // Samples are interleaved, so a frame is one run of channel values and is copied whole.
        const double* frame = &whole.samples[f * whole.format.channels];
        sounding.samples.insert(sounding.samples.end(), frame, frame + whole.format.channels);
        ++sounding.frames;
      }
  }
  const DecodedWav& capture = expect.skip_silent_frames ? sounding : whole;
  CompareResult r;
  std::vector<int> source = expect.source_channel;
  if (source.empty())
    for (uint32_t c = 0; c < capture.format.channels; ++c) source.push_back(c < input.format.channels ? int(c) : -1);
  if (source.size() != capture.format.channels) {
    r.message = "the capture has " + std::to_string(capture.format.channels) + " channels, expected " +
                std::to_string(source.size());
    return r;
  }
  if (capture.format.sample_rate != input.format.sample_rate) {
    r.message = "the capture runs at " + std::to_string(capture.format.sample_rate) + " Hz, the input at " +
                std::to_string(input.format.sample_rate) + " Hz";
    return r;
  }
  // Align on the first sound: the driver may have played silence before the input began.
  uint64_t lead_in = first_sound(input), lead_cap = first_sound(capture);
  // A wholly silent capture has lead_cap equal to its frame count and passes on to the sample
  // comparison.
  if (lead_cap < lead_in && lead_cap < capture.frames) {
    r.message = "the capture sounds " + std::to_string(lead_in - lead_cap) + " frames before the input";
    return r;
  }
  // Input sounding at frame 100 and capture at 580 give offset 480. The check above keeps this
  // unsigned subtraction from wrapping.
  r.offset = lead_cap >= capture.frames ? 0 : lead_cap - lead_in;
  // With offset 480, an input of 600 frames needs 1080; a capture of 1000 is reported as holding
  // 520.
  if (capture.frames < r.offset + input.frames) {
    r.message = "the capture holds " + std::to_string(capture.frames - std::min(capture.frames, r.offset)) +
                " frames after its lead-in, the input " + std::to_string(input.frames);
    return r;
  }
  for (uint64_t f = 0; f < capture.frames; ++f) {
    bool inside = f >= r.offset && f < r.offset + input.frames;
    for (uint32_t c = 0; c < capture.format.channels; ++c) {
      // Frames before and after the input, and channels mapped to -1, are expected to be 0, so
      // stray sound there fails too. Gain scales the input, not the capture, and tolerance is an
      // absolute difference.
      double want = inside && source[c] >= 0 ? input.at(f - r.offset, source[c]) * expect.gain : 0;
      double got = capture.at(f, c);
      if (std::fabs(got - want) > expect.tolerance) {
        r.message = "the capture differs at frame " + std::to_string(f) + " channel " + std::to_string(c) +
                    ": expected " + number(want) + ", got " + number(got);
        return r;
      }
    }
  }
  r.match = true;
  r.frames = input.frames;
  r.message = "the capture matches the input sample for sample: " + std::to_string(input.frames) + " frames on " +
              std::to_string(capture.format.channels) + " channels";
  return r;
}

}  // namespace twhost
