// The one thread that may play a role on a structure shared between threads
// (a ring's or a feed's consumer), checked where the build checks roles
// (LOWPATH_THREAD_ROLES: the native, sanitizer and race-detector builds): the
// first call binds the role to its thread, a later call from another thread
// ends the process at once, and the owner hands the role over when the thread
// that plays it may change. Elsewhere it costs nothing and calls nothing.
#pragma once
#if LOWPATH_THREAD_ROLES
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#endif

namespace protocol {

class ThreadRole {
 public:
#if LOWPATH_THREAD_ROLES
  explicit ThreadRole(const char* role) : role_(role) {}
  void check(const char* method) const {
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id bound{};
    if (thread_.compare_exchange_strong(bound, me, std::memory_order_acq_rel) || bound == me) return;
    std::fprintf(stderr, "%s called on a thread that is not its %s\n", method, role_);
    std::abort();
  }
  void hand_over() const {
    thread_.store(std::thread::id{}, std::memory_order_release);
  }

 private:
  const char* role_;
  mutable std::atomic<std::thread::id> thread_{};
#else
  explicit ThreadRole(const char*) {}
  void check(const char*) const {}
  void hand_over() const {}
#endif
};

}  // namespace protocol
