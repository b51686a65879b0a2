// The system pieces of corekit/system.h on Windows.
#include <windows.h>

#include "corekit/system.h"
#include "corekit/win/handle.h"

namespace corekit {

// Serves error output, time, sleep and the event through Win32 calls, with the kernel object
// itself holding the event's signalled state.
void error_line(const std::string& line) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

uint64_t tick_ms() {
  return GetTickCount64();
}

void sleep_ms(uint32_t ms) {
  Sleep(ms);
}

struct Event::State {
  // The first FALSE makes it auto-reset, so a satisfied wait consumes the signal; the second
  // starts it unsignalled.
  win::unique_handle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

Event::Event() : state_(new State) {}
Event::~Event() = default;

void Event::set() {
  SetEvent(state_->event.get());
}

void Event::wait() {
  WaitForSingleObject(state_->event.get(), INFINITE);
}

bool Event::wait(uint32_t timeout_ms) {
  // A timeout answers WAIT_TIMEOUT, hence false. 0xFFFFFFFF equals INFINITE, so that value never
  // times out.
  return WaitForSingleObject(state_->event.get(), timeout_ms) == WAIT_OBJECT_0;
}

void* Event::native() const {
  return state_->event.get();
}

}  // namespace corekit
