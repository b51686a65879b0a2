// The system pieces of corekit/system.h in the native build, on the standard library.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "corekit/system.h"

namespace corekit {

// Gives callers an error line on stderr, a steady millisecond clock, a sleep and an event built
// from a flag under a mutex. set() raises the flag and wakes one waiter; a wait that succeeds
// lowers it again, so two set() calls with no wait between them release one wait, not two.
void error_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

uint64_t tick_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleep_ms(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Event::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
};

Event::Event() : state_(new State) {}
Event::~Event() = default;

void Event::set() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->set = true;
  }
  state_->changed.notify_one();
}

void Event::wait() {
  std::unique_lock<std::mutex> hold(state_->mutex);
  // The predicate lets a set() made before this wait count, and sends spurious wakeups back to
  // sleep.
  state_->changed.wait(hold, [this] { return state_->set; });
  state_->set = false;
}

bool Event::wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(state_->mutex);
  if (!state_->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return state_->set; }))
    return false;
  state_->set = false;
  return true;
}

void* Event::native() const {
  return nullptr;
}

}  // namespace corekit
