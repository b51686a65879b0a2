#include "asioserv/dry_switches.h"

namespace asioserv {

void DrySwitches::count(size_t got) {
  uint64_t state = state_.load(std::memory_order_relaxed);
  // A full half after no dry switch changes nothing: no read-modify-write.
  if (got == frames_ && dry_count(state) == 0) return;
  uint64_t next = 0;
  do {
    const uint64_t count = got == 0 ? dry_count(state) + 1 : got < frames_ ? 1 : 0;
    next = pack(count, state + 1);
  } while (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel));
  // Music after dry switches makes them gaps, however briefly it came back.
  if (got) followed_.fetch_add(dry_count(state), std::memory_order_relaxed);
}

void DrySwitches::drop() {
  state_.fetch_and(kVersionMask, std::memory_order_acq_rel);
  followed_.store(0, std::memory_order_relaxed);
}

}  // namespace asioserv
