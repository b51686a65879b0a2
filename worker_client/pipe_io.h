// One direction of one exchange with the worker: blocking reads and writes on a
// borrowed overlapped pipe end, bounded by a deadline, an abort signal and pumping.
#pragma once
#include <cstddef>
#include <cstdint>

#include "corekit/exceptions.h"
#include "corekit/stream_reader_base.h"
#include "corekit/win/handle.h"
#include "tunewright/streams.h"

namespace lowpath::worker_client {

// An abort signal that never fires, over the host's never-signalled event.
class NeverAbortSignal final : public AbortSignal {
 public:
  NeverAbortSignal();
  bool is_aborted() override { return false; }
  void* abort_event() override { return event_; }

 private:
  void* event_;
};

// The instance set up at module start-up, shared by every playback exchange.
NeverAbortSignal& never_abort_signal();

class PipeIO final : public corekit::StreamReaderBase, public StreamWriter {
 public:
  class timeout : public tunewright_io::exception_io {
   public:
    timeout() : exception_io("Timeout") {}
    // "Timeout" and what timed out.
    explicit timeout(const std::string& text) : exception_io(text) {}
  };

  static constexpr uint32_t kNoDeadline = 0xFFFFFFFF;

  // The deadline is counted from here and never moves.
  PipeIO(HANDLE pipe, uint32_t timeout_ms, bool pump_messages);
  // With a manual-reset event lent by the caller, who keeps it for as long as
  // this object lives and lends it to nothing else meanwhile: creating and
  // closing an event per exchange is a good part of an exchange's cost.
  PipeIO(HANDLE pipe, HANDLE completion_event, uint32_t timeout_ms, bool pump_messages);
  PipeIO(const PipeIO&) = delete;
  PipeIO& operator=(const PipeIO&) = delete;

  void write(const void* bytes, size_t length, AbortSignal* abort) override;
  size_t read(void* buffer, size_t length, AbortSignal* abort) override;
  // One transfer; 0 only at the end of the stream.
  size_t read_partial(void* buffer, size_t length, AbortSignal* abort);

  // Milliseconds left at tick `now`; unsigned arithmetic survives the wrap of the tick counter.
  static uint32_t remaining(uint32_t start_tick, uint32_t now, uint32_t timeout_ms);

 private:
  uint32_t remaining_now() const;
  // Waits for the transfer or the abort event; WAIT_OBJECT_0 when the transfer completed.
  DWORD wait(HANDLE completion, HANDLE abort_event);
  // Waits for a pending transfer, abandoning it on abort or deadline; returns the count.
  DWORD finish_pending(OVERLAPPED& ov, AbortSignal* abort, bool reading);
  [[noreturn]] void abandon(OVERLAPPED& ov, AbortSignal* abort);
  void cancel(OVERLAPPED& ov) noexcept;

  HANDLE pipe_;
  corekit::win::unique_handle owned_event_;
  HANDLE completion_;
  uint32_t start_tick_;
  uint32_t timeout_;
  bool pump_messages_;
};

}  // namespace lowpath::worker_client
