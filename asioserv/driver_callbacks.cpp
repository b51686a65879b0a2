#include "asioserv/driver_callbacks.h"

#include <thread>

#include "asioserv/stream_feed.h"

namespace asioserv {

namespace {

// Set by the owner once the buffers exist and cleared before they go; read by
// every callback. A feed outlives its time as the current one.
std::atomic<StreamFeed*> current_feed{nullptr};
// Callbacks between their look at the current feed and their return; a feed
// no longer current is out of their reach once this was seen at 0 (both
// sequentially consistent).
std::atomic<uint32_t> callbacks_in_flight{0};

void ASIO_CALLBACK on_buffer_switch(long index, asio::Bool) {
  callbacks_in_flight.fetch_add(1, std::memory_order_seq_cst);
  if (StreamFeed* feed = current_feed.load(std::memory_order_seq_cst)) feed->fill(index);
  callbacks_in_flight.fetch_sub(1, std::memory_order_release);
}

asio::Time* ASIO_CALLBACK on_buffer_switch_time_info(asio::Time* params, long index, asio::Bool) {
  on_buffer_switch(index, 0);
  return params;
}

// The rate is the worker's to set; a change the driver made on its own shows
// in the next stream's setup.
void ASIO_CALLBACK on_sample_rate_changed(asio::SampleRate) {}

// The one list of the messages the worker answers: the answer to each, 0 for
// those it does not support. Only asked whether it supports one (`act`
// false), it does nothing.
long answer(long selector, bool act) {
  CallbackShared& shared = callback_shared();
  switch (selector) {
    case asio::kAsioEngineVersion:
      return 2;
    case asio::kAsioResetRequest:
    case asio::kAsioBufferSizeChange: {
      if (!act) return 1;
      // Never rebuilt here: this may run inside the driver's callback, on a
      // thread of the driver's. The request loop polls the flag.
      int wanted = selector == asio::kAsioResetRequest ? CallbackShared::driver : CallbackShared::buffers;
      int seen = shared.rebuild.load();
      while (seen < wanted && !shared.rebuild.compare_exchange_weak(seen, wanted)) {
      }
      return 1;
    }
    case asio::kAsioLatenciesChanged:
      if (act) shared.latencies_changed.store(true);
      return 1;
    case asio::kAsioResyncRequest:
    case asio::kAsioSupportsTimeInfo:
      return 1;
    default:
      return 0;
  }
}

long ASIO_CALLBACK on_message(long selector, long value, void*, double*) {
  if (selector == asio::kAsioSelectorSupported) return answer(value, false) != 0 ? 1 : 0;
  return answer(selector, true);
}

asio::Callbacks callbacks = {on_buffer_switch, on_sample_rate_changed, on_message, on_buffer_switch_time_info};

}  // namespace

CallbackShared& callback_shared() {
  static CallbackShared shared;
  return shared;
}

void set_current_feed(StreamFeed* feed) {
  current_feed.store(feed, std::memory_order_seq_cst);
  // A driver need not keep its callbacks out of its disposeBuffers.
  if (!feed)
    while (callbacks_in_flight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

asio::Callbacks& driver_callbacks() {
  return callbacks;
}

}  // namespace asioserv
