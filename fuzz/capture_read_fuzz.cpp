// libFuzzer target: the capture reader over any bytes. A file is either
// refused with a capture_error or read into whole frames of its channels'
// types; every channel then decodes (or says why it cannot), and what was read
// writes and reads back to the same capture.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/virtual/capture_file.h"
#include "drivers/virtual/sample_types.h"

namespace {

void check_channels(const vasio::Capture& c) {
  if (c.channels() == 0 || c.channel_offsets.size() != c.channels() || c.frame_bytes == 0 ||
      c.data.size() % c.frame_bytes != 0)
    std::abort();
  for (size_t k = 0; k < c.channels(); ++k) {
    vasio::SampleTraits traits = vasio::sample_traits(c.sample_types[k]);
    if (c.channel_offsets[k] + static_cast<size_t>(traits.container_bytes) > c.frame_bytes) std::abort();
    if (vasio::channel_bytes(c, k).size() != c.frames() * static_cast<size_t>(traits.container_bytes)) std::abort();
    try {
      if (vasio::channel_doubles(c, k).size() != c.frames()) std::abort();
      if (!traits.is_float && vasio::channel_integers(c, k).size() != c.frames()) std::abort();
    } catch (const vasio::capture_error&) {
      if (!traits.dsd) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vasio::Capture capture;
  try {
    capture = vasio::parse_capture(data, size);
  } catch (const vasio::capture_error&) {
    return 0;
  }
  check_channels(capture);

  std::vector<uint8_t> file = vasio::capture_header(capture.sample_types, capture.rate);
  file.insert(file.end(), capture.data.begin(), capture.data.end());
  vasio::Capture again = vasio::parse_capture(file.data(), file.size());
  if (again.sample_types != capture.sample_types || again.rate != capture.rate || again.data != capture.data)
    std::abort();
  return 0;
}
