// The stored forms of the channel mapping list: the current record, read and
// written, and the older one, only read.
#include <cstdint>

#include "catalogue/config_records.h"
#include "catalogue/counted_read.h"
#include "catalogue/device_catalogue.h"
#include "corekit/exceptions.h"

namespace lowpath::catalogue {
namespace {

// Reads and writes the catalogue's shared list of channel mappings as a count followed by that
// many records. Both readers go through one routine that is told the record's form, since the
// older form lacks the driver name and the device id. The writer emits the fields in the order the
// current form is read, so the two must be changed together. Loading and saving both hold the
// catalogue lock from start to end.
enum class Form { current, older };

Guid read_guid(StreamReader& stream, AbortSignal& abort) {
  uint8_t bytes[16];
  stream.read_object(bytes, 16, &abort);
  return config::guid_from_bytes(bytes);
}

void write_guid(StreamWriter& stream, const Guid& guid, AbortSignal& abort) {
  uint8_t bytes[16];
  config::guid_to_bytes(guid, bytes);
  stream.write(bytes, 16, &abort);
}

ChannelMapping read_mapping(StreamReader& stream, Form form, AbortSignal& abort) {
  ChannelMapping m;
  m.driver_guid = read_guid(stream, abort);
  if (form == Form::current) config::read_text(stream, m.driver_name, abort);
  config::read_text(stream, m.name, abort);
  if (form == Form::current) {
    m.device_id = read_guid(stream, abort);
  } else {
    // The older form has no device id: derive one that is the same at every load.
    uint8_t guid[16];
    config::guid_to_bytes(m.driver_guid, guid);
    // Only the driver's GUID and the display name enter the id, so a different channel map leaves
    // it unchanged.
    m.device_id = device_id_digest(guid, 16, m.name.c_str(), m.name.length());
  }
  // A count of 0 gives an empty map, which means the assignment is derived from the driver's
  // channel count. A count of 2 is followed by the entries for output channels 0 and 1.
  m.channel_map = read_counted<uint32_t>(config::read_u32(stream, abort),
                                         [&](uint32_t& entry) { entry = config::read_u32(stream, abort); });
  return m;
}

// A failed read leaves an empty list, never half of one.
void read_mapping_list(StreamReader& stream, Form form, AbortSignal& abort) {
  CatalogueLock lock;
  corekit::array<ChannelMapping>& list = device_catalogue().mappings();
  try {
    list = read_counted<ChannelMapping>(config::read_u32(stream, abort),
                                        [&](ChannelMapping& m) { m = read_mapping(stream, form, abort); });
  } catch (...) {
    // The list is assigned only after the records have been read, so it may still hold the entries
    // from before this load; clearing drops those too.
    list.clear();
    throw;
  }
}

}  // namespace

void ChannelMappingsReader::read_record(StreamReader& stream, size_t, AbortSignal& abort) {
  read_mapping_list(stream, Form::current, abort);
}

void ChannelMappingsLegacyReader::read_record(StreamReader& stream, size_t, AbortSignal& abort) {
  read_mapping_list(stream, Form::older, abort);
}

void ChannelMappingsWriter::write_record(StreamWriter& stream, AbortSignal& abort) {
  CatalogueLock lock;
  const corekit::array<ChannelMapping>& list = device_catalogue().mappings();
  // The count is stored in 32 bits. Without this check, a list of 2^32 + 1 entries would be
  // written with a count of 1.
  if (list.size() > UINT32_MAX) throw corekit::exception_overflow();
  config::write_u32(stream, static_cast<uint32_t>(list.size()), abort);
  for (const ChannelMapping& m : list) {
    write_guid(stream, m.driver_guid, abort);
    config::write_text(stream, m.driver_name.c_str(), m.driver_name.length(), abort);
    config::write_text(stream, m.name.c_str(), m.name.length(), abort);
    write_guid(stream, m.device_id, abort);
    if (m.channel_map.size() > UINT32_MAX) throw corekit::exception_overflow();
    config::write_u32(stream, static_cast<uint32_t>(m.channel_map.size()), abort);
    for (uint32_t entry : m.channel_map) config::write_u32(stream, entry, abort);
  }
}

}  // namespace lowpath::catalogue
