#include "asioserv/asio_driver.h"

#include <objbase.h>

#include <cstring>

#include "asioserv/worker_name.h"
#include "corekit/win/handle.h"
#include "corekit/win/text.h"

namespace asioserv {

using corekit::win::to_utf8;

std::string guid_text(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return to_utf8(text);
}

void report(const std::string& line) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;
  std::string text = std::string(kWorkerName) + ": " + line + "\n";
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string cannot_play_at(const std::string& driver_name, double rate) {
  return "The ASIO driver \"" + driver_name + "\" cannot play at " + std::to_string(static_cast<long long>(rate)) +
         " Hz";
}

namespace {

// A worker loads drivers of its own bitness, each found in its registry view.
#if defined(_WIN64)
constexpr REGSAM kDriverView = KEY_WOW64_64KEY;
#else
constexpr REGSAM kDriverView = KEY_WOW64_32KEY;
#endif

std::wstring read_string(HKEY key, const wchar_t* value) {
  wchar_t buffer[512];
  DWORD type = 0;
  DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::wstring();
  buffer[bytes / sizeof(wchar_t)] = 0;
  return buffer;
}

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

std::string driver_message(asio::Driver* driver) {
  char text[128] = {};
  driver->getErrorMessage(text);
  text[123] = 0;
  return text;
}

}  // namespace

std::vector<InstalledDriver> installed_drivers() {
  std::vector<InstalledDriver> drivers;
  corekit::unique_hkey root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ | kDriverView, root.put()) != ERROR_SUCCESS)
    return drivers;
  for (DWORD i = 0;; ++i) {
    wchar_t key_name[256];
    DWORD length = 256;
    LONG status = RegEnumKeyExW(root.get(), i, key_name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    corekit::unique_hkey key;
    if (RegOpenKeyExW(root.get(), key_name, 0, KEY_READ | kDriverView, key.put()) != ERROR_SUCCESS) continue;
    InstalledDriver d{};
    d.key_name = key_name;
    std::wstring clsid = read_string(key.get(), L"CLSID");
    d.name = read_string(key.get(), L"Description");
    if (d.name.empty()) d.name = d.key_name;
    if (clsid.empty() || CLSIDFromString(clsid.c_str(), &d.clsid) != NOERROR) {
      report("driver entry \"" + to_utf8(d.key_name) + "\" has no valid CLSID; left out");
      continue;
    }
    drivers.push_back(std::move(d));
  }
  return drivers;
}

void LoadedDriver::check(asio::Error result, const char* call) const {
  if (result == asio::ASE_OK) return;
  std::string text = std::string("ASIO ") + call + " failed (" + std::to_string(result);
  if (const char* name = error_name(result)) text += std::string(" ") + name;
  text += ") in the driver \"" + name_ + "\"";
  std::string detail = driver_message(driver_.get());
  if (!detail.empty()) text += ": " + detail;
  // A driver for one client at a time answers so while another program has it.
  const std::string name_of_call = call;
  if ((result == asio::ASE_NotPresent || result == asio::ASE_HWMalfunction) &&
      (name_of_call == "createBuffers" || name_of_call == "start"))
    text += " (another program may be using the driver)";
  throw WorkerError(text);
}

LoadedDriver::LoadedDriver(const GUID& clsid, HWND window) : clsid_(clsid) {
  // Only classes registered as drivers are created: a stray GUID must not
  // load some other COM server into the worker.
  bool found = false;
  for (const InstalledDriver& d : installed_drivers()) {
    if (IsEqualGUID(d.clsid, clsid)) {
      name_ = to_utf8(d.name);
      found = true;
      break;
    }
  }
  if (!found) throw WorkerError("No ASIO driver is installed with the class " + guid_text(clsid));
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, driver_.receive());
  if (FAILED(hr) || !driver_) {
    // A failed creation hands out no reference, whatever it left behind.
    driver_.release();
    char code[16];
    snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
    throw WorkerError("The ASIO driver \"" + name_ + "\" could not be created (" + code + ")");
  }
  // From here on, a throw releases the driver through the member.
  if (!driver_->init(window)) {
    std::string detail = driver_message(driver_.get());
    throw WorkerError("The ASIO driver \"" + name_ + "\" failed to start" + (detail.empty() ? "" : ": " + detail));
  }
  long inputs = 0;
  check(driver_->getChannels(&inputs, &outputs_), "getChannels");
}

asio::ChannelInfo LoadedDriver::output_info(long channel) const {
  asio::ChannelInfo info{};
  info.channel = channel;
  info.isInput = 0;
  check(driver_->getChannelInfo(&info), "getChannelInfo");
  return info;
}

}  // namespace asioserv
