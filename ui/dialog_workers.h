// The dialog workers of the page or the editor, one per bitness: a driver's
// control panel opens in the worker that can load the driver.
#pragma once
#include <optional>

#include "catalogue/driver_enumeration.h"
#include "worker_client/worker_process.h"

namespace lowpath {

class DialogWorkers {
 public:
  // The 64-bit worker starts at once, so that a missing one shows when the
  // dialog opens; a launch failure propagates.
  DialogWorkers();
  // The 32-bit worker starts when a 32-bit driver first needs it; a launch
  // failure propagates.
  WorkerProcess& of(DriverBitness bitness);

 private:
  std::optional<WorkerProcess> workers_[kDriverBitnesses];
};

}  // namespace lowpath
