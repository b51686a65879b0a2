// The page's playback options, "Run with realtime process priority" and
// "Release the driver while paused", each stored as a configuration record of
// one byte (config_records.*).
#pragma once

namespace lowpath::catalogue {

struct PlaybackOptions {
  bool realtime_priority = false;
  bool release_while_paused = false;
};

// Copies, safe from any thread: the page and the configuration's load write
// the options, outputs read them on their own threads.
PlaybackOptions playback_options();
void set_playback_options(const PlaybackOptions& options);
// One option, as its record loads, leaving the others as they are.
void set_playback_option(bool PlaybackOptions::*option, bool on);

}  // namespace lowpath::catalogue
