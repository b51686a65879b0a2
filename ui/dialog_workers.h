// The dialog workers of the page or the editor, one per bitness: a driver's
// control panel opens in the worker that can load the driver.
#pragma once
#include <optional>

#include "catalogue/driver_enumeration.h"
#include "worker_client/worker_process.h"

namespace lowpath::ui {

class DialogWorkers {
 public:
  // Each worker starts when a driver of its bitness first needs it, so that
  // a dialog opens without either: the drivers of the other one still work.
  // A launch failure propagates, and the next call tries again.
  worker_client::WorkerProcess& of(catalogue::DriverBitness bitness);

 private:
  std::optional<worker_client::WorkerProcess> workers_[catalogue::kDriverBitnesses];
};

}  // namespace lowpath::ui
