// The registrations of the component's configuration records. Each goes to the
// front of its list, so records are saved in the reverse of this order.
#include "catalogue/config_records.h"

namespace lowpath {
namespace {

RealtimePriorityReader g_realtime_reader;
RealtimePriorityWriter g_realtime_writer;
ChannelMappingsReader g_mappings_reader;
ChannelMappingsWriter g_mappings_writer;
ChannelMappingsLegacyReader g_mappings_legacy_reader;

}  // namespace
}  // namespace lowpath
