// The reading thread: the listings one after the other, each handed over
// under the lock and announced to the window with a posted message.
#include "ui/driver_reading.h"

#include <exception>

#include "catalogue/device_catalogue.h"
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
    if (kind_ == Kind::page) {
      corekit::array<catalogue::AsioDriverInfo> names = catalogue::enumerate_drivers(false);
      const bool x64_listed = catalogue::view_listed(catalogue::DriverBitness::x64);
      {
        catalogue::CatalogueLock lock;
        catalogue::device_catalogue().refresh(names);
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        names_ = std::move(names);
        x64_listed_ = x64_listed;
        has_names_ = true;
      }
      SetEvent(named_.get());
      announce();
    }
    // The names load no driver, and the catalogue's first refresh needs
    // them whole: only the drivers' loading stops with the window.
    worker_client::ListingAbortScope stops(stop_);
    corekit::array<catalogue::AsioDriverInfo> channels = catalogue::enumerate_drivers(true);
    explain_drivers_without_channels(channels);
    std::lock_guard<std::mutex> hold(lock_);
    channels_ = std::move(channels);
  } catch (const std::exception&) {
    // Out of memory: the window shows what it has, as after an empty listing.
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    has_names_ = true;
    has_channels_ = true;
  }
  SetEvent(named_.get());
  SetEvent(finished_.get());
  announce();
}

void DriverReading::announce() {
  std::lock_guard<std::mutex> hold(lock_);
  if (window_) PostMessageW(window_, message_, 0, reinterpret_cast<LPARAM>(this));
}

void DriverReading::stop() {
  SetEvent(stop_.abort_event());
  std::lock_guard<std::mutex> hold(lock_);
  window_ = nullptr;
}

void DriverReading::announce_to(HWND window, UINT message) {
  std::lock_guard<std::mutex> hold(lock_);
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
  std::lock_guard<std::mutex> hold(lock_);
  return has_names_;
}

bool DriverReading::x64_listed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return x64_listed_;
}

bool DriverReading::has_channels() const {
  std::lock_guard<std::mutex> hold(lock_);
  return has_channels_;
}

corekit::array<catalogue::AsioDriverInfo> DriverReading::names() const {
  std::lock_guard<std::mutex> hold(lock_);
  return names_;
}

corekit::array<catalogue::AsioDriverInfo> DriverReading::channels() const {
  std::lock_guard<std::mutex> hold(lock_);
  return channels_;
}

}  // namespace lowpath::ui
