// Installed drivers as the registry lists them, and one loaded driver: created
// through COM on the calling (apartment) thread, initialised, released.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "asioserv/requests.h"
#include "corekit/win/com_ptr.h"
#include "drivers/asio/asio_abi.h"

namespace asioserv {

struct InstalledDriver {
  GUID clsid;
  std::wstring key_name;
  std::wstring name;  // Description, else the key name
};

// Keys under HKLM\SOFTWARE\ASIO in the view of the worker's bitness; an entry without a readable
// CLSID is left out with a line on standard error.
std::vector<InstalledDriver> installed_drivers();

std::string guid_text(const GUID& guid);
// A line on standard error, prefixed with the worker's name.
void report(const std::string& line);
// The refusal of a rate that no way of setting it made the driver take.
std::string cannot_play_at(const std::string& driver_name, double rate);

class LoadedDriver {
 public:
  // Creates and initialises the installed driver of this class id.
  LoadedDriver(const GUID& clsid, HWND window);
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  asio::Driver* operator->() const { return driver_.get(); }
  asio::Driver* get() const { return driver_.get(); }
  const GUID& clsid() const { return clsid_; }
  const std::string& name() const { return name_; }
  long outputs() const { return outputs_; }

  asio::ChannelInfo output_info(long channel) const;

  // Throws WorkerError "ASIO <call> failed (<code> <name>) in the driver
  // \"<name>\"[: <driver text>]" unless the result is ASE_OK.
  void check(asio::Error result, const char* call) const;

 private:
  GUID clsid_;
  std::string name_;
  corekit::com_ptr<asio::Driver> driver_;
  long outputs_ = 0;
};

}  // namespace asioserv
