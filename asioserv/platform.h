// The little the worker's portable part needs of the system: a line on
// standard error, a millisecond tick, a plain sleep and an auto-reset event.
// One implementation for Windows, one for the native build.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace asioserv {

// A line on standard error, prefixed with the worker's name.
void report(const std::string& line);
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

}  // namespace asioserv
