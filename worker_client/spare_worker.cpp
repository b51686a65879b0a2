/*
 * Holds at most one idle worker per executable name in a process-wide list. Workers come in
 * through keep_spare or start_spare; take_spare moves one out to its new owner, and those
 * replaced, forgotten or found dead are let go. Methods that touch the list take its lock, while
 * launches run outside it.
 */
#include "worker_client/spare_worker.h"

#include <cstring>
#include <list>
#include <utility>

#include "corekit/lock.h"

namespace lowpath::worker_client {

namespace {

// Outputs open and close on any host thread.
class Spares {
 public:
  ~Spares() {
    // A spare holds no driver, and one still starting would outlive its host
    // by as long: it ends now, and nobody waits for it.
    for (WorkerProcess& w : kept_) w.end_idle();
  }

  void keep(WorkerProcess&& worker) {
    corekit::LockGuard hold(lock_);
    // Must come before the push: drop matches by name alone and would remove the new worker too.
    drop(worker.executable_name());
    kept_.push_back(std::move(worker));
  }

  std::optional<WorkerProcess> take(const char* executable) {
    corekit::LockGuard hold(lock_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (std::strcmp(it->executable_name(), executable) != 0) continue;
      // The entry leaves the list either way: a live worker is moved out before the erase, a dead
      // one yields an empty result, so spare_or_launch starts a fresh one.
      std::optional<WorkerProcess> found;
      if (it->alive())
        found.emplace(std::move(*it));
      else
        it->let_go();
      kept_.erase(it);
      return found;
    }
    return std::nullopt;
  }

  void forget(const char* executable) {
    corekit::LockGuard hold(lock_);
    drop(executable);
  }

  bool has(const char* executable) {
    corekit::LockGuard hold(lock_);
    for (const WorkerProcess& w : kept_)
      if (std::strcmp(w.executable_name(), executable) == 0) return true;
    return false;
  }

 private:
  void drop(const char* executable) LOWPATH_REQUIRES(lock_) {
    kept_.remove_if([&](WorkerProcess& w) {
      if (std::strcmp(w.executable_name(), executable) != 0) return false;
      w.let_go();
      return true;
    });
  }

  corekit::Lock lock_;
  std::list<WorkerProcess> kept_ LOWPATH_GUARDED_BY(lock_);
};

Spares g_spares;

// Compares only the timeout and message pumping; the executable name is matched later, in the
// list.
bool playback(const WorkerSettings& s) {
  const WorkerSettings p = WorkerSettings::playback(s.executable_name);
  return s.timeout_ms == p.timeout_ms && s.pump_messages == p.pump_messages;
}

}  // namespace

void keep_spare(WorkerProcess&& worker) {
  g_spares.keep(std::move(worker));
}

void drop_spare(const char* executable_name) {
  g_spares.forget(executable_name);
}

std::optional<WorkerProcess> take_spare(const WorkerSettings& settings) {
  if (!playback(settings)) return std::nullopt;
  return g_spares.take(settings.executable_name);
}

WorkerProcess spare_or_launch(const WorkerSettings& settings) {
  if (std::optional<WorkerProcess> spare = take_spare(settings)) return std::move(*spare);
  return WorkerProcess(settings);
}

void start_spare(const WorkerSettings& settings) noexcept {
  if (!playback(settings) || g_spares.has(settings.executable_name)) return;
  try {
    // Two threads may both pass the has check and launch; the later keep then replaces the earlier
    // spare.
    g_spares.keep(WorkerProcess(settings));
  } catch (...) {
    // The next output starts its own.
  }
}

}  // namespace lowpath::worker_client
