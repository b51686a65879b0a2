// Reply parsing and the two composite exchanges built on call and send.
#include "worker_client/worker_commands.h"

#include <cstring>
#include <optional>
#include <vector>

#include "corekit/exceptions.h"
#include "worker_client/pipe_io.h"
#include "worker_client/worker_process.h"

static_assert(sizeof(Guid) == 16, "a GUID goes on the wire as its 16 bytes");

namespace {

void call_with(WorkerProcess& worker, WorkerCommand command, const std::vector<uint8_t>& payload, AbortSignal& abort) {
  worker.call_or_fail(command, payload.data(), payload.size(), abort);
}

// A call whose reply must be exactly `size` bytes on success.
corekit::byte_buffer call_sized(WorkerProcess& worker, WorkerCommand command, size_t size, AbortSignal& abort) {
  corekit::byte_buffer reply;
  if (worker.call(command, nullptr, 0, reply, abort) == 0) throw WorkerProcess::failure(worker_error_text(reply));
  if (reply.size() != size) throw WorkerProcess::failure();
  return reply;
}

}  // namespace

void open_driver(WorkerProcess& worker, const Guid& driver, AbortSignal& abort) {
  worker.call_or_fail(WorkerCommand::OpenDriver, &driver, sizeof(driver), abort);
}

uint32_t channel_count(WorkerProcess& worker, AbortSignal& abort) {
  corekit::byte_buffer reply;
  if (worker.call(WorkerCommand::GetChannelCount, nullptr, 0, reply, abort) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  uint8_t count[4];
  ReplyReader(reply).read_object(count, sizeof(count), nullptr);
  return protocol::load_u32(count);
}

uint32_t configure_stream(WorkerProcess& worker, const protocol::StreamConfig& config, AbortSignal& abort) {
  std::vector<uint8_t> payload = protocol::encode_stream_config(config);
  corekit::byte_buffer reply;
  if (worker.call(WorkerCommand::ConfigureStream, payload.data(), payload.size(), reply, abort) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  return reply.size() >= 4 ? protocol::load_u32(reply.data()) : 0;
}

bool offer_shared_stream(WorkerProcess& worker, AbortSignal& abort) {
  corekit::byte_buffer reply;
  return worker.call(WorkerCommand::OfferSharedStream, nullptr, 0, reply, abort) != 0;
}

void setup_test_signal(WorkerProcess& worker, uint32_t channel, AbortSignal& abort) {
  call_with(worker, WorkerCommand::SetupTestSignal, protocol::encode_u32(channel), abort);
}

void set_volume(WorkerProcess& worker, float gain, AbortSignal& abort) {
  call_with(worker, WorkerCommand::SetVolume, protocol::encode_gain(gain), abort);
}

void start_playback(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(WorkerCommand::Start, nullptr, 0, abort);
}

void stop_playback(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(WorkerCommand::Stop, nullptr, 0, abort);
}

void release_driver(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(WorkerCommand::ReleaseDriver, nullptr, 0, abort);
}

void flush_playback(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(WorkerCommand::Flush, nullptr, 0, abort);
}

uint32_t free_frames(WorkerProcess& worker, AbortSignal& abort) {
  return protocol::load_u32(call_sized(worker, WorkerCommand::GetFreeFrames, 4, abort).data());
}

uint64_t queued_frames(WorkerProcess& worker, AbortSignal& abort) {
  return protocol::load_u64(call_sized(worker, WorkerCommand::GetQueuedFrames, 8, abort).data());
}

void write_samples(WorkerProcess& worker, const double* samples, size_t count, AbortSignal& abort) {
  // The pipe carries little-endian doubles, this machine's own form.
  worker.send(WorkerCommand::WriteSamples, samples, count * sizeof(double), abort);
}

std::string worker_error_text(const corekit::byte_buffer& reply) {
  if (reply.empty()) return std::string();
  const char* text = reinterpret_cast<const char*>(reply.data());
  const void* zero = std::memchr(text, 0, reply.size());
  return std::string(text, zero ? static_cast<const char*>(zero) - text : reply.size());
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
  if (!answered) worker.launch();
  // A reply, so that a driver that cannot be created says why; a modal panel
  // answers only once it is closed, and a late reply is no failure.
  corekit::byte_buffer reply;
  uint32_t status = 0;
  if (worker.call_unless_late(WorkerCommand::ShowControlPanel, &driver, sizeof(driver), reply, status, abort) &&
      status == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
}

void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply) {
  enumerate_drivers(flag, reply, WorkerSettings::playback());
}

namespace {

// The ListDrivers flag that lists the channels of the open driver only.
constexpr uint32_t kOpenDriverChannels = 2;

}  // namespace

void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply, const WorkerSettings& settings) {
  WorkerProcess worker(settings);
  NeverAbortSignal abort;
  std::vector<uint8_t> payload = protocol::encode_u32(flag);
  if (worker.call(WorkerCommand::ListDrivers, payload.data(), payload.size(), reply, abort) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  worker.shutdown();
}

void enumerate_each_driver(const Guid* drivers, size_t count, SingleDriverListing* out) {
  enumerate_each_driver(drivers, count, out, WorkerSettings::playback());
}

namespace {

// Worker k opens drivers[k] first when drivers are given, then lists. Every
// worker has its requests before any reply is awaited, so the drivers load
// side by side and all of them share one deadline.
void list_side_by_side(const WorkerSettings* settings, const Guid* drivers, uint32_t flag, size_t count,
                       SingleDriverListing* out) {
  NeverAbortSignal abort;
  std::vector<uint8_t> list = protocol::encode_u32(flag);
  std::vector<std::optional<WorkerProcess>> workers(count);
  for (size_t k = 0; k < count; ++k) {
    try {
      workers[k].emplace(settings[k]);
      if (drivers) workers[k]->post(WorkerCommand::OpenDriver, &drivers[k], sizeof(Guid), abort);
      workers[k]->post(WorkerCommand::ListDrivers, list.data(), list.size(), abort);
    } catch (const std::exception& e) {
      out[k].failure = e.what();
    }
  }
  const uint32_t start = GetTickCount();
  for (size_t k = 0; k < count; ++k) {
    if (!workers[k] || !out[k].failure.empty()) continue;
    const uint32_t timeout = settings[k].timeout_ms;
    try {
      corekit::byte_buffer opened;
      // A driver that would not open is still listed, without channels.
      if (drivers && workers[k]->collect(opened, PipeIO::remaining(start, GetTickCount(), timeout), abort) == 0)
        out[k].failure = worker_error_text(opened);
      if (workers[k]->collect(out[k].reply, PipeIO::remaining(start, GetTickCount(), timeout), abort) == 0)
        throw WorkerProcess::failure(worker_error_text(out[k].reply));
      out[k].listed = true;
    } catch (const std::exception& e) {
      out[k].failure = e.what();
    }
  }
  // All pipes first: stuck workers then share one grace period.
  for (std::optional<WorkerProcess>& w : workers)
    if (w) w->close_pipes();
}

}  // namespace

void enumerate_each_driver(const Guid* drivers, size_t count, SingleDriverListing* out,
                           const WorkerSettings& settings) {
  std::vector<WorkerSettings> each(count, settings);
  list_side_by_side(each.data(), drivers, kOpenDriverChannels, count, out);
}

void enumerate_each_driver(const Guid* drivers, const WorkerSettings* settings, size_t count,
                           SingleDriverListing* out) {
  list_side_by_side(settings, drivers, kOpenDriverChannels, count, out);
}

void enumerate_drivers_side_by_side(uint32_t flag, const WorkerSettings* settings, size_t count,
                                    SingleDriverListing* out) {
  list_side_by_side(settings, nullptr, flag, count, out);
}
