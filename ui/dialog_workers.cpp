// The dialog workers, each started on demand.
#include "ui/dialog_workers.h"

#include "catalogue/driver_worker.h"

namespace lowpath::ui {

worker_client::WorkerProcess& DialogWorkers::of(catalogue::DriverBitness bitness) {
  std::optional<worker_client::WorkerProcess>& worker = workers_[static_cast<size_t>(bitness)];
  if (!worker) worker.emplace(worker_settings(bitness, worker_client::WorkerProcess::Kind::dialog));
  return *worker;
}

}  // namespace lowpath::ui
