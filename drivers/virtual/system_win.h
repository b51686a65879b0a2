// The system the virtual driver's core runs on in the DLL: capture files,
// the capture folder's text files, named events, the performance counter and
// a time-critical clock thread.
#pragma once
#include "drivers/virtual/driver_system.h"

namespace vasio {

// One for the DLL: it keeps no state of any driver.
DriverSystem& windows_system();

}  // namespace vasio
