/*
 * Executes each request under the worker's lock, on the reader's thread or the driver's, and turns
 * whatever it throws into a failed reply. The same locked section then looks at the worker and may
 * shorten the watch thread's sleep; waking the driver's thread and writing the reply wait until
 * the lock is released. The watch takes the same lock for its own looks and sets wake_ when the
 * driver's thread has to poll. A failure outside a request's execution sets failed_, which ends
 * the loops.
 */
#include "asioserv/request_loop.h"

#include <algorithm>
#include <exception>

#include "asioserv/worker_name.h"
#include "protocol/commands.h"

namespace asioserv {

// watch_ is the last member declared, so the events and flags its thread uses at once are already
// constructed.
RequestLoop::RequestLoop(Worker& worker, ReplySink& out) : worker_(worker), out_(out), watch_([this] { watch(); }) {}

RequestLoop::~RequestLoop() {
  stopping_.store(true);
  // An idle watch waits without a timeout, so join() would never return without this; stopping_ is
  // set first because the woken watch tests it.
  resume_.set();
  watch_.join();
}

size_t RequestLoop::payload_limit(uint32_t command) {
  WorkerGuard hold(worker_.lock());
  return payload_read_limit(command, worker_.ring_bytes());
}

bool RequestLoop::answered_here(const Request& request) {
  if (Worker::needs_driver_thread(request.header.command)) return false;
  answer(request, false);
  return true;
}

void RequestLoop::answer_here(const Request& request) {
  answer(request, true);
}

void RequestLoop::poll() {
  WorkerGuard hold(worker_.lock());
  if (failed()) return;
  try {
    worker_.poll();
    resume_watch();
  } catch (const std::exception& e) {
    fail("the driver's thread", e.what());
  } catch (...) {
    fail("the driver's thread", "an unknown exception");
  }
}

uint32_t RequestLoop::driver_wait_ms() {
  WorkerGuard hold(worker_.lock());
  uint64_t deadline = 0;
  return worker_.watch_wanted_soon(deadline) ? kPollMs : UINT32_MAX;
}

void RequestLoop::answer(const Request& request, bool on_driver_thread) {
  const protocol::RequestHeader& h = request.header;
  std::vector<uint8_t> reply;
  bool success = false;
  bool wake = false;
  {
    WorkerGuard hold(worker_.lock());
    try {
      if (request.out_of_memory)
        throw WorkerError(std::string(protocol::command_name(h.command)) + ": no memory for a payload of " +
                          std::to_string(h.length) + " bytes; it was dropped");
      if (!request.payload_read) worker_.refuse_skipped(h.command, h.length);
      reply = worker_.execute(h.command, request.payload.data(), request.payload.size());
      success = true;
    } catch (const std::exception& e) {
      std::string text = e.what();
      reply.assign(text.begin(), text.end());
    } catch (...) {
      // A driver may throw what is no std::exception; the request fails, the worker goes on.
      const char* name = protocol::command_name(h.command);
      std::string text =
          (name ? std::string(name) : "command " + std::to_string(h.command)) + " failed with an unknown exception";
      reply.assign(text.begin(), text.end());
    }
    // What follows the request is the worker's own work, not the request's.
    const char* thread = on_driver_thread ? "the driver's thread" : "the request reader";
    // The reply is already settled here: a failure in this block ends the worker, but the
    // request's own result is still written below.
    try {
      if (on_driver_thread)
        worker_.poll();
      else
        wake = worker_.watch();
      resume_watch();
    } catch (const std::exception& e) {
      fail(thread, e.what());
    } catch (...) {
      fail(thread, "an unknown exception");
    }
  }
  if (wake) wake_.set();
  if (h.wants_reply()) {
    write_all(protocol::reply_frame(success, reply.data(), reply.size()));
  } else if (!success) {
    report(std::string(reply.begin(), reply.end()));
  }
}

void RequestLoop::write_all(const std::vector<uint8_t>& bytes) {
  // A component that went away reads no more replies; its closed input ends the worker.
  out_.write(bytes.data(), bytes.size());
}

void RequestLoop::fail(const char* thread, const std::string& what) {
  // Only the first failure is reported; wake_ then gets the driver's thread out of a wait without
  // limit, so that it sees failed().
  if (failed_.exchange(true, std::memory_order_acq_rel)) return;
  report(thread_failure(thread, what));
  wake_.set();
}

void RequestLoop::resume_watch() {
  if (watch_idle_) {
    if (worker_.wants_poll()) {
      watch_idle_ = false;
      resume_.set();
    }
    return;
  }
  // A pause to play out, say: the watch's sleep is cut short.
  const uint64_t now = corekit::tick_ms();
  const uint64_t due = now + watch_pause(now);
  // Due at 1100, a request at 1030 that cuts the pause to 20 gives 1050 and wakes the watch; an
  // unchanged pause of 100 gives 1130 and does not. During a steady sleep watch_due_ is 0, so
  // nothing is ever sooner.
  if (due < watch_due_) {
    watch_due_ = due;
    resume_.set();
  }
}

uint32_t RequestLoop::watch_pause(uint64_t now) const {
  uint64_t deadline = UINT64_MAX;
  if (worker_.watch_wanted_soon(deadline)) return kPollMs;
  uint64_t pause = worker_.playing() ? kSteadyPollMs : kSilentPollMs;
  // While playing, a deadline 80 ms off shortens 250 to 80; one already reached gives 1, not 0, so
  // the watch doesn't spin.
  if (deadline != UINT64_MAX) pause = std::min<uint64_t>(pause, deadline > now ? deadline - now : 1);
  return static_cast<uint32_t>(std::max<uint64_t>(pause, 1));
}

void RequestLoop::watch() {
  boundary("the watch thread", [this] {
    uint64_t reported = corekit::tick_ms();
    while (!stopping_.load() && !failed()) {
      bool idle = false, wake = false, steady = false;
      uint32_t pause = 0;
      {
        WorkerGuard hold(worker_.lock());
        // Tested and stored under one lock, so a request that gives the watch work either comes
        // before the test or finds watch_idle_ set and signals resume_, which keeps the signal
        // until the wait.
        idle = watch_idle_ = !worker_.wants_poll();
        if (!idle) wake = worker_.watch();
        uint64_t now = corekit::tick_ms();
        // An idle watch reports at once, since its next look may be arbitrarily far off.
        if (idle || now - reported >= kUnderrunReportMs) {
          worker_.report_underruns();
          reported = now;
        }
        if (!idle) {
          pause = watch_pause(now);
          steady = worker_.playing() && pause > kPollMs;
          // Nothing cuts a steady sleep short: the next look is due within it.
          watch_due_ = steady ? 0 : now + pause;
        }
      }
      if (wake) wake_.set();
      // A wait on an event is a round trip to the Wine server each time, a
      // plain sleep is not: the steady beat sleeps.
      if (idle)
        resume_.wait();
      else if (steady)
        corekit::sleep_ms(pause);
      else
        resume_.wait(pause);
    }
  });
}

}  // namespace asioserv
