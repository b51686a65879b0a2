// The output instance: opening, streaming, pause, flush, volume and latency.
#include "output/asio_output.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "catalogue/device_catalogue.h"
#include "catalogue/realtime_priority.h"
#include "corekit/byte_buffer.h"
#include "corekit/console.h"
#include "output/stream_routing.h"
#include "worker/pipe_io.h"
#include "worker/worker_commands.h"

namespace lowpath {

namespace {

uint32_t get_u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get_u64(const uint8_t* p) {
  return get_u32(p) | static_cast<uint64_t>(get_u32(p + 4)) << 32;
}

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A call whose reply must be exactly `size` bytes on success.
void call_sized(WorkerProcess& worker, WorkerCommand command, corekit::byte_buffer& reply, size_t size) {
  if (worker.call(command, nullptr, 0, reply, never_abort_signal()) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  if (reply.size() != size) throw WorkerProcess::failure();
}

}  // namespace

std::string AsioOutput::name_what_failed(const std::string& text) const {
  // A plain driver's device is the driver, and the worker's texts name it;
  // a mapping's driver may be gone, and then only its class id is left.
  if (device_.channel_map.empty()) return text;
  std::string driver(device_.driver_name.c_str());
  if (!driver.empty() && text.find("\"" + driver + "\"") != std::string::npos) return text;
  std::string mapping = "the channel mapping \"" + std::string(device_.name.c_str()) + "\"";
  return text + " (" + (driver.empty() ? mapping : "the ASIO driver \"" + driver + "\" of " + mapping) + ")";
}

AsioOutput::AsioOutput(const Guid& device_id, double buffer_seconds) : worker_(WorkerProcess::Kind::playback) {
  {
    corekit::array<ChannelMapping> devices = device_catalogue().list_devices();
    const ChannelMapping* found = nullptr;
    for (const ChannelMapping& d : devices) {
      if (d.device_id == device_id) {
        found = &d;
        break;
      }
    }
    if (!found) throw tunewright_io::exception_io("Could not locate the specified virtual ASIO device");
    device_ = *found;
  }
  try {
    worker_.call_or_fail(WorkerCommand::OpenDriver, &device_.driver_guid, sizeof(Guid), never_abort_signal());
  } catch (const WorkerProcess::failure& e) {
    throw WorkerProcess::failure(name_what_failed(e.what()));
  }
  buffer_seconds_ = buffer_seconds;
  if (!device_.channel_map.empty()) return;

  corekit::byte_buffer reply;
  if (worker_.call(WorkerCommand::GetChannelCount, nullptr, 0, reply, never_abort_signal()) == 0)
    throw WorkerProcess::failure(worker_error_text(reply));
  uint8_t count[4];
  ReplyReader(reply).read_object(count, sizeof(count), nullptr);
  device_.channel_map = default_channel_map(get_u32(count));
}

void AsioOutput::open_stream(const StreamSpec& spec) {
  playing_ = false;
  force_play_ = false;
  StreamRouting r = route_stream(device_.channel_map, spec);
  if (!r.all_mapped) corekit::console_print("Warning: not all played channels could be mapped to ASIO channels.");
  routing_ = std::move(r.routing);
  stream_channels_ = spec.channels;
  buffer_frames_ = stream_buffer_frames(spec.sample_rate, buffer_seconds_);
  // Only the worker's priority: it alone must keep the driver fed.
  if (realtime_priority() && worker_.process()) SetPriorityClass(worker_.process(), REALTIME_PRIORITY_CLASS);

  size_t k = r.device_channels.size();
  corekit::array<uint8_t> payload(4 * (k + 2));
  put_u32(payload.data(), spec.sample_rate);
  put_u32(payload.data() + 4, buffer_frames_);
  for (size_t i = 0; i < k; ++i) put_u32(payload.data() + 8 + 4 * i, r.device_channels[i]);
  worker_.call_or_fail(WorkerCommand::ConfigureStream, payload.data(), payload.size(), never_abort_signal());
}

void AsioOutput::write(const AudioChunk& chunk) {
  const AudioChunk* out = &chunk;
  AlignedAudioChunk rearranged;
  if (!routing_.empty()) {
    rearrange(chunk, routing_, rearranged);
    out = &rearranged;
  }
  force_play_ = false;
  worker_.send(WorkerCommand::WriteSamples, out->data(), out->frames() * out->channels() * sizeof(double),
               never_abort_signal());
}

size_t AsioOutput::free_frames() {
  if (paused_) return 0;
  corekit::byte_buffer reply;
  call_sized(worker_, WorkerCommand::GetFreeFrames, reply, 4);
  return get_u32(reply.data());
}

size_t AsioOutput::queued_frames() {
  corekit::byte_buffer reply;
  call_sized(worker_, WorkerCommand::GetQueuedFrames, reply, 8);
  return static_cast<size_t>(get_u64(reply.data()));
}

void AsioOutput::on_flush() {
  worker_.call_or_fail(WorkerCommand::Flush, nullptr, 0, never_abort_signal());
  // No Stop: the next audio configures the stream and starts it again.
  playing_ = false;
  stream_channels_ = 0;
  forget_open_spec();
}

void AsioOutput::on_update() {
  if (stream_channels_ == 0) return;
  if (playing_) {
    if (paused_) {
      worker_.call_or_fail(WorkerCommand::Stop, nullptr, 0, never_abort_signal());
      playing_ = false;
    }
    return;
  }
  if (paused_) return;
  // Start once the worker's buffer is at least half full, or when forced.
  if (force_play_ || free_frames() <= buffer_frames_ / 2) {
    worker_.call_or_fail(WorkerCommand::Start, nullptr, 0, never_abort_signal());
    playing_ = true;
  }
}

void AsioOutput::set_volume(double decibels) {
  float gain = volume_gain(decibels);
  uint8_t payload[4];
  std::memcpy(payload, &gain, sizeof(gain));
  worker_.call_or_fail(WorkerCommand::SetVolume, payload, sizeof(payload), never_abort_signal());
}

}  // namespace lowpath
