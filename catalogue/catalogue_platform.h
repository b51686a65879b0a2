// The few pieces of the catalogue that differ between the Windows build and
// the native one: its lock and where the driver list reply comes from.
#pragma once
#include <cstdint>

#include "corekit/byte_buffer.h"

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

}  // namespace lowpath
