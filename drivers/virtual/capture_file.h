// The capture file of the virtual driver: a RIFF/WAVE file whose frames hold
// each driver channel's samples in that channel's own container bytes, with an
// `lpvt` chunk listing the channels' sample type codes. The layout (written by
// the driver) and the reader (used by tests and tools); portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vasio {

class capture_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Header up to and including the data chunk's size field, with both sizes 0,
// and an `lpbf` chunk with the frames of each of the host's buffer halves.
// Throws capture_error for an unknown type code or an empty channel list.
std::vector<uint8_t> capture_header(const std::vector<int32_t>& sample_types, uint32_t rate,
                                    uint32_t buffer_frames = 0);

struct CaptureSizes {
  uint32_t riff_size;
  uint32_t data_size;
};
constexpr size_t kRiffSizeOffset = 4;
// Where the data chunk's size field sits in a header for this many channels.
size_t capture_data_size_offset(size_t channels);
// Size fields for this much data. Beyond what 32 bits hold the data size is 0,
// which readers take as "to the end of the file", rather than a wrapped value
// that would cut the capture short.
CaptureSizes capture_sizes(size_t channels, uint64_t data_bytes);

struct Capture {
  uint32_t rate = 0;
  uint16_t format_tag = 0;
  uint16_t bits_per_sample = 0;
  std::vector<int32_t> sample_types;    // one per channel
  std::vector<size_t> channel_offsets;  // byte offset of each channel within a frame
  size_t frame_bytes = 0;
  uint32_t buffer_frames = 0;  // the buffers' size the stream was played with; 0: not recorded
  std::vector<uint8_t> data;   // whole frames only

  size_t channels() const { return sample_types.size(); }
  size_t frames() const { return frame_bytes ? data.size() / frame_bytes : 0; }
};

// Throws capture_error with the reason when the bytes are not a capture.
Capture parse_capture(const uint8_t* bytes, size_t size);
Capture read_capture(const std::filesystem::path& path);

// One channel's container bytes, frame after frame, as the host wrote them.
std::vector<uint8_t> channel_bytes(const Capture& capture, size_t channel);
// Integer types: the container's value (byte order undone, sign-extended from
// the container: an Int32LSB24 sample is the 32-bit integer as written).
std::vector<int64_t> channel_integers(const Capture& capture, size_t channel);
// Float types: the value; integer types: the value over 2^(value bits - 1).
// DSD channels throw capture_error.
std::vector<double> channel_doubles(const Capture& capture, size_t channel);

}  // namespace vasio
