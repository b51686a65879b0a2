// The little of the system that code of both targets needs beyond its locks
// (corekit/lock.h): a line on standard error, a millisecond tick, a plain
// sleep and an auto-reset event. One implementation for Windows, one for the
// native build; both need nothing but the system, so the worker links them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace corekit {

// The line and its end at once, so that lines of several threads never mix.
void error_line(const std::string& line);
uint64_t tick_ms();
// Waits on no object and no message queue.
void sleep_ms(uint32_t ms);

// Set by any thread, waited for by one; a set with no waiter is kept for the next wait.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void wait();
  // False when timeout_ms passed unset.
  bool wait(uint32_t timeout_ms);
  // The event's HANDLE on Windows, for a wait on several objects.
  void* native() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corekit
