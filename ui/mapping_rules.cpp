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

bool name_taken(const char* name, const corekit::array<corekit::utf8_string>& taken) {
  for (const corekit::utf8_string& t : taken)
    if (corekit::equal_ascii_nocase(t.c_str(), name)) return true;
  return false;
}

corekit::utf8_string free_mapping_name(const char* driver_name, const corekit::array<corekit::utf8_string>& taken) {
  const corekit::utf8_string base = default_mapping_name(driver_name);
  corekit::utf8_string name = base;
  for (uint64_t n = 2; name_taken(name.c_str(), taken); ++n) {
    name = base;
    name += " (";
    name += corekit::format_uint(n);
    name += ")";
  }
  return name;
}

corekit::utf8_string driver_caption(const AsioDriverInfo& driver) {
  const bool x86 = driver.bitness == DriverBitness::x86, broken = !driver.problem.empty();
  corekit::utf8_string caption = driver.name;
  if (!x86 && !broken) return caption;
  caption += caption.empty() ? "(" : " (";
  if (x86) caption += broken ? "32-bit, " : "32-bit";
  if (broken) caption += "not working";
  caption += ")";
  return caption;
}

corekit::utf8_string driver_problem_line(const AsioDriverInfo& driver) {
  corekit::utf8_string line("\"");
  line += driver.name;
  line += "\" does not work: ";
  line += driver.problem;
  return line;
}

corekit::utf8_string channels_problem_line(const AsioDriverInfo& driver) {
  corekit::utf8_string line("The driver's channels could not be read: ");
  line += driver.problem;
  return line;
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
