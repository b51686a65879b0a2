// The worker's threads, what each may touch, and the lock that makes one of
// them at a time the owner of the worker's state. Drafted here first; the
// table is completed with the fields.
#pragma once
#include "corekit/lock.h"

namespace asioserv {

using WorkerLock = corekit::Lock;
using WorkerGuard = corekit::LockGuard;

}  // namespace asioserv
