// The registrations of the component's configuration records. Each goes to the
// front of its list, so records are saved in the reverse of this order.
#include "catalogue/config_records.h"

#include "catalogue/buffer_choices.h"
#include "catalogue/playback_options.h"

namespace lowpath::catalogue {
namespace {

// Newest first, so that it is saved after the records older versions know.
BufferChoicesReader g_buffer_choices_reader;
BufferChoicesWriter g_buffer_choices_writer;
FlagRecordReader g_release_reader(record_guids::kReleaseWhilePaused, &PlaybackOptions::release_while_paused);
FlagRecordWriter g_release_writer(record_guids::kReleaseWhilePaused, &PlaybackOptions::release_while_paused);
FlagRecordReader g_realtime_reader(record_guids::kRealtimePriority, &PlaybackOptions::realtime_priority);
FlagRecordWriter g_realtime_writer(record_guids::kRealtimePriority, &PlaybackOptions::realtime_priority);
ChannelMappingsReader g_mappings_reader;
ChannelMappingsWriter g_mappings_writer;
ChannelMappingsLegacyReader g_mappings_legacy_reader;

}  // namespace
}  // namespace lowpath::catalogue
