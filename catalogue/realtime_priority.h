// The page's two options, "Run with realtime process priority" and "Release
// the driver while paused", each stored as a configuration record of one byte.
#pragma once

namespace lowpath::catalogue {

// Process-wide bytes without a lock: the page writes them, the output reads them.
bool& realtime_priority();
bool& release_while_paused();

}  // namespace lowpath::catalogue
