// The worker's request loop: requests answered under the worker's lock, the
// streaming ones on the reader's thread and the rest on the driver's thread,
// each reply written without the lock; and the watch thread that keeps the
// shared stream's beat and notices what the driver's callbacks asked for.
// Every thread's work runs inside a boundary that reports what escapes it and
// ends the worker. Portable.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "asioserv/request_frame.h"
#include "asioserv/worker.h"
#include "corekit/system.h"

namespace asioserv {

// Where the replies go: the worker's standard output.
class ReplySink {
 public:
  virtual bool write(const uint8_t* bytes, size_t size) = 0;

 protected:
  ~ReplySink() = default;
};

// How often the watch looks while the driver's callbacks, a pause playing
// out or a broken section wait for it (the callbacks may run where no system
// call is safe, so they cannot wake anyone); while a stream plays with
// nothing due, when it looks at most for what they may ask and to beat for
// the component (a stall is looked for at its deadline, which the switches
// re-arm); while a driver is open but silent; and how often it reports
// underruns.
constexpr uint32_t kPollMs = 20;
constexpr uint32_t kSteadyPollMs = 250;
constexpr uint32_t kSilentPollMs = 100;
constexpr uint64_t kUnderrunReportMs = 1000;

class RequestLoop final : public RequestHandler {
 public:
  RequestLoop(Worker& worker, ReplySink& out);
  ~RequestLoop();
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

  size_t payload_limit(uint32_t command) override;
  bool answered_here(const Request& request) override;

  // Set when the driver's thread should poll, or end (failed).
  corekit::Event& wake_event() { return wake_; }

  // On the driver's thread.
  void answer_here(const Request& request);
  void poll();
  // How long the driver's thread may wait for a request, a message or the
  // watch before it polls: kPollMs while a pause plays out or the callbacks
  // asked for something (it is the thread that acts on it), else no limit.
  uint32_t driver_wait_ms();

  // A thread's boundary caught what nothing else handled, and said so on
  // standard error: the worker is to release its driver and end.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The boundary of a thread of the worker's: what escapes `work` is reported
  // as what `thread` failed with, and ends the worker.
  template <class Work>
  void boundary(const char* thread, Work&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      fail(thread, e.what());
    } catch (...) {
      fail(thread, "an unknown exception");
    }
  }

 private:
  // Executes under the lock, then watches (or polls, on the driver's thread)
  // there too; a watch that asks wakes the driver's thread. The reply is
  // written without the lock.
  void answer(const Request& request, bool on_driver_thread);
  void write_all(const std::vector<uint8_t>& bytes);
  void fail(const char* thread, const std::string& what);
  void resume_watch() LOWPATH_REQUIRES(worker_.lock());
  // How long the watch may sleep after a look at `now`.
  uint32_t watch_pause(uint64_t now) const LOWPATH_REQUIRES(worker_.lock());
  void watch();

  Worker& worker_;
  ReplySink& out_;
  // Set by the reader and the watch, waited on by the driver's thread.
  corekit::Event wake_;
  // Set by any owner, waited on by an idle or sleeping watch.
  corekit::Event resume_;
  // A watch that found no driver open waits on resume_ until there is one.
  bool watch_idle_ LOWPATH_GUARDED_BY(worker_.lock()) = false;
  // When a watch that waits on resume_ looks next (0 while it sleeps the
  // steady beat); a request that makes a look due sooner wakes it.
  uint64_t watch_due_ LOWPATH_GUARDED_BY(worker_.lock()) = 0;
  // Set by the destructor, read by the watch.
  std::atomic<bool> stopping_{false};
  // Set by the first boundary that caught something; read by every thread.
  std::atomic<bool> failed_{false};
  std::thread watch_;
};

}  // namespace asioserv
