// The configuration records of the custom channel mapping list.
//
// MINIMAL FORM: the mapping list itself does not exist yet, so it is always
// empty here. A stored list in the current form that this build cannot show
// is kept as its raw payload and saved back unchanged, so running this build
// never costs a user the mappings they stored. Replace this file when the
// list arrives.
#include <cstring>

#include "catalogue/config_records.h"
#include "corekit/byte_buffer.h"
#include "corekit/exceptions.h"

namespace lowpath {
namespace {

// The whole payload of a non-empty current-form record, count included.
corekit::byte_buffer g_unparsed_mappings;

}  // namespace

void ChannelMappingsReader::read_record(StreamReader& stream, size_t size, AbortSignal& abort) {
  g_unparsed_mappings.clear();
  uint32_t count = read_u32(stream, abort);
  if (count == 0) return;
  corekit::byte_buffer rest;
  read_bytes(stream, size >= 4 ? size - 4 : 0, rest, abort);
  corekit::byte_buffer payload(4 + rest.size());
  for (int i = 0; i < 4; ++i) payload[i] = uint8_t(count >> (8 * i));
  if (!rest.empty()) std::memcpy(payload.data() + 4, rest.data(), rest.size());
  g_unparsed_mappings = std::move(payload);
}

void ChannelMappingsWriter::write_record(StreamWriter& stream, AbortSignal& abort) {
  if (g_unparsed_mappings.empty()) {
    write_u32(stream, 0, abort);
    return;
  }
  stream.write(g_unparsed_mappings.data(), g_unparsed_mappings.size(), &abort);
}

void ChannelMappingsLegacyReader::read_record(StreamReader& stream, size_t, AbortSignal& abort) {
  // Either mapping record replaces the list, so this one empties it too.
  g_unparsed_mappings.clear();
  if (read_u32(stream, abort) != 0)
    throw tunewright_io::exception_io_data("Channel mappings of the older stored form are not read yet");
}

}  // namespace lowpath
