// The dialog workers, each started on demand.
#include "ui/dialog_workers.h"

#include "catalogue/driver_worker.h"

namespace lowpath {

WorkerProcess& DialogWorkers::of(DriverBitness bitness) {
  std::optional<WorkerProcess>& worker = workers_[static_cast<size_t>(bitness)];
  if (!worker) worker.emplace(worker_settings(bitness, WorkerProcess::Kind::dialog));
  return *worker;
}

}  // namespace lowpath
