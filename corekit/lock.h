// The lock of code that runs on both targets, marked for the compiler's lock
// checks: an SRW lock on Windows, a std::mutex elsewhere. Header-only.
#pragma once
#include "corekit/thread_annotations.h"

#if defined(_WIN32)
#include "corekit/win/srw_lock.h"

namespace corekit {
using Lock = win::SrwLock;
using LockGuard = win::SrwGuard;
}  // namespace corekit

#else
#include <mutex>

namespace corekit {

// NOLINTNEXTLINE(cppcoreguidelines-special-member-functions): not copyable, and nothing to release by hand
class LOWPATH_CAPABILITY("mutex") Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock() LOWPATH_ACQUIRE() { mutex_.lock(); }
  void unlock() LOWPATH_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class LOWPATH_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Lock& lock) LOWPATH_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() LOWPATH_RELEASE() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace corekit
#endif
