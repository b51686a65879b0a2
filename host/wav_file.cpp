// WAV decoding into 64-bit float frames and encoding of generated signals.
#include "wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace twhost {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// The tail of the extensible sub-format GUIDs; their first two bytes hold the plain tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters.
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// The top byte is widened to unsigned before the shift, because shifting it as an int could run
// into the sign bit. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Owns the FILE and closes it when destroyed, which is why copying is deleted. The size is
// measured once, at construction.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* f) : file_(f) {
    if (seek_to(0, SEEK_END)) size_ = tell();
    seek_to(0, SEEK_SET);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { std::fclose(file_); }
  size_t read(void* buffer, size_t n) override {
    size_t got = std::fread(buffer, 1, n, file_);
    position_ += got;
    return got;
  }
  // A position past the end is refused and leaves position_ as it was; the end itself is allowed.
  bool seek(uint64_t position) override {
    if (position > size_ || !seek_to(static_cast<int64_t>(position), SEEK_SET)) return false;
    position_ = position;
    return true;
  }
  uint64_t size() const override { return size_; }
  uint64_t position() const override { return position_; }

 private:
  // Offsets are 64-bit because plain fseek takes a long, which on Windows cannot reach past 2 GB.
  bool seek_to(int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file_, offset, whence) == 0;
#else
    return fseeko(file_, offset, whence) == 0;
#endif
  }
  uint64_t tell() {
#ifdef _WIN32
    return static_cast<uint64_t>(_ftelli64(file_));
#else
    return static_cast<uint64_t>(ftello(file_));
#endif
  }
  std::FILE* file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  size_t read(void* buffer, size_t n) override {
    // Both read and seek keep position_ at or below the size, so this subtraction cannot wrap.
    size_t got = std::min<size_t>(n, bytes_.size() - position_);
    if (got) std::memcpy(buffer, bytes_.data() + position_, got);
    position_ += got;
    return got;
  }
  bool seek(uint64_t position) override {
    if (position > bytes_.size()) return false;
    position_ = static_cast<size_t>(position);
    return true;
  }
  uint64_t size() const override { return bytes_.size(); }
  uint64_t position() const override { return position_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

const char* kSupported = "twhost plays 16/24/32-bit integer PCM and 32/64-bit float";

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// A chunk id as text, with anything unprintable shown as '?'.
std::string chunk_name(const uint8_t* id) {
  std::string name = "'";
  for (int i = 0; i < 4; ++i) name += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
  return name + "'";
}

// For parts that must be whole: a short read throws, and what names the part in the message.
void read_exact(ByteSource& s, void* buffer, size_t n, const char* what) {
  if (s.read(buffer, n) != n) throw WavError(std::string("not a whole WAV file: it ends inside the ") + what);
}

}  // namespace

// The table is indexed by channel count, and each entry has as many bits set as there are
// channels: 2 gives 0x3, 6 gives 0x3F. Past the table the lowest bits are used, so 12 gives 0xFFF.
// Counts of 32 and up are handled apart, because shifting a 32-bit value by 32 is undefined.
uint32_t default_speaker_mask(uint32_t channels) {
  static constexpr uint32_t table[] = {0x0, 0x4, 0x3, 0xB, 0x33, 0x3B, 0x3F, 0x70F, 0x63F, 0x1FF, 0x6FF};
  if (channels < std::size(table)) return table[channels];
  return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

// A mask of 0 stands for the default speakers of the channel count.
WavFormat wav_format(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t mask, SampleEncoding encoding) {
  WavFormat f;
  f.sample_rate = rate;
  f.channels = channels;
  f.channel_mask = mask ? mask : default_speaker_mask(channels);
  f.encoding = encoding;
  f.bits = bits;
  return f;
}

std::string WavFormat::describe() const {
  return std::to_string(sample_rate) + " Hz, " + std::to_string(channels) + " channels (mask " + hex(channel_mask) +
         "), " + std::to_string(bits) + "-bit " + (encoding == SampleEncoding::integer ? "integer" : "float");
}

// Ownership of file passes to the source, which closes it; the caller must not.
std::unique_ptr<ByteSource> open_file_source(std::FILE* file) {
  return std::make_unique<FileSource>(file);
}
std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

// Walks the chunks up to the data chunk and returns with the source at its first byte, so read()
// can start at once. The fmt chunk must come first, since the frame count depends on it. Chunks
// after the audio are not looked at.
WavReader::WavReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {
  ByteSource& s = *source_;
  uint8_t riff[12];
  read_exact(s, riff, 12, "RIFF header");
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    throw WavError("not a WAV file (no RIFF/WAVE header)");
  const uint32_t riff_size = le32(riff + 4);
  bool have_format = false;
  for (;;) {
    uint8_t head[8];
    if (s.read(head, 8) != 8)
      throw WavError(have_format ? "the WAV file has no data chunk" : "the WAV file has no fmt chunk");
    const uint32_t size = le32(head + 4);
    // Taken after the 8-byte chunk header, so it can be compared directly with the size the chunk
    // claims.
    const uint64_t left = s.size() - s.position();
    if (std::memcmp(head, "data", 4) == 0) {
      if (!have_format) throw WavError("the WAV data chunk comes before the fmt chunk");
      // Kept for rewind().
      data_offset_ = s.position();
      uint64_t bytes = size;
      if (size == 0 && left > 0) {
        // A recorder fills in both sizes when it stops; with both still 0 the
        // audio runs to the end. Otherwise what follows may be other chunks.
        if (riff_size != 0)
          throw WavError("the WAV data chunk gives its size as 0 while " + std::to_string(left) +
                         " bytes follow it, so where its audio ends is unknown");
        warning_ = "the WAV file was not finished (its sizes are 0); playing the " + std::to_string(left) +
                   " bytes to its end";
        bytes = left;
      } else if (size > left) {
        // Writers that were cut off leave a size past the end; play what is there and say so.
        warning_ = "the WAV data chunk claims " + std::to_string(size) + " bytes but the file holds " +
                   std::to_string(left) + "; playing what is there";
        bytes = left;
      }
      // The division drops an incomplete last frame: 10 bytes at 4 bytes a frame give 2 frames.
      frames_ = bytes / format_.block_align();
      return;
    }
    // Checked before anything is read or allocated for it.
    if (size > left)
      throw WavError("the WAV " + chunk_name(head) + " chunk claims " + std::to_string(size) +
                     " bytes but the file holds " + std::to_string(left) + " after its header");
    // Chunks are padded to an even length and the pad byte is not part of their size, so a chunk
    // of 5 bytes is followed by the next one after 6. The sum is 64-bit and cannot wrap for a size
    // near 4 GB.
    const uint64_t next = s.position() + size + (size & 1);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16) throw WavError("the WAV fmt chunk is too short (" + std::to_string(size) + " bytes)");
      // Only the fields read below; a longer chunk's rest is skipped.
      uint8_t fmt[40] = {};
      read_exact(s, fmt, std::min<size_t>(size, sizeof fmt), "fmt chunk");
      // The claimed size goes along because the buffer is always 40 bytes, and read_format must
      // know whether the extensible fields were really in the file.
      read_format(fmt, size);
      have_format = true;
    }
    // A missing pad byte after the last chunk is only the end of the file.
    if (!s.seek(std::min(next, s.size())))
      throw WavError(have_format ? "the WAV file has no data chunk" : "the WAV file has no fmt chunk");
  }
}

// Fills format_ from the fmt chunk and throws WavError for whatever read() could not decode or the
// output does not take. The constructor passes a buffer of 40 bytes, of which at least the first
// 16 came from the file.
void WavReader::read_format(const uint8_t* fmt, uint32_t size) {
  uint16_t tag = le16(&fmt[0]);
  format_.channels = le16(&fmt[2]);
  format_.sample_rate = le32(&fmt[4]);
  uint32_t block_align = le16(&fmt[12]);
  format_.bits = le16(&fmt[14]);
  format_.channel_mask = 0;
  if (tag == kTagExtensible) {
    if (size < 40) throw WavError("the WAV extensible fmt chunk is too short (" + std::to_string(size) + " bytes)");
    format_.channel_mask = le32(&fmt[20]);
    if (std::memcmp(&fmt[26], kSubFormatTail, sizeof kSubFormatTail) != 0)
      throw WavError(std::string("unsupported WAV sub-format (not PCM or float); ") + kSupported);
    // The sub-format's first two bytes replace the extensible tag, so the checks below treat both
    // kinds of header alike.
    tag = le16(&fmt[24]);
  }
  if (tag == kTagPcm) {
    format_.encoding = SampleEncoding::integer;
    if (format_.bits != 16 && format_.bits != 24 && format_.bits != 32)
      throw WavError("unsupported WAV sample size: " + std::to_string(format_.bits) + "-bit integer; " + kSupported);
  } else if (tag == kTagFloat) {
    format_.encoding = SampleEncoding::floating;
    if (format_.bits != 32 && format_.bits != 64)
      throw WavError("unsupported WAV sample size: " + std::to_string(format_.bits) + "-bit float; " + kSupported);
  } else {
    throw WavError("unsupported WAV encoding (format tag " + hex(tag) + "); " + kSupported);
  }
  if (format_.channels == 0) throw WavError("the WAV file has no channels");
  if (format_.channels > kMaxChannels)
    throw WavError("the WAV file has " + std::to_string(format_.channels) + " channels; the output takes at most " +
                   std::to_string(kMaxChannels));
  if (format_.sample_rate < kMinRate || format_.sample_rate > kMaxRate)
    throw WavError("the WAV file's sample rate of " + std::to_string(format_.sample_rate) +
                   " Hz is outside what the output takes (" + std::to_string(kMinRate) + " to " +
                   std::to_string(kMaxRate) + " Hz)");
  // read() steps through tightly packed samples, so a frame with padding in it would be decoded
  // out of step. For 24-bit stereo the field must say 6, not 8.
  if (block_align != format_.block_align())
    throw WavError("the WAV block size " + std::to_string(block_align) + " does not fit " +
                   std::to_string(format_.channels) + " channels of " + std::to_string(format_.bits) + " bits");
  // No mask means the usual speakers for the count, as for plain PCM.
  if (format_.channel_mask == 0) format_.channel_mask = default_speaker_mask(format_.channels);
}

// The next read() starts again at the first frame.
void WavReader::rewind() {
  source_->seek(data_offset_);
  frames_read_ = 0;
}

// Decodes up to n frames, interleaved, so out needs room for n times the channel count. Returns
// the frames delivered: fewer than n near the end, and 0 once all are read.
size_t WavReader::read(double* out, size_t n) {
  // Limited to the frames left in the data chunk, so that chunks after the audio are not decoded
  // as sound.
  n = static_cast<size_t>(std::min<uint64_t>(n, frames_ - frames_read_));
  const uint32_t align = format_.block_align();
  raw_.resize(n * align);
  size_t got = source_->read(raw_.data(), raw_.size()) / align;
  frames_read_ += got;
  const size_t samples = got * format_.channels;
  const uint8_t* p = raw_.data();
  // Folds sample size and encoding into one number: twice the bits, plus 1 for float. 32-bit
  // integer is thus 64 and 32-bit float 65. read_format lets only the five combinations below
  // through.
  switch (format_.bits * 2 + (format_.encoding == SampleEncoding::floating)) {
    case 32:  // 16-bit integer
      // The divisor is 2 to the 15th, so -32768 becomes exactly -1.0 and 32767 stays just below
      // 1.0.
      for (size_t i = 0; i < samples; ++i, p += 2) out[i] = static_cast<int16_t>(le16(p)) / 32768.0;
      break;
    case 48:  // 24-bit integer: sign from the top byte
      // The three bytes go into the upper 24 bits of a 32-bit integer, so the divisor is the same
      // as for 32-bit samples. The bytes 00 00 40 become 0x40000000, which gives 0.5.
      for (size_t i = 0; i < samples; ++i, p += 3)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                      static_cast<uint32_t>(p[2]) << 24) /
                 2147483648.0;
      break;
    case 64:  // 32-bit integer
      for (size_t i = 0; i < samples; ++i, p += 4) out[i] = static_cast<int32_t>(le32(p)) / 2147483648.0;
      break;
    case 65:  // 32-bit float
      // The bits are copied into a float, not converted. Float samples are not clamped and may lie
      // beyond 1.0.
      for (size_t i = 0; i < samples; ++i, p += 4) {
        uint32_t u = le32(p);
        float f;
        std::memcpy(&f, &u, 4);
        out[i] = f;
      }
      break;
    case 129:  // 64-bit float
      for (size_t i = 0; i < samples; ++i, p += 8) {
        uint64_t u = le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
        std::memcpy(&out[i], &u, 8);
      }
      break;
  }
  return got;
}

// Builds the whole file in memory from interleaved samples, with the same integer scale that
// read() divides by.
std::vector<uint8_t> encode_wav(const WavFormat& format, const std::vector<double>& samples) {
  // The plain header has no field for a speaker mask. It is used only for mono and stereo with the
  // default mask, which read_format puts back when it finds none.
  const bool extensible = format.channels > 2 || format.channel_mask != default_speaker_mask(format.channels);
  const uint32_t bytes = format.bits / 8;
  const uint32_t data_size = static_cast<uint32_t>(samples.size() * bytes);
  const uint32_t fmt_size = extensible ? 40 : 16;
  std::vector<uint8_t> out;
  // Appends the lowest n bytes of v, low byte first: 0x1234 with n = 2 becomes 34 12.
  auto put = [&out](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&out](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i]));
  };
  const uint16_t plain = format.encoding == SampleEncoding::integer ? kTagPcm : kTagFloat;
  tag("RIFF");
  // The RIFF size counts everything after itself: "WAVE", the fmt header and body, the data header
  // and the samples. For 400 bytes of 16-bit stereo that is 4 + 8 + 16 + 8 + 400 = 436.
  put(4 + 8 + fmt_size + 8 + data_size, 4);
  tag("WAVE");
  tag("fmt ");
  put(fmt_size, 4);
  put(extensible ? kTagExtensible : plain, 2);
  put(format.channels, 2);
  put(format.sample_rate, 4);
  put(static_cast<uint64_t>(format.sample_rate) * format.block_align(), 4);
  put(format.block_align(), 2);
  put(format.bits, 2);
  if (extensible) {
    // The extension's length: 2 bytes of valid bits, 4 of mask and 16 of sub-format GUID.
    put(22, 2);
    put(format.bits, 2);
    put(format.channel_mask, 4);
    // The plain tag forms the GUID's first two bytes and kSubFormatTail the other 14, the layout
    // read_format expects.
    put(plain, 2);
    for (uint8_t b : kSubFormatTail) out.push_back(b);
  }
  tag("data");
  put(data_size, 4);
  const double scale = std::ldexp(1.0, static_cast<int>(format.bits) - 1);
  for (double x : samples) {
    if (format.encoding == SampleEncoding::floating) {
      if (format.bits == 32) {
        float f = static_cast<float>(x);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put(u, 4);
      } else {
        uint64_t u;
        std::memcpy(&u, &x, 8);
        put(u, 8);
      }
    } else {
      // Positive full scale has no integer of its own, so at 16 bits 1.0 scales to 32768 and is
      // clamped to 32767, while -1.0 fits as -32768.
      double v = std::clamp(std::nearbyint(x * scale), -scale, scale - 1);
      // The step through int64_t gives negative values their two's complement form, of which put
      // keeps the low bytes: -1 at 24 bits is written as FF FF FF.
      put(static_cast<uint64_t>(static_cast<int64_t>(v)), static_cast<int>(bytes));
    }
  }
  return out;
}

}  // namespace twhost
