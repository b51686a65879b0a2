// The dialog workers of the page or the editor, one per bitness: a driver's
// control panel opens in the worker that can load the driver.
#pragma once
#include <optional>

#include "catalogue/driver_enumeration.h"
#include "worker_client/worker_process.h"

namespace lowpath {

class DialogWorkers {
 public:
  // Each worker starts when a driver of its bitness first needs it, so that
  // a dialog opens without either: the drivers of the other one still work.
  // A launch failure propagates, and the next call tries again.
  WorkerProcess& of(DriverBitness bitness);

 private:
  std::optional<WorkerProcess> workers_[kDriverBitnesses];
};

}  // namespace lowpath
