// The channel mapping editor's rules that need no window.
#include "ui/mapping_rules.h"

#include "catalogue/speakers.h"
#include "corekit/format.h"

namespace lowpath {

namespace {
constexpr uint32_t kSpeakerCount = 18;
constexpr uint32_t kLeft = 0, kRight = 1, kCenter = 2;
}  // namespace

const char* format_name(uint32_t sample_type) {
  switch (sample_type) {
    case 0:
    case 8:
    case 16:
    case 24:
      return "16-bit";
    case 1:
    case 11:
    case 17:
    case 27:
      return "24-bit";
    case 2:
    case 18:
      return "32-bit";
    case 3:
    case 19:
      return "32-bit float";
    case 4:
    case 20:
      return "64-bit float";
    case 9:
    case 25:
      return "18-bit";
    case 10:
    case 26:
      return "20-bit";
    case 32:
    case 33:
    case 40:
      return "DSD";
    default:
      return "<unknown>";
  }
}

corekit::utf8_string default_mapping_name(const char* driver_name) {
  corekit::utf8_string name(driver_name && *driver_name ? driver_name : "[unknown driver]");
  name += " - my channel mapping";
  return name;
}

corekit::utf8_string channel_caption(const char* channel_name, size_t index) {
  if (channel_name && *channel_name) return corekit::utf8_string(channel_name);
  corekit::utf8_string caption("<channel ");
  caption += corekit::format_uint(index + 1);
  caption += ">";
  return caption;
}

void fit_channel_map(corekit::array<uint32_t>& map, size_t channel_count) {
  if (map.size() == channel_count) return;
  map.resize(channel_count);
  for (size_t k = 0; k < channel_count; ++k) map[k] = SPEAKER_NONE;
}

void first_assignment(const corekit::array<AsioDriverChannel>& channels, corekit::array<uint32_t>& map) {
  bool any_matched = false;
  for (size_t k = 0; k < channels.size() && k < map.size(); ++k) {
    for (uint32_t i = 0; i < kSpeakerCount; ++i) {
      if (corekit::equal_ascii_nocase(speaker_name(i), channels[k].name.c_str())) {
        map[k] = i;
        any_matched = true;
        break;
      }
    }
  }
  if (any_matched) return;
  if (map.size() == 1) {
    map[0] = kCenter;
  } else if (map.size() >= 2) {
    map[0] = kLeft;
    map[1] = kRight;
  }
}

}  // namespace lowpath
