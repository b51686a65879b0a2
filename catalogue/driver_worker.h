// Which worker executable plays a driver (Windows only): the one of the
// registry view the driver is registered in.
#pragma once
#include "catalogue/driver_enumeration.h"
#include "worker_client/worker_process.h"

namespace lowpath::catalogue {

const char* worker_executable(DriverBitness bitness);
worker_client::WorkerSettings worker_settings(DriverBitness bitness, worker_client::WorkerProcess::Kind kind);
// The worker of the driver as the latest enumeration found it (driver_bitness).
worker_client::WorkerSettings worker_settings_for(const Guid& driver, const corekit::utf8_string& name,
                                                  worker_client::WorkerProcess::Kind kind);

}  // namespace lowpath::catalogue
