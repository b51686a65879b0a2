// libFuzzer target: the host's WAV reader over any bytes. A file is either
// refused with a WavError or read to its end within the frames it announced;
// nothing may be allocated for sizes the bytes do not hold (the run's malloc
// limit catches that).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  try {
    twhost::WavReader reader(twhost::memory_source(std::move(bytes)));
    const twhost::WavFormat& f = reader.format();
    if (f.channels == 0 || f.channels > twhost::kMaxChannels || f.sample_rate < twhost::kMinRate ||
        f.sample_rate > twhost::kMaxRate)
      std::abort();
    // The frames must lie inside the file.
    if (reader.frames() * f.block_align() > size) std::abort();
    std::vector<double> block(64 * f.channels);
    uint64_t total = 0;
    while (size_t got = reader.read(block.data(), 64)) total += got;
    if (total != reader.frames()) std::abort();
  } catch (const twhost::WavError&) {
  }
  return 0;
}
