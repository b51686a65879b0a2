// The worker's command numbers, the reader that parses reply payloads, and the
// two composite exchanges: the control-panel request and the driver listing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "corekit/byte_buffer.h"
#include "corekit/stream_reader_base.h"
#include "tunewright/guid.h"

class WorkerProcess;
struct WorkerSettings;

enum class WorkerCommand : uint32_t {
  Ping = 1,
  ListDrivers = 2,
  ShowControlPanel = 3,
  OpenDriver = 4,
  GetChannelCount = 5,
  SetVolume = 6,
  ConfigureStream = 7,
  SetupTestSignal = 8,
  GetFreeFrames = 9,
  WriteSamples = 10,
  Start = 11,
  Stop = 12,
  GetQueuedFrames = 13,
  Flush = 14,
};

// The text of a failure reply: its bytes up to the first zero byte.
std::string worker_error_text(const corekit::byte_buffer& reply);

// A stream over one reply payload; the bytes are borrowed, abort signals ignored.
class ReplyReader final : public StreamReader {
 public:
  ReplyReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit ReplyReader(const corekit::byte_buffer& reply) : ReplyReader(reply.data(), reply.size()) {}

  size_t read(void* buffer, size_t n, AbortSignal* abort) override;
  void read_object(void* buffer, size_t n, AbortSignal* abort) override;
  uint64_t skip(uint64_t n, AbortSignal* abort) override;
  void skip_object(uint64_t n, AbortSignal* abort) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Opens the driver's control panel through a dialog worker, relaunching the
// worker first when it does not answer a Ping.
void request_control_panel(WorkerProcess& worker, const Guid& driver);

// Lists the drivers through a worker of its own (flag 1: with channel details);
// the reply buffer receives the driver list.
void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply);
void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply, const WorkerSettings& settings);

// One driver's channels, listed by a worker that opened that driver alone.
struct SingleDriverListing {
  bool listed = false;         // reply holds a driver list
  corekit::byte_buffer reply;  // with channels for this driver only
  std::string failure;         // why its channels are missing, if they are
};

// A worker per driver, all at once: a driver that crashes or hangs costs its
// own worker only, and any number of them cost one deadline together.
void enumerate_each_driver(const Guid* drivers, size_t count, SingleDriverListing* out);
void enumerate_each_driver(const Guid* drivers, size_t count, SingleDriverListing* out, const WorkerSettings& settings);
