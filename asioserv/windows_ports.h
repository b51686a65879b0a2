// The driver and section ports on Windows: the drivers registered under
// HKLM\SOFTWARE\ASIO in the view of the worker's bitness, created through COM
// on the calling (apartment) thread, and file mappings by handle value.
#pragma once
#include <windows.h>

#include "asioserv/driver_port.h"
#include "asioserv/sections.h"
#include "corekit/win/handle.h"
#include "protocol/driver_call.h"

namespace asioserv {

class ComDriverHost final : public DriverHost {
 public:
  // call_page: the component's section where the driver call in flight is
  // recorded; null, or one that cannot be mapped, records nothing.
  ComDriverHost(HWND window, HANDLE call_page);
  // An entry without a readable CLSID is left out with a line on standard error.
  std::vector<InstalledDriver> installed_drivers() override;
  std::unique_ptr<DriverCalls> create(const InstalledDriver& driver) override;
  void* window() override { return window_; }

 private:
  HWND window_;
  corekit::win::unique_view<protocol::DriverCallPage> page_view_;
  protocol::DriverCallPage* calls_ = nullptr;  // written by the driver's thread only
};

class MappedSections final : public SectionPort {
 public:
  void* map(uint64_t handle, size_t bytes) override;
  void unmap(void* view) override;
  void close(uint64_t handle) override;
};

}  // namespace asioserv
