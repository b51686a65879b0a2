// Channel routing, the rearrangement and the stream arithmetic.
#include "output/stream_routing.h"

#include <bit>
#include <cmath>

#include "catalogue/speakers.h"
#include "corekit/exceptions.h"

namespace lowpath::output {

namespace {
bool has_output(const corekit::array<uint32_t>& channel_map, uint32_t speaker) {
  for (uint32_t s : channel_map)
    if (s == speaker) return true;
  return false;
}

// Side and surround pairs stand in for each other, as Windows lets them: a 5.1
// file may name either pair, a plain device has outputs for one.
uint32_t counterpart(uint32_t speaker) {
  switch (speaker) {
    case catalogue::kSurroundLeft:
      return catalogue::kSideLeft;
    case catalogue::kSurroundRight:
      return catalogue::kSideRight;
    case catalogue::kSideLeft:
      return catalogue::kSurroundLeft;
    case catalogue::kSideRight:
      return catalogue::kSurroundRight;
    default:
      return catalogue::SPEAKER_NONE;
  }
}

// The speaker whose outputs play s: s itself, or for a speaker without outputs
// its counterpart when that has outputs the stream leaves free. On a plain
// driver a side speaker takes its free counterpart's outputs even beside its
// own: a 5.1 file that names its rear pair Side plays where it did before
// such drivers had side outputs, which only 7.1 needs.
uint32_t played_as(const corekit::array<uint32_t>& channel_map, uint32_t mask, uint32_t s, bool plain_driver) {
  uint32_t other = counterpart(s);
  bool other_free = other != catalogue::SPEAKER_NONE && !(mask & (1u << other)) && has_output(channel_map, other);
  bool side = s == catalogue::kSideLeft || s == catalogue::kSideRight;
  if (has_output(channel_map, s) && !(plain_driver && side && other_free)) return s;
  return other_free ? other : s;
}
}  // namespace

StreamRouting route_stream(const corekit::array<uint32_t>& channel_map, const StreamSpec& spec, bool plain_driver) {
  size_t n = channel_map.size();
  bool fallback = false;
  if (spec.channel_mask == (1u << catalogue::kCenter)) {
    if (spec.channels != 1) throw corekit::exception_invalid_params();
    fallback = true;
    for (uint32_t speaker : channel_map)
      if (speaker == catalogue::kCenter) fallback = false;
  }
  // Host sample indices come from the positions of the mask's bits: a mask
  // with more bits than the frame has samples would read beyond the frame.
  if (static_cast<uint32_t>(std::popcount(spec.channel_mask)) > spec.channels)
    throw tunewright_io::exception_io_data("Unsupported channel layout");

  StreamRouting r;
  // Each driver channel plays one speaker, so no more than n samples go out.
  r.device_channels.resize(n);
  r.routing.resize(n);
  size_t out = 0;
  uint32_t in = 0;
  for (uint32_t s = 0; s < 32; ++s) {
    if (!(spec.channel_mask & (1u << s))) continue;
    uint32_t target = played_as(channel_map, spec.channel_mask, s, plain_driver);
    bool found = false;
    for (size_t d = 0; d < n; ++d) {
      uint32_t speaker = channel_map[d];
      bool match = fallback ? (speaker == catalogue::kLeft || speaker == catalogue::kRight) : speaker == target;
      if (!match) continue;
      r.routing[out] = in;
      r.device_channels[out] = static_cast<uint32_t>(d);
      ++out;
      found = true;
    }
    if (!found) r.all_mapped = false;
    ++in;
  }
  if (out == 0) throw tunewright_io::exception_io_data("Unsupported channel layout");
  r.device_channels.resize(out);
  r.routing.resize(out);
  bool identity = out == spec.channels;
  for (size_t i = 0; identity && i < out; ++i) identity = r.routing[i] == i;
  if (identity) r.routing.clear();
  return r;
}

uint32_t stream_buffer_frames(uint32_t sample_rate, double seconds) {
  double frames = std::round(static_cast<double>(sample_rate) * seconds);
  if (!std::isfinite(frames)) return 0;
  // The low 32 bits without an out-of-range conversion.
  double low = std::fmod(frames, 4294967296.0);
  if (low < 0) low += 4294967296.0;
  return static_cast<uint32_t>(low);
}

float volume_gain(double decibels) {
  if (!(decibels > -100)) return 0.0f;
  return static_cast<float>(std::pow(10.0, decibels * 0.05));
}

void rearrange(const AudioChunk& block, const corekit::array<uint32_t>& routing, corekit::AlignedAudioChunk& target) {
  size_t c = block.channels();
  size_t f = block.frames();
  size_t k = routing.size();
  target.set_sample_rate(block.sample_rate());
  target.set_frames(f);
  target.set_channels(static_cast<uint32_t>(k), catalogue::default_channel_mask(static_cast<uint32_t>(k)));
  if (k && f > SIZE_MAX / k) throw corekit::exception_overflow();
  target.set_capacity(k * f);
  const double* from = block.data();
  double* to = target.data_mutable();
  const uint32_t* route = routing.data();
  for (size_t i = 0; i < f; ++i, from += c, to += k)
    for (size_t j = 0; j < k; ++j) to[j] = from[route[j]];
}

}  // namespace lowpath::output
