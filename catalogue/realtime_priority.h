// The "Run with realtime process priority" option and its configuration record.
#pragma once

namespace lowpath {

// One process-wide byte without a lock: the page writes it, the output reads it.
bool& realtime_priority();

}  // namespace lowpath
