// A slim reader/writer lock taken exclusively, and the guard that holds it
// for a scope, both marked for the compiler's lock checks. Header-only, like
// the other Windows owners.
#pragma once
#include <windows.h>

#include "corekit/thread_annotations.h"

namespace corekit::win {

class LOWPATH_CAPABILITY("mutex") SrwLock {
 public:
  SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() LOWPATH_ACQUIRE() { AcquireSRWLockExclusive(&lock_); }
  void unlock() LOWPATH_RELEASE() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class LOWPATH_SCOPED_CAPABILITY SrwGuard {
 public:
  explicit SrwGuard(SrwLock& lock) LOWPATH_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~SrwGuard() LOWPATH_RELEASE() { lock_.unlock(); }
  SrwGuard(const SrwGuard&) = delete;
  SrwGuard& operator=(const SrwGuard&) = delete;

 private:
  SrwLock& lock_;
};

}  // namespace corekit::win
