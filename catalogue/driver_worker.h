// Which worker executable plays a driver (Windows only): the one of the
// registry view the driver is registered in.
#pragma once
#include "catalogue/driver_enumeration.h"
#include "worker_client/worker_process.h"

namespace lowpath {

const char* worker_executable(DriverBitness bitness);
WorkerSettings worker_settings(DriverBitness bitness, WorkerProcess::Kind kind);
// The worker of the driver as the latest enumeration found it (driver_bitness).
WorkerSettings worker_settings_for(const Guid& driver, const corekit::utf8_string& name, WorkerProcess::Kind kind);

}  // namespace lowpath
