/*
 * Finds one installed ASIO driver by class id, brings it up, and turns its failures into
 * WorkerError texts that name it. The constructor's order matters: look up, create, init, then
 * getChannels, so name_ and driver_ are set before check() first needs them. Both rate refusals
 * share one opening phrase; cannot_play_at goes on to question the driver, while cannot_leave_rate
 * only formats the rate it is handed.
 */
#include "asioserv/asio_driver.h"

#include <cstdio>

#include "protocol/limits.h"

namespace asioserv {

std::string guid_text(const Guid& g) {
  // The text takes 38 characters and a terminator, so 40 bytes hold it whole.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::string khz_text(double rate) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", rate / 1000.0);
  // Three decimals guarantee a point, which stops the stripping before it reaches the whole
  // number: 44100 gives "44.100", then "44.1"; 100000 gives "100.000", then "100.", then "100".
  std::string t = text;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

namespace {

std::string cannot_play(const LoadedDriver& driver, double rate) {
  // The cast drops the fraction; std::to_string on a double would print 44100.000000.
  return "The ASIO driver \"" + driver.name() + "\" cannot play at " + std::to_string(static_cast<long long>(rate));
}

}  // namespace

std::string cannot_play_at(LoadedDriver& driver, double rate) {
  static constexpr double kCommonRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
  std::vector<double> plays;
  // The refused rate is skipped without asking again, so the refusal can't also list it as
  // accepted.
  for (double common : kCommonRates)
    if (common != rate && driver->canSampleRate(common) == asio::ASE_OK) plays.push_back(common);
  std::string accepted;
  // Three rates join as "44.1, 48 and 96", two as "44.1 and 48".
  for (size_t i = 0; i < plays.size(); ++i)
    accepted += (i == 0 ? "" : i + 1 == plays.size() ? " and " : ", ") + khz_text(plays[i]);
  if (accepted.empty()) return cannot_play(driver, rate) + " Hz; it plays none of the common rates (44.1 to 384 kHz)";
  return cannot_play(driver, rate) + " Hz; it plays at " + accepted + " kHz";
}

std::string cannot_leave_rate(const LoadedDriver& driver, double rate, double current) {
  if (current > 0) return cannot_play(driver, rate) + " Hz; it stays at " + khz_text(current) + " kHz";
  return cannot_play(driver, rate) + " Hz";
}

namespace {

// Null for a code without a name here; check() then prints the number alone.
const char* error_name(asio::Error e) {
  switch (e) {
    case asio::ASE_NotPresent:
      return "ASE_NotPresent";
    case asio::ASE_HWMalfunction:
      return "ASE_HWMalfunction";
    case asio::ASE_InvalidParameter:
      return "ASE_InvalidParameter";
    case asio::ASE_InvalidMode:
      return "ASE_InvalidMode";
    case asio::ASE_SPNotAdvancing:
      return "ASE_SPNotAdvancing";
    case asio::ASE_NoClock:
      return "ASE_NoClock";
    case asio::ASE_NoMemory:
      return "ASE_NoMemory";
    default:
      return nullptr;
  }
}

std::string driver_message(DriverCalls* driver) {
  // Zeroed, so a driver that writes nothing yields an empty text, which callers leave out. The
  // port asks for 124 bytes; the terminator at index 123 ends the text even if the driver filled
  // them all.
  char text[128] = {};
  driver->getErrorMessage(text);
  text[123] = 0;
  return text;
}

}  // namespace

void LoadedDriver::check(asio::Error result, const char* call) const {
  if (result == asio::ASE_OK) return;
  std::string text = std::string("ASIO ") + call + " failed (" + std::to_string(result);
  if (const char* name = error_name(result)) text += std::string(" ") + name;
  text += ") in the driver \"" + name_ + "\"";
  // Asked only after a failure, and before the hint, so the driver's own words come first.
  std::string detail = driver_message(driver_.get());
  if (!detail.empty()) text += ": " + detail;
  // A driver for one client at a time answers so while another program has it.
  const std::string name_of_call = call;
  if ((result == asio::ASE_NotPresent || result == asio::ASE_HWMalfunction) &&
      (name_of_call == "createBuffers" || name_of_call == "start"))
    text += " (another program may be using the driver)";
  throw WorkerError(text);
}

LoadedDriver::LoadedDriver(DriverHost& host, const Guid& clsid) : clsid_(clsid) {
  // Only classes registered as drivers are created: a stray GUID must not
  // load some other COM server into the worker.
  const InstalledDriver* found = nullptr;
  // Held in a local because found points into it until create() has returned.
  std::vector<InstalledDriver> installed = host.installed_drivers();
  for (const InstalledDriver& d : installed) {
    if (d.clsid == clsid) {
      found = &d;
      break;
    }
  }
  if (!found) throw WorkerError("No ASIO driver is installed with the class " + guid_text(clsid));
  // Copied before create and init, so that a failed init can be reported by name.
  name_ = found->utf8_name;
  driver_ = host.create(*found);
  // From here on, a throw releases the driver through the member.
  if (!driver_->init(host.window())) {
    std::string detail = driver_message(driver_.get());
    throw WorkerError("The ASIO driver \"" + name_ + "\" failed to start" + (detail.empty() ? "" : ": " + detail));
  }
  // getChannels fills both counts; the inputs are dropped, as only outputs are played.
  long inputs = 0;
  check(driver_->getChannels(&inputs, &outputs_), "getChannels");
  // Zero outputs pass: a driver without any still loads.
  if (outputs_ < 0 || outputs_ > protocol::kMaxChannels)
    throw WorkerError("The ASIO driver \"" + name_ + "\" reports " + std::to_string(outputs_) +
                      " output channels; this worker plays from 0 to " + std::to_string(protocol::kMaxChannels));
}

asio::ChannelInfo LoadedDriver::output_info(long channel) const {
  // The channel and direction say what is asked; the driver fills in the rest, such as the sample
  // type.
  asio::ChannelInfo info{};
  info.channel = channel;
  info.isInput = 0;
  check(driver_->getChannelInfo(&info), "getChannelInfo");
  return info;
}

}  // namespace asioserv
