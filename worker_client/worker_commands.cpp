// Reply parsing and the two composite exchanges built on call and send.
#include "worker_client/worker_commands.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corekit/exceptions.h"
#include "protocol/limits.h"
#include "worker_client/pipe_io.h"
#include "worker_client/spare_worker.h"
#include "worker_client/worker_process.h"

namespace lowpath::worker_client {

namespace {

using Command = protocol::WorkerCommand;

// A request with its typed payload whose reply is only its status.
template <Command C>
void call_with(WorkerProcess& worker, const typename protocol::Payload<C>::Request& value, AbortSignal& abort) {
  std::vector<uint8_t> payload = protocol::encode_request<C>(value);
  worker.call_or_fail(C, payload.data(), payload.size(), abort);
}

// A request without a payload whose reply must be its one value, of exactly its size.
template <Command C>
typename protocol::Payload<C>::Reply call_for_value(WorkerProcess& worker, AbortSignal& abort) {
  corekit::byte_buffer reply;
  if (worker.call(C, nullptr, 0, reply, abort) == 0) throw WorkerProcess::failure(worker_error_text(reply));
  if (reply.size() != protocol::kWireSize<typename protocol::Payload<C>::Reply>) throw WorkerProcess::failure();
  return protocol::decode_reply<C>(reply.data(), reply.size());
}

}  // namespace

void open_driver(WorkerProcess& worker, const Guid& driver, AbortSignal& abort) {
  call_with<Command::OpenDriver>(worker, driver, abort);
}

uint32_t channel_count(WorkerProcess& worker, AbortSignal& abort) {
  corekit::byte_buffer reply;
  if (worker.call(protocol::WorkerCommand::GetChannelCount, nullptr, 0, reply, abort) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  // Later bytes are ignored; fewer than the count's are a truncation.
  uint8_t count[protocol::kWireSize<uint32_t>];
  ReplyReader(reply).read_object(count, sizeof(count), nullptr);
  const uint32_t n = protocol::decode_reply<Command::GetChannelCount>(count, sizeof(count));
  // A channel map is made of this many entries.
  if (n > static_cast<uint32_t>(protocol::kMaxChannels))
    throw WorkerProcess::failure("GetChannelCount: the worker answered " + std::to_string(n) +
                                 " output channels, more than the " + std::to_string(protocol::kMaxChannels) +
                                 " a driver may have");
  return n;
}

uint32_t configure_stream(WorkerProcess& worker, const protocol::StreamConfig& config, AbortSignal& abort) {
  std::vector<uint8_t> payload = protocol::encode_request<Command::ConfigureStream>(config);
  corekit::byte_buffer reply;
  if (worker.call(Command::ConfigureStream, payload.data(), payload.size(), reply, abort) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  const uint32_t capacity = reply.size() >= protocol::kWireSize<uint32_t>
                                ? protocol::decode_reply<Command::ConfigureStream>(reply.data(), reply.size())
                                : 0;
  // A shared section of this many frames is made: no more than was asked and
  // what the driver may hold besides.
  if (capacity > config.frames + protocol::kMaxHeldFrames)
    throw WorkerProcess::failure("ConfigureStream: the worker answered a buffer of " + std::to_string(capacity) +
                                 " frames for the " + std::to_string(config.frames) +
                                 " asked, more than a driver may hold besides");
  return capacity;
}

void setup_test_signal(WorkerProcess& worker, uint32_t channel, AbortSignal& abort) {
  call_with<Command::SetupTestSignal>(worker, channel, abort);
}

void set_volume(WorkerProcess& worker, float gain, AbortSignal& abort) {
  call_with<Command::SetVolume>(worker, gain, abort);
}

void start_playback(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(protocol::WorkerCommand::Start, nullptr, 0, abort);
}

void stop_playback(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(protocol::WorkerCommand::Stop, nullptr, 0, abort);
}

void release_driver(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(protocol::WorkerCommand::ReleaseDriver, nullptr, 0, abort);
}

void flush_playback(WorkerProcess& worker, AbortSignal& abort) {
  worker.call_or_fail(protocol::WorkerCommand::Flush, nullptr, 0, abort);
}

uint32_t free_frames(WorkerProcess& worker, AbortSignal& abort) {
  return call_for_value<Command::GetFreeFrames>(worker, abort);
}

uint64_t queued_frames(WorkerProcess& worker, AbortSignal& abort) {
  return call_for_value<Command::GetQueuedFrames>(worker, abort);
}

void write_samples(WorkerProcess& worker, const double* samples, size_t count, AbortSignal& abort) {
  protocol::SampleBytes bytes = protocol::sample_bytes(samples, count);
  worker.send(Command::WriteSamples, bytes.data, bytes.size, abort);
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
    answered = worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, abort) != 0;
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
  std::vector<uint8_t> payload = protocol::encode_request<Command::ShowControlPanel>(driver);
  if (worker.call_unless_late(Command::ShowControlPanel, payload.data(), payload.size(), reply, status, abort) &&
      status == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
}

void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply) {
  enumerate_drivers(flag, reply, WorkerSettings::playback());
}

namespace {

// Written and read by its own thread only.
thread_local AbortSignal* t_listing_abort = nullptr;

}  // namespace

ListingAbortScope::ListingAbortScope(AbortSignal& signal) {
  t_listing_abort = &signal;
}

ListingAbortScope::~ListingAbortScope() {
  t_listing_abort = nullptr;
}

AbortSignal& listing_abort_signal() {
  return t_listing_abort ? *t_listing_abort : never_abort_signal();
}

namespace {

// The ListDrivers flag that lists the channels of the open driver only.
constexpr uint32_t kOpenDriverChannels = 2;
// How often the workers of a listing are looked at for their replies.
constexpr DWORD kReplyPollMs = 10;

}  // namespace

void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply, const WorkerSettings& settings) {
  AbortSignal& abort = listing_abort_signal();
  abort.check();
  WorkerProcess worker(settings);
  std::vector<uint8_t> payload = protocol::encode_request<Command::ListDrivers>(flag);
  if (worker.call(Command::ListDrivers, payload.data(), payload.size(), reply, abort) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  worker.shutdown();
}

void enumerate_each_driver(const Guid* drivers, size_t count, SingleDriverListing* out) {
  enumerate_each_driver(drivers, count, out, WorkerSettings::playback());
}

namespace {

// Worker k opens drivers[k] first when drivers are given, then lists. Every
// worker has its requests before any reply is awaited, so the drivers load
// side by side and all of them share one deadline. Replies are read as they
// come: a driver that answers at once is done, and said to be, before one
// that hangs.
void list_side_by_side(const WorkerSettings* settings, const Guid* drivers, uint32_t flag, size_t count,
                       SingleDriverListing* out, bool keep_spares = false,
                       const std::function<void(size_t)>& each_done = {}) {
  AbortSignal& abort = listing_abort_signal();
  const bool loads_none = !drivers && flag == 0;
  std::vector<uint8_t> list = protocol::encode_request<Command::ListDrivers>(flag);
  std::vector<uint8_t> open;
  std::vector<std::optional<WorkerProcess>> workers(count);
  for (size_t k = 0; k < count; ++k) {
    try {
      abort.check();
      std::optional<WorkerProcess> spare = loads_none ? take_spare(settings[k]) : std::optional<WorkerProcess>();
      if (spare)
        workers[k].emplace(std::move(*spare));
      else
        workers[k].emplace(settings[k]);
      if (drivers) {
        open = protocol::encode_request<Command::OpenDriver>(drivers[k]);
        workers[k]->post(Command::OpenDriver, open.data(), open.size(), abort);
      }
      workers[k]->post(protocol::WorkerCommand::ListDrivers, list.data(), list.size(), abort);
    } catch (const std::exception& e) {
      out[k].failure = e.what();
    }
  }
  const uint32_t start = GetTickCount();
  // Per worker: the replies still to read (OpenDriver's, then ListDrivers').
  std::vector<int> due(count, drivers ? 2 : 1);
  for (size_t k = 0; k < count; ++k) {
    if (workers[k] && out[k].failure.empty()) continue;
    // Never started, or its requests could not be written: final already.
    due[k] = 0;
    if (each_done) each_done(k);
  }
  for (bool waiting = true; waiting;) {
    waiting = false;
    for (size_t k = 0; k < count; ++k) {
      if (due[k] == 0) continue;
      const uint32_t left = PipeIO::remaining(start, GetTickCount(), settings[k].timeout_ms);
      if (left > 0 && !workers[k]->reply_ready() && !abort.is_aborted()) {
        waiting = true;
        continue;
      }
      try {
        corekit::byte_buffer opened;
        // A driver that would not open is still listed, without channels.
        if (due[k] == 2) {
          --due[k];
          if (workers[k]->collect(opened, left, abort) == 0) out[k].failure = worker_error_text(opened);
          waiting = true;
          continue;
        }
        due[k] = 0;
        if (workers[k]->collect(out[k].reply, left, abort) == 0)
          throw WorkerProcess::failure(worker_error_text(out[k].reply));
        out[k].listed = true;
      } catch (const std::exception& e) {
        due[k] = 0;
        out[k].failure = e.what();
      }
      if (each_done) each_done(k);
      if (!loads_none || !out[k].listed) continue;
      if (keep_spares && out[k].reply.size() >= 4 && protocol::load_u32(out[k].reply.data()) > 0)
        keep_spare(std::move(*workers[k]));
      else
        workers[k]->let_go();
      workers[k].reset();
    }
    if (waiting) Sleep(kReplyPollMs);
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

void enumerate_each_driver(const Guid* drivers, const WorkerSettings* settings, size_t count, SingleDriverListing* out,
                           const std::function<void(size_t)>& each_done) {
  list_side_by_side(settings, drivers, kOpenDriverChannels, count, out, false, each_done);
}

void describe_each_driver(const Guid* drivers, const WorkerSettings* settings, size_t count, DriverDescription* out) {
  NeverAbortSignal abort;
  std::vector<std::optional<WorkerProcess>> workers(count);
  for (size_t k = 0; k < count; ++k) {
    try {
      workers[k].emplace(settings[k]);
      std::vector<uint8_t> request = protocol::encode_request<Command::DescribeDriver>(drivers[k]);
      workers[k]->post(Command::DescribeDriver, request.data(), request.size(), abort);
    } catch (const std::exception&) {
      workers[k].reset();
    }
  }
  const uint32_t start = GetTickCount();
  for (size_t k = 0; k < count; ++k) {
    if (!workers[k]) continue;
    try {
      corekit::byte_buffer reply;
      const uint32_t left = PipeIO::remaining(start, GetTickCount(), settings[k].timeout_ms);
      if (workers[k]->collect(reply, left, abort) != 0 && reply.size() == protocol::kWireSize<protocol::DriverState>) {
        out[k].state = protocol::decode_reply<Command::DescribeDriver>(reply.data(), reply.size());
        out[k].known = true;
      }
    } catch (const std::exception&) {
      // Not known: the page shows no state for it.
    }
  }
  // All pipes first: stuck workers then share one grace period.
  for (std::optional<WorkerProcess>& w : workers)
    if (w) w->close_pipes();
}

void enumerate_drivers_side_by_side(uint32_t flag, const WorkerSettings* settings, size_t count,
                                    SingleDriverListing* out, bool keep_spares) {
  list_side_by_side(settings, nullptr, flag, count, out, keep_spares);
}

}  // namespace lowpath::worker_client
