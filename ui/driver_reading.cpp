// The reading thread: the listings one after the other, each handed over
// under the lock and announced to the window with a posted message.
#include "ui/driver_reading.h"

#include <exception>
#include <string>
#include <vector>

#include "catalogue/device_catalogue.h"
#include "catalogue/driver_worker.h"
#include "corekit/console.h"
#include "corekit/exceptions.h"
#include "worker_client/worker_commands.h"

namespace lowpath::ui {

namespace {

// What the thread owns: its reading and a reference to the component's module,
// released as the thread ends, so that the code it runs stays loaded.
struct ThreadStart {
  std::shared_ptr<DriverReading> reading;
  HMODULE module;
};

DWORD WINAPI reading_thread(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    module = start->module;
    start->reading->run_on_thread();
  }
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

std::shared_ptr<DriverReading> DriverReading::start(Kind kind) {
  corekit::win::unique_handle named(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  corekit::win::unique_handle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  corekit::win::unique_handle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!named || !finished || !stopped) corekit::throw_last_error();
  auto reading = std::make_shared<DriverReading>(kind, std::move(named), std::move(finished), std::move(stopped));
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&reading_thread), &module))
    corekit::throw_last_error();
  auto* parameter = new ThreadStart{reading, module};
  corekit::win::unique_handle thread(CreateThread(nullptr, 0, &reading_thread, parameter, 0, nullptr));
  if (!thread) {
    DWORD error = GetLastError();
    delete parameter;
    FreeLibrary(module);
    throw exception_win32(error);
  }
  return reading;
}

void DriverReading::run_on_thread() {
  try {
    corekit::array<catalogue::AsioDriverInfo> names = catalogue::enumerate_drivers(false);
    const bool x64_listed = catalogue::view_listed(catalogue::DriverBitness::x64);
    if (kind_ == Kind::page) {
      catalogue::CatalogueLock lock;
      catalogue::device_catalogue().refresh(names);
    }
    {
      corekit::LockGuard hold(lock_);
      names_ = names;
      x64_listed_ = x64_listed;
      has_names_ = true;
      if (kind_ == Kind::editor) {
        channels_ = names;
        for (catalogue::AsioDriverInfo& d : channels_) d.channels.clear();
        read_.assign(names.size(), false);
      }
    }
    SetEvent(named_.get());
    announce();
    // The names load no driver, and the catalogue's first refresh needs
    // them whole: only the drivers' loading stops with the window.
    worker_client::ListingAbortScope stops(stop_);
    if (kind_ == Kind::page) {
      corekit::array<catalogue::AsioDriverInfo> channels = catalogue::enumerate_drivers(true);
      explain_drivers_without_channels(channels);
      // With the channels, so that no worker of the reading is left once they show.
      std::vector<DriverStateOf> states = read_states(channels);
      corekit::LockGuard hold(lock_);
      channels_ = std::move(channels);
      states_ = std::move(states);
    } else {
      read_each(names);
    }
  } catch (const std::exception&) {
    // Out of memory: the window shows what it has, as after an empty listing.
  }
  {
    corekit::LockGuard hold(lock_);
    has_names_ = true;
    has_channels_ = true;
    read_.assign(channels_.size(), true);
  }
  SetEvent(named_.get());
  SetEvent(finished_.get());
  announce();
}

std::vector<DriverReading::DriverStateOf> DriverReading::read_states(
    const corekit::array<catalogue::AsioDriverInfo>& channels) {
  std::vector<DriverStateOf> states;
  try {
    std::vector<Guid> drivers;
    std::vector<worker_client::WorkerSettings> settings;
    for (const catalogue::AsioDriverInfo& d : channels) {
      if (!d.problem.empty()) continue;
      drivers.push_back(d.guid);
      settings.push_back(catalogue::worker_settings_for(d.guid, d.name, worker_client::WorkerProcess::Kind::dialog));
    }
    std::vector<worker_client::DriverDescription> described(drivers.size());
    worker_client::describe_each_driver(drivers.data(), settings.data(), drivers.size(), described.data());
    for (size_t k = 0; k < drivers.size(); ++k) states.push_back({drivers[k], described[k]});
  } catch (const std::exception&) {
    // Out of memory: no states, as from workers that do not tell them.
    states.clear();
  }
  return states;
}

std::vector<DriverReading::DriverStateOf> DriverReading::states() const {
  corekit::LockGuard hold(lock_);
  return states_;
}

// Each driver from a worker of its own, all at once, each handed over as it
// answers: the user works with a driver that answers while one that hangs is
// still being read.
void DriverReading::read_each(const corekit::array<catalogue::AsioDriverInfo>& drivers) {
  std::vector<Guid> guids;
  std::vector<worker_client::WorkerSettings> settings;
  for (const catalogue::AsioDriverInfo& d : drivers) {
    guids.push_back(d.guid);
    settings.push_back(catalogue::worker_settings(d.bitness, worker_client::WorkerProcess::Kind::playback));
  }
  std::vector<worker_client::SingleDriverListing> listings(drivers.size());
  worker_client::enumerate_each_driver(guids.data(), settings.data(), guids.size(), listings.data(), [&](size_t k) {
    std::string failure = listings[k].failure;
    corekit::array<catalogue::AsioDriverChannel> channels;
    try {
      if (listings[k].listed)
        for (catalogue::AsioDriverInfo& listed : catalogue::parse_driver_list(listings[k].reply))
          if (listed.guid == guids[k]) channels = std::move(listed.channels);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure.empty() && !listings[k].listed) failure = "Unexpected failure";
    // As the page's listing says it, unless the window went meanwhile.
    if (!failure.empty() && !stop_.is_aborted()) {
      std::string line = "listing \"" + std::string(drivers[k].name.c_str()) + "\" without channels: " + failure;
      corekit::console_report_failure(drivers[k].bitness == catalogue::DriverBitness::x64
                                          ? "ASIO driver enumeration failure"
                                          : "32-bit ASIO driver enumeration failure",
                                      line.c_str());
    }
    {
      corekit::LockGuard hold(lock_);
      if (k >= channels_.size()) return;
      channels_[k].channels = std::move(channels);
      channels_[k].problem = failure.c_str();
      read_[k] = true;
    }
    announce();
  });
}

void DriverReading::announce() {
  corekit::LockGuard hold(lock_);
  if (window_) PostMessageW(window_, message_, 0, reinterpret_cast<LPARAM>(this));
}

void DriverReading::stop() {
  SetEvent(stop_.abort_event());
  corekit::LockGuard hold(lock_);
  window_ = nullptr;
}

void DriverReading::announce_to(HWND window, UINT message) {
  corekit::LockGuard hold(lock_);
  window_ = window;
  message_ = message;
}

bool DriverReading::wait_for_names(DWORD ms) const {
  return WaitForSingleObject(named_.get(), ms) == WAIT_OBJECT_0;
}

bool DriverReading::wait(DWORD ms) const {
  return WaitForSingleObject(finished_.get(), ms) == WAIT_OBJECT_0;
}

bool DriverReading::has_names() const {
  corekit::LockGuard hold(lock_);
  return has_names_;
}

corekit::array<catalogue::AsioDriverInfo> DriverReading::drivers_so_far(std::vector<bool>& read) const {
  corekit::LockGuard hold(lock_);
  read = read_;
  return channels_;
}

bool DriverReading::x64_listed() const {
  corekit::LockGuard hold(lock_);
  return x64_listed_;
}

bool DriverReading::has_channels() const {
  corekit::LockGuard hold(lock_);
  return has_channels_;
}

corekit::array<catalogue::AsioDriverInfo> DriverReading::names() const {
  corekit::LockGuard hold(lock_);
  return names_;
}

corekit::array<catalogue::AsioDriverInfo> DriverReading::channels() const {
  corekit::LockGuard hold(lock_);
  return channels_;
}

}  // namespace lowpath::ui
