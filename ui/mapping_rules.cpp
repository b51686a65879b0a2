// The channel mapping editor's rules that need no window.
#include "ui/mapping_rules.h"

#include <array>
#include <cstring>

#include "catalogue/speakers.h"
#include "corekit/format.h"
#include "drivers/asio/sample_types.h"

namespace lowpath::ui {

namespace {

// "16-bit", "24-bit float", "DSD": the text of a row, made when this is
// compiled so that format_name can hand out constant texts.
struct FormatName {
  // Filled with zeros, which also end the text: the code that writes into it adds no terminator.
  char text[16] = {};
};

// The longest text is four digits and "-bit float", 14 characters and the terminating zero, which
// fits the 16. As this runs during compilation, a longer one would stop the build.
constexpr FormatName format_name_of(const asio::SampleTypeInfo& t) {
  FormatName f;
  size_t n = 0;
  auto put = [&](const char* s) {
    while (*s) f.text[n++] = *s++;
  };
  if (t.dsd) {
    put("DSD");
    return f;
  }
  char digits[4] = {};
  int d = 0;
  // The digits come out last first, 24 as '4' then '2', and the next loop writes them backwards.
  for (int v = t.value_bits; v > 0 && d < 4; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) f.text[n++] = digits[--d];
  put(t.is_float ? "-bit float" : "-bit");
  return f;
}

// Entry i belongs to asio::kSampleTypes[i]; format_name relies on the two having the same order.
constexpr auto kFormatNames = [] {
  std::array<FormatName, asio::kSampleTypeCount> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = format_name_of(asio::kSampleTypes[i]);
  return names;
}();

}  // namespace

// The text lives as long as the program, so callers may keep the pointer. A code that is not in
// the table gives "<unknown>", not null.
const char* format_name(uint32_t sample_type) {
  for (size_t i = 0; i < asio::kSampleTypeCount; ++i)
    if (static_cast<uint32_t>(asio::kSampleTypes[i].code) == sample_type) return kFormatNames[i].text;
  return "<unknown>";
}

corekit::utf8_string default_mapping_name(const char* driver_name) {
  corekit::utf8_string name(driver_name && *driver_name ? driver_name : "[unknown driver]");
  name += " - my channel mapping";
  return name;
}

bool name_taken(const char* name, const corekit::array<corekit::utf8_string>& taken) {
  return taken_name(name, taken) != nullptr;
}

// The first match wins. The pointer leads into taken and holds only while that array is unchanged.
const corekit::utf8_string* taken_name(const char* name, const corekit::array<corekit::utf8_string>& taken) {
  for (const corekit::utf8_string& t : taken)
    if (corekit::equal_ascii_nocase(t.c_str(), name)) return &t;
  return nullptr;
}

bool blank_name(const char* name) {
  // The UTF-8 forms of the white space beyond ASCII: no-break, ideographic,
  // the typographic spaces U+2000 to U+200B, narrow no-break, medium
  // mathematical, and the byte-order mark that shows nothing.
  static const char* const kWide[] = {"\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xEF\xBB\xBF"};
  const char* p = name;
  while (*p) {
    if (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
      ++p;
      continue;
    }
    // Covers E2 80 80 to E2 80 8B; U+2003, for one, is E2 80 83. Reading p[2] stays within the
    // text: p[1] is not the terminator here, and a terminator at p[2] fails the test.
    if (p[0] == '\xE2' && p[1] == '\x80' && static_cast<unsigned char>(p[2]) >= 0x80 &&
        static_cast<unsigned char>(p[2]) <= 0x8B) {
      p += 3;
      continue;
    }
    bool wide = false;
    for (const char* w : kWide) {
      size_t n = std::strlen(w);
      if (std::strncmp(p, w, n) == 0) {
        p += n;
        wide = true;
        break;
      }
    }
    // The first character that shows decides. An empty name never enters the loop and counts as
    // blank.
    if (!wide) return false;
  }
  return true;
}

corekit::utf8_string free_mapping_name(const char* driver_name, const corekit::array<corekit::utf8_string>& taken) {
  const corekit::utf8_string base = default_mapping_name(driver_name);
  corekit::utf8_string name = base;
  for (uint64_t n = 2; name_taken(name.c_str(), taken); ++n) {
    // Built from the base each time, so that the numbers do not pile up as "NAME (2) (3)".
    name = base;
    name += " (";
    name += corekit::format_uint(n);
    name += ")";
  }
  return name;
}

corekit::utf8_string driver_caption(const catalogue::AsioDriverInfo& driver) {
  const bool x86 = driver.bitness == catalogue::DriverBitness::x86, broken = !driver.problem.empty();
  corekit::utf8_string caption = driver.name;
  if (!x86 && !broken) return caption;
  // Both marks share one pair of brackets, as in "NAME (32-bit, not working)"; without a name the
  // leading space goes too.
  caption += caption.empty() ? "(" : " (";
  if (x86) caption += broken ? "32-bit, " : "32-bit";
  if (broken) caption += "not working";
  caption += ")";
  return caption;
}

corekit::utf8_string driver_problem_line(const catalogue::AsioDriverInfo& driver) {
  corekit::utf8_string line("\"");
  line += driver.name;
  line += "\" does not work: ";
  line += driver.problem;
  return line;
}

corekit::utf8_string channels_problem_line(const catalogue::AsioDriverInfo& driver) {
  corekit::utf8_string line("The driver's channels could not be read: ");
  line += driver.problem;
  return line;
}

corekit::utf8_string channel_caption(const char* channel_name, size_t index) {
  if (channel_name && *channel_name) return corekit::utf8_string(channel_name);
  corekit::utf8_string caption("<channel ");
  // Counted from 1 for the user: index 0 without a name becomes "<channel 1>".
  caption += corekit::format_uint(index + 1);
  caption += ">";
  return caption;
}

void fit_channel_map(corekit::array<uint32_t>& map, size_t channel_count) {
  // A map of the right size keeps its assignments. Otherwise the loop below also clears the
  // entries that were there before.
  if (map.size() == channel_count) return;
  map.resize(channel_count);
  for (size_t k = 0; k < channel_count; ++k) map[k] = catalogue::SPEAKER_NONE;
}

}  // namespace lowpath::ui
