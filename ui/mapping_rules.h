// The channel mapping editor's rules that need no window: the format names,
// the default mapping name and the row captions (its first assignment is
// catalogue/speakers.h's, with the other default speakers).
#pragma once
#include <cstddef>
#include <cstdint>

#include "catalogue/driver_enumeration.h"
#include "corekit/array.h"
#include "corekit/utf8_string.h"

namespace lowpath::ui {

// The "Format" column's text for a driver channel's sample type code.
const char* format_name(uint32_t sample_type);
// The name a new mapping of this driver starts with.
corekit::utf8_string default_mapping_name(const char* driver_name);
// Whether name is one of taken, compared as Windows compares names (ASCII
// letters in any case): two output devices of one name cannot be told apart.
bool name_taken(const char* name, const corekit::array<corekit::utf8_string>& taken);
// The one of taken that name matches as name_taken compares, else null.
const corekit::utf8_string* taken_name(const char* name, const corekit::array<corekit::utf8_string>& taken);
// Empty, or made of white space only (spaces of any width, tabs, line
// breaks): a name that shows nothing in a list.
bool blank_name(const char* name);
// default_mapping_name, or the first of "NAME (2)", "NAME (3)" ... not taken.
corekit::utf8_string free_mapping_name(const char* driver_name, const corekit::array<corekit::utf8_string>& taken);
// The driver list's row: the name, marked when the driver plays through the
// 32-bit worker and when its channels could not be read.
corekit::utf8_string driver_caption(const catalogue::AsioDriverInfo& driver);
// The page's line for a driver whose channels could not be read, and the
// editor's line under its channel list.
corekit::utf8_string driver_problem_line(const catalogue::AsioDriverInfo& driver);
corekit::utf8_string channels_problem_line(const catalogue::AsioDriverInfo& driver);
// The "Device channel" column's text for channel index.
corekit::utf8_string channel_caption(const char* channel_name, size_t index);
// A map made for another channel count starts over with every entry unmapped.
void fit_channel_map(corekit::array<uint32_t>& map, size_t channel_count);

}  // namespace lowpath::ui
