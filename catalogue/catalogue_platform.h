// The few pieces of the catalogue that differ between the Windows build and
// the native one: its lock and where the driver list reply comes from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "corekit/byte_buffer.h"
#include "tunewright/guid.h"

namespace lowpath {

// Recursive, like a Windows critical section: the configuration readers enter
// it while the catalogue may already be held by the same thread.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void enter();
  void leave();

 private:
  // Room for the platform's own lock object, so no system header is needed here.
  alignas(8) unsigned char storage_[64];
};

// Windows: one ListDrivers exchange with a short-lived worker. Native: there is
// no worker, so it fails; tests install a source of their own.
void worker_driver_list(uint32_t flag, corekit::byte_buffer& reply);

// One driver's channels, as a worker that opened that driver alone lists them.
struct DriverChannelsReply {
  bool listed = false;         // reply holds a driver list with this driver's channels
  corekit::byte_buffer reply;  // a ListDrivers reply payload
  std::string failure;         // why the channels are missing, if they are
};

// Windows: a worker per driver, all at once. Native: every one fails.
void worker_driver_channels(const Guid* drivers, size_t count, DriverChannelsReply* out);

}  // namespace lowpath
