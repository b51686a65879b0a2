// Reply parsing and the two composite exchanges built on call and send.
#include "worker/worker_commands.h"

#include <cstring>

#include "corekit/exceptions.h"
#include "worker/pipe_io.h"
#include "worker/worker_process.h"

// Turns worker replies into text or a bounded stream, and runs two exchanges. The control-panel
// request reuses the caller's worker, probing it first, while the listing creates its own worker
// and shuts it down after success. ReplyReader keeps position_ at or below size_, so size_ -
// position_ cannot wrap.
static_assert(sizeof(Guid) == 16, "a GUID goes on the wire as its 16 bytes");

// Without a zero byte the whole reply is the text; an empty reply gives an empty string.
std::string worker_error_text(const corekit::byte_buffer& reply) {
  if (reply.empty()) return std::string();
  const char* text = reinterpret_cast<const char*>(reply.data());
  const void* zero = std::memchr(text, 0, reply.size());
  return std::string(text, zero ? static_cast<const char*>(zero) - text : reply.size());
}

// Gives what is left when asked for more: with 10 bytes and position 8, asking for 4 yields 2,
// then 0.
size_t ReplyReader::read(void* buffer, size_t n, AbortSignal*) {
  size_t count = n < size_ - position_ ? n : size_ - position_;
  if (count) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return count;
}

void ReplyReader::read_object(void* buffer, size_t n, AbortSignal* abort) {
  // Checked before copying, so a failed read consumes nothing.
  if (n > size_ - position_) throw tunewright_io::exception_io_data_truncation();
  read(buffer, n, abort);
}

uint64_t ReplyReader::skip(uint64_t n, AbortSignal*) {
  size_t count = n < size_ - position_ ? static_cast<size_t>(n) : size_ - position_;
  position_ += count;
  return count;
}

void ReplyReader::skip_object(uint64_t n, AbortSignal*) {
  if (n > size_ - position_) throw tunewright_io::exception_io_data_truncation();
  position_ += static_cast<size_t>(n);
}

void request_control_panel(WorkerProcess& worker, const Guid& driver) {
  NeverAbortSignal abort;
  bool answered = false;
  try {
    corekit::byte_buffer reply;
    answered = worker.call(WorkerCommand::Ping, nullptr, 0, reply, abort) != 0;
  } catch (const WorkerProcess::busy&) {
    // A relaunch now would pull the pipes from under the pending exchange.
    throw;
  } catch (...) {
    // Any failure of the Ping is answered by a fresh worker.
  }
  // Reached with answered false both when the Ping threw and when call returned 0.
  if (!answered) worker.launch();
  worker.send(WorkerCommand::ShowControlPanel, &driver, sizeof(driver), abort);
}

void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply) {
  enumerate_drivers(flag, reply, WorkerSettings::playback());
}

void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply, const WorkerSettings& settings) {
  WorkerProcess worker(settings);
  NeverAbortSignal abort;
  // Lowest byte first whatever the machine's byte order: flag 1 becomes 1, 0, 0, 0.
  const uint8_t payload[4] = {static_cast<uint8_t>(flag), static_cast<uint8_t>(flag >> 8),
                              static_cast<uint8_t>(flag >> 16), static_cast<uint8_t>(flag >> 24)};
  if (worker.call(WorkerCommand::ListDrivers, payload, sizeof(payload), reply, abort) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  worker.shutdown();
}
