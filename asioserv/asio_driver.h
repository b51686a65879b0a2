// One loaded driver: found among the installed ones, created, initialised and
// released through the driver port, with every call's failure named. Portable.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "asioserv/driver_port.h"
#include "asioserv/requests.h"

namespace asioserv {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", as the system writes a class id.
std::string guid_text(const Guid& guid);
class LoadedDriver;
// "48" or "44.1": a rate in kHz, as users name rates.
std::string khz_text(double rate);
// The refusal of a rate the driver's canSampleRate refuses, with the common
// rates it accepts (asked of it here).
std::string cannot_play_at(LoadedDriver& driver, double rate);
// The refusal of a rate the driver accepts but never takes: its clock stays
// at current (0: it did not say).
std::string cannot_leave_rate(const LoadedDriver& driver, double rate, double current);

// NOLINTNEXTLINE(cppcoreguidelines-special-member-functions): not copyable, and nothing to release by hand
class LoadedDriver {
 public:
  // Creates and initialises the installed driver of this class id.
  LoadedDriver(DriverHost& host, const Guid& clsid);
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  DriverCalls* operator->() const { return driver_.get(); }
  DriverCalls* get() const { return driver_.get(); }
  const Guid& clsid() const { return clsid_; }
  const std::string& name() const { return name_; }
  long outputs() const { return outputs_; }

  asio::ChannelInfo output_info(long channel) const;

  // Throws WorkerError "ASIO <call> failed (<code> <name>) in the driver
  // \"<name>\"[: <driver text>]" unless the result is ASE_OK.
  void check(asio::Error result, const char* call) const;

 private:
  Guid clsid_;
  std::string name_;
  std::unique_ptr<DriverCalls> driver_;
  long outputs_ = 0;
};

}  // namespace asioserv
