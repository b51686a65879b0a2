// Which driver channel plays which sample of the host's frames, the
// rearrangement for routings the worker cannot scatter by itself, and the
// arithmetic of buffer lengths and volume.
#pragma once
#include <cstddef>
#include <cstdint>

#include "corekit/array.h"
#include "corekit/audio_chunk.h"
#include "output/buffered_output.h"
#include "tunewright/output.h"

namespace lowpath::output {

struct StreamRouting {
  // Per outgoing sample: the driver channel that plays it.
  corekit::array<uint32_t> device_channels;
  // Per outgoing sample: the host sample it is taken from; empty when the
  // host's frames go out unchanged.
  corekit::array<uint32_t> routing;
  // False when some speaker of the stream has no driver channel.
  bool all_mapped = true;
};

// Throws "Unsupported channel layout" when no speaker has a driver channel, or
// when the mask names more speakers than a frame has samples; "Invalid
// parameters" for a Center-only mask on more than one channel. plain_driver:
// the map is a plain driver's default one, whose side outputs play a side
// speaker only beside its surround counterpart.
StreamRouting route_stream(const corekit::array<uint32_t>& channel_map, const StreamSpec& spec,
                           bool plain_driver = false);

// rate × seconds rounded half away from zero, its low 32 bits.
uint32_t stream_buffer_frames(uint32_t sample_rate, double seconds);

// The linear gain for a volume in decibels; silence at -100 dB and below.
float volume_gain(double decibels);

// Outgoing sample j of frame i is block sample routing[j] of frame i.
void rearrange(const AudioChunk& block, const corekit::array<uint32_t>& routing, corekit::AlignedAudioChunk& target);

}  // namespace lowpath::output
