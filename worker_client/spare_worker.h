// Workers started before an output needs one, holding no driver: an output
// takes the spare of its executable instead of waiting for a worker to start.
#pragma once
#include <optional>

#include "worker_client/worker_process.h"

namespace lowpath::worker_client {

// Keeps an idle playback worker that has loaded no driver for the next output
// of its executable: one for each, an older one is let go.
void keep_spare(WorkerProcess&& worker);
// The kept spare of the settings' executable if it is still alive; only
// playback workers are kept.
std::optional<WorkerProcess> take_spare(const WorkerSettings& settings);
// The spare of the executable, if one is kept, is let go.
void drop_spare(const char* executable_name);
// The spare, else a worker launched now.
WorkerProcess spare_or_launch(const WorkerSettings& settings);
// Launches a spare unless one of that executable is kept. Best effort: a
// worker that cannot be started is simply not there.
void start_spare(const WorkerSettings& settings) noexcept;

}  // namespace lowpath::worker_client
