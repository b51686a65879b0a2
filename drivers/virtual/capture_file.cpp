// Capture file layout and reader.
#include "drivers/virtual/capture_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "drivers/virtual/sample_types.h"

namespace vasio {
namespace {

// Builds the bytes of a capture's header and turns a finished or still growing capture back into
// samples. capture_header lays the chunks out in a fixed order, and the offset and size helpers
// follow that order so that both size fields can be filled in later. In the other direction
// parse_capture walks the chunks into a Capture, whose offsets and frame width channel_bytes uses
// to pull one channel out of the interleaved frames. The integer and double readers both go
// through decode_channel, which undoes the byte order before their own conversion.
constexpr size_t kFmtBytes = 16;

// Low byte first, as RIFF wants. Bits above the low 16 are dropped silently, so capture_header
// checks its channel count and frame width beforehand.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

void put_id(std::vector<uint8_t>& out, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

uint32_t get_u16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
uint32_t get_u32(const uint8_t* p) {
  return get_u16(p) | (get_u16(p + 2) << 16);
}

// An id is four letters plus the literal's terminator, which is not compared. Four bytes must be
// readable at p.
bool is_id(const uint8_t* p, const char (&id)[5]) {
  return std::memcmp(p, id, 4) == 0;
}

// A container width of 0 marks a type code the table does not know. Messages count channels from
// 1, the code from 0.
SampleTraits known_traits(int32_t type, size_t channel) {
  SampleTraits traits = sample_traits(type);
  if (!traits.container_bytes) {
    throw capture_error("channel " + std::to_string(channel + 1) + " has unknown sample type " + std::to_string(type));
  }
  return traits;
}

}  // namespace

std::vector<uint8_t> capture_header(const std::vector<int32_t>& sample_types, uint32_t rate, uint32_t buffer_frames) {
  if (sample_types.empty() || sample_types.size() > 0xFFFF) throw capture_error("a capture needs 1 to 65535 channels");
  uint32_t block_align = 0;
  for (size_t c = 0; c < sample_types.size(); ++c) block_align += known_traits(sample_types[c], c).container_bytes;
  // The block align field has only 16 bits; a wider frame would be stored wrapped and no longer
  // match the lpvt sum.
  if (block_align > 0xFFFF) throw capture_error("a capture frame must fit in 65535 bytes");
  SampleTraits first = sample_traits(sample_types[0]);

  std::vector<uint8_t> out;
  put_id(out, "RIFF");
  put_u32(out, 0);
  put_id(out, "WAVE");
  put_id(out, "fmt ");
  put_u32(out, kFmtBytes);
  // Tag 3 is IEEE float, 1 is PCM. Only the first channel is described here; with mixed types the
  // lpvt chunk is what tells the channels apart.
  put_u16(out, first.is_float ? 3 : 1);
  put_u16(out, static_cast<uint32_t>(sample_types.size()));
  put_u32(out, rate);
  put_u32(out, rate * block_align);
  put_u16(out, block_align);
  put_u16(out, static_cast<uint32_t>(first.container_bytes * 8));
  put_id(out, "lpvt");
  put_u32(out, static_cast<uint32_t>(4 * sample_types.size()));
  for (int32_t type : sample_types) put_u32(out, static_cast<uint32_t>(type));
  put_id(out, "lpbf");
  put_u32(out, 4);
  put_u32(out, buffer_frames);
  put_id(out, "data");
  put_u32(out, 0);
  return out;
}

size_t capture_data_size_offset(size_t channels) {
  // RIFF header, fmt, lpvt, lpbf, then the data id. Two channels give 12 + 24 + 16 + 12 + 4 = 68.
  // This must change together with capture_header, or the sizes get written over other bytes.
  return 12 + 8 + kFmtBytes + 8 + 4 * channels + 12 + 4;
}

CaptureSizes capture_sizes(size_t channels, uint64_t data_bytes) {
  // The RIFF size leaves out the file's first 8 bytes. Two channels with 1000 data bytes give 68 +
  // 4 - 8 + 1000 = 1064.
  uint64_t riff = capture_data_size_offset(channels) + 4 - 8 + data_bytes;
  if (riff > 0xFFFFFFFFu) return {0xFFFFFFFFu, 0};
  return {static_cast<uint32_t>(riff), static_cast<uint32_t>(data_bytes)};
}

Capture parse_capture(const uint8_t* bytes, size_t size) {
  if (size < 12 || !is_id(bytes, "RIFF") || !is_id(bytes + 8, "WAVE")) throw capture_error("not a RIFF/WAVE file");
  Capture capture;
  bool have_fmt = false;
  uint32_t channels = 0, block_align = 0;
  size_t pos = 12;
  while (true) {
    // pos never exceeds size here, so the unsigned subtraction cannot wrap: the length check above
    // the loop and the check at its end see to that.
    if (size - pos < 8) throw capture_error("no data chunk");
    const uint8_t* chunk = bytes + pos;
    uint64_t length = get_u32(chunk + 4);
    size_t body = pos + 8;
    if (is_id(chunk, "data")) {
      if (!have_fmt) throw capture_error("data chunk before the fmt chunk");
      // Also catches a second lpvt chunk, which would have appended its types to the first one's.
      if (capture.sample_types.size() != channels) throw capture_error("no lpvt chunk with the channels' sample types");
      // A size of 0 or one past the end means the rest of the file, so a capture whose size field
      // is not final still reads.
      if (length == 0 || length > size - body) length = size - body;
      // Drops a frame cut off at the end: 20 bytes with a block align of 6 leave 18. The fmt
      // branch has ruled out a block align of 0.
      length -= length % block_align;
      capture.data.assign(bytes + body, bytes + body + length);
      return capture;
    }
    // Unlike data, other chunks must be whole, since their fields are read below without further
    // bounds checks.
    if (length > size - body) throw capture_error("chunk runs past the end of the file");
    if (is_id(chunk, "fmt ")) {
      if (have_fmt) throw capture_error("more than one fmt chunk");
      if (length < kFmtBytes) throw capture_error("fmt chunk too short");
      capture.format_tag = static_cast<uint16_t>(get_u16(chunk + 8));
      channels = get_u16(chunk + 10);
      capture.rate = get_u32(chunk + 12);
      block_align = get_u16(chunk + 20);
      capture.bits_per_sample = static_cast<uint16_t>(get_u16(chunk + 22));
      if (channels == 0 || block_align == 0) throw capture_error("fmt chunk with no channels");
      have_fmt = true;
    } else if (is_id(chunk, "lpvt")) {
      if (!have_fmt) throw capture_error("lpvt chunk before the fmt chunk");
      if (length != 4ull * channels) {
        throw capture_error("lpvt chunk lists " + std::to_string(length / 4) + " sample types for " +
                            std::to_string(channels) + " channels");
      }
      // Running sum of container widths: channels of 3 and 4 bytes get offsets 0 and 3, and the
      // sum 7 must equal the block align.
      size_t offset = 0;
      for (uint32_t c = 0; c < channels; ++c) {
        auto type = static_cast<int32_t>(get_u32(chunk + 8 + size_t{4} * c));
        capture.sample_types.push_back(type);
        capture.channel_offsets.push_back(offset);
        offset += known_traits(type, c).container_bytes;
      }
      if (offset != block_align) {
        throw capture_error("block align " + std::to_string(block_align) + " does not match the sample types (" +
                            std::to_string(offset) + " bytes)");
      }
      capture.frame_bytes = offset;
    } else if (is_id(chunk, "lpbf") && length >= 4) {
      capture.buffer_frames = get_u32(chunk + 8);
    }
    // RIFF pads a chunk of odd length with one byte that its length does not count.
    pos = body + length + (length & 1);
    if (pos > size) throw capture_error("no data chunk");
  }
}

Capture read_capture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw capture_error("cannot open " + path.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw capture_error("cannot read " + path.string());
  return parse_capture(bytes.data(), bytes.size());
}

std::vector<uint8_t> channel_bytes(const Capture& capture, size_t channel) {
  if (channel >= capture.channels()) throw capture_error("no channel " + std::to_string(channel + 1));
  size_t width = sample_traits(capture.sample_types[channel]).container_bytes;
  std::vector<uint8_t> out;
  out.reserve(capture.frames() * width);
  for (size_t f = 0; f < capture.frames(); ++f) {
    // With 7-byte frames and a channel at offset 3, frame 2 of that channel starts at byte 2 * 7 +
    // 3 = 17.
    const uint8_t* p = capture.data.data() + f * capture.frame_bytes + capture.channel_offsets[channel];
    out.insert(out.end(), p, p + width);
  }
  return out;
}

namespace {

// The container's bytes as an unsigned number, most significant first.
uint64_t container_value(const uint8_t* p, const SampleTraits& traits) {
  uint64_t v = 0;
  for (int i = 0; i < traits.container_bytes; ++i) {
    // Little-endian containers are read from the last byte back: 01 02 03 becomes 0x030201.
    int index = traits.big_endian ? i : traits.container_bytes - 1 - i;
    v = (v << 8) | p[index];
  }
  return v;
}

template <typename T, typename Decode>
std::vector<T> decode_channel(const Capture& capture, size_t channel, Decode decode) {
  // Comes first because it rejects a channel out of range, before sample_types is indexed with it.
  std::vector<uint8_t> raw = channel_bytes(capture, channel);
  SampleTraits traits = sample_traits(capture.sample_types[channel]);
  if (traits.dsd) throw capture_error("channel " + std::to_string(channel + 1) + " holds DSD, not PCM");
  std::vector<T> out;
  out.reserve(capture.frames());
  for (size_t i = 0; i < raw.size(); i += traits.container_bytes)
    out.push_back(decode(container_value(&raw[i], traits), traits));
  return out;
}

// Flipping the sign bit and subtracting it again carries it upwards: for 24 bits, 0xFFFFFF becomes
// 0x7FFFFF, and less 0x800000 that is -1. No bits may be set above the given width.
int64_t sign_extend(uint64_t v, int bits) {
  uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

}  // namespace

std::vector<int64_t> channel_integers(const Capture& capture, size_t channel) {
  // A channel out of range passes this test on purpose, so that channel_bytes reports it.
  if (channel < capture.channels() && sample_traits(capture.sample_types[channel]).is_float) {
    throw capture_error("channel " + std::to_string(channel + 1) + " holds floating-point samples");
  }
  return decode_channel<int64_t>(capture, channel, [](uint64_t v, const SampleTraits& traits) {
    return sign_extend(v, traits.container_bytes * 8);
  });
}

std::vector<double> channel_doubles(const Capture& capture, size_t channel) {
  return decode_channel<double>(capture, channel, [](uint64_t v, const SampleTraits& traits) -> double {
    if (traits.is_float && traits.container_bytes == 4) {
      float f;
      // The value already has the host's number order, so copying its bits gives the float without
      // breaking aliasing rules.
      auto u = static_cast<uint32_t>(v);
      std::memcpy(&f, &u, 4);
      return f;
    }
    if (traits.is_float) {
      double d;
      std::memcpy(&d, &v, 8);
      return d;
    }
    // The sign comes from the container but the scale from the value bits: 24 value bits in a
    // 32-bit container turn 4194304 into 4194304 / 8388608 = 0.5.
    return static_cast<double>(sign_extend(v, traits.container_bytes * 8)) /
           static_cast<double>(uint64_t{1} << (traits.value_bits - 1));
  });
}

}  // namespace vasio
