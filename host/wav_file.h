// WAV files as the host reads them (decoded to 64-bit float frames, block by
// block) and writes them (generated signals for tests and the demo).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace twhost {

// Any WAV file the host cannot play, with the reason a person can act on.
class WavError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the output takes: a file outside it is refused before anything plays.
constexpr uint32_t kMaxChannels = 256;
constexpr uint32_t kMinRate = 1000, kMaxRate = 20000000;

enum class SampleEncoding { integer, floating };

struct WavFormat {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t channel_mask = 0;  // speakers of the frame's samples, in ascending bit order
  SampleEncoding encoding = SampleEncoding::integer;
  uint32_t bits = 0;  // container bits per sample: 16, 24, 32 or 64
  uint32_t block_align() const { return channels * (bits / 8); }
  std::string describe() const;
};

// The speakers a file means when it names none: by channel count.
uint32_t default_speaker_mask(uint32_t channels);

// mask 0: the default for the channel count.
WavFormat wav_format(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t mask = 0,
                     SampleEncoding encoding = SampleEncoding::integer);

// Where the bytes of a file come from: a file on disk, or memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fewer than n bytes only at the end.
  virtual size_t read(void* buffer, size_t n) = 0;
  virtual bool seek(uint64_t position) = 0;
  virtual uint64_t size() const = 0;
  virtual uint64_t position() const = 0;
};

std::unique_ptr<ByteSource> open_file_source(std::FILE* file);  // takes ownership of the file
std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes);

class WavReader {
 public:
  // Reads the header up to the data; throws WavError for anything it cannot play.
  explicit WavReader(std::unique_ptr<ByteSource> source);
  const WavFormat& format() const { return format_; }
  uint64_t frames() const { return frames_; }
  // Set when the data chunk claimed more than the file holds.
  const std::string& warning() const { return warning_; }
  // The warning, for whoever reports it: it is then not reported again.
  std::string take_warning() { return std::exchange(warning_, std::string()); }
  // Decodes up to n frames into out (n * channels doubles); answers the count.
  size_t read(double* out, size_t n);
  // Back to the first frame.
  void rewind();

 private:
  void read_format(const uint8_t* fmt, uint32_t size);
  std::unique_ptr<ByteSource> source_;
  WavFormat format_;
  uint64_t data_offset_ = 0;
  uint64_t frames_ = 0;
  uint64_t frames_read_ = 0;
  std::string warning_;
  std::vector<uint8_t> raw_;
};

// A WAV file of the given format; integer samples are x * 2^(bits-1), rounded
// and clamped. Plain PCM/float tags, extensible when the mask is not the default
// or there are more than two channels.
std::vector<uint8_t> encode_wav(const WavFormat& format, const std::vector<double>& samples);

}  // namespace twhost
