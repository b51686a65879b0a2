// The page's two options, "Run with realtime process priority" and "Release
// the driver while paused", each stored as a configuration record of one byte.
#pragma once
#include <atomic>

namespace lowpath::catalogue {

// Process-wide flags without a lock, atomic since the page writes them on its
// thread while an output reads them on another.
std::atomic<bool>& realtime_priority();
std::atomic<bool>& release_while_paused();

}  // namespace lowpath::catalogue
