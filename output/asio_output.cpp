// The output instance: opening, streaming, pause, flush, volume and latency.
#include "output/asio_output.h"

#include <windows.h>

#include <string>
#include <vector>

#include "catalogue/buffer_choices.h"
#include "catalogue/device_catalogue.h"
#include "catalogue/driver_worker.h"
#include "catalogue/playback_options.h"
#include "catalogue/speakers.h"
#include "corekit/console.h"
#include "corekit/host_link.h"
#include "output/stream_routing.h"
#include "protocol/buffer_sizes.h"
#include "worker_client/pipe_io.h"
#include "worker_client/spare_worker.h"
#include "worker_client/worker_commands.h"

namespace lowpath::output {

std::string AsioOutput::name_what_failed(const std::string& text) const {
  // A plain driver's device is the driver, and the worker's texts name it;
  // a mapping's driver may be gone, and then only its class id is left.
  if (device_.channel_map.empty()) return text;
  std::string driver(device_.driver_name.c_str());
  if (!driver.empty() && text.find("\"" + driver + "\"") != std::string::npos) return text;
  std::string mapping = "the channel mapping \"" + std::string(device_.name.c_str()) + "\"";
  return text + " (" + (driver.empty() ? mapping : "the ASIO driver \"" + driver + "\" of " + mapping) + ")";
}

namespace {

catalogue::ChannelMapping located_device(const Guid& device_id) {
  corekit::array<catalogue::ChannelMapping> devices = catalogue::device_catalogue().list_devices();
  for (const catalogue::ChannelMapping& d : devices)
    if (d.device_id == device_id) return d;
  // The 64-bit worker, which plays a driver it did not list, may be what
  // could not list it: its launch failure says what is wrong, as it did when
  // it was started before the device was looked up. (A missing 32-bit worker
  // is left to its console line: most devices are not its.)
  if (!view_listed(catalogue::DriverBitness::x64))
    worker_client::WorkerProcess probe(
        worker_settings(catalogue::DriverBitness::x64, worker_client::WorkerProcess::Kind::playback));
  throw tunewright_io::exception_io("Could not locate the specified virtual ASIO device");
}

// Whom the output's worker serves, for the texts of its faults.
std::string subject_of(const catalogue::ChannelMapping& device) {
  if (!device.driver_name.empty()) return "the ASIO driver \"" + std::string(device.driver_name.c_str()) + "\"";
  return "the channel mapping \"" + std::string(device.name.c_str()) + "\"";
}

}  // namespace

// The device first: its driver's bitness says which worker to start.
AsioOutput::AsioOutput(const Guid& device_id, double buffer_seconds)
    : device_(located_device(device_id)),
      worker_(worker_client::spare_or_launch(catalogue::worker_settings_for(
          device_.driver_guid, device_.driver_name, worker_client::WorkerProcess::Kind::playback))) {
  worker_.set_subject(subject_of(device_));
  // The offer does not wait for the driver: both go out at once, and the
  // offer's round trip hides behind the driver's loading.
  std::vector<uint8_t> open = protocol::encode_request<protocol::WorkerCommand::OpenDriver>(device_.driver_guid);
  corekit::byte_buffer reply;
  const uint32_t chosen_frames = catalogue::chosen_buffer_frames(device_.driver_guid);
  const uint32_t posted = GetTickCount();
  try {
    worker_.post(protocol::WorkerCommand::OpenDriver, open.data(), open.size(), worker_client::never_abort_signal());
    worker_.post(protocol::WorkerCommand::OfferSharedStream, nullptr, 0, worker_client::never_abort_signal());
    if (chosen_frames) {
      std::vector<uint8_t> size = protocol::encode_request<protocol::WorkerCommand::SetBufferSize>(chosen_frames);
      worker_.post(protocol::WorkerCommand::SetBufferSize, size.data(), size.size(),
                   worker_client::never_abort_signal());
      // For the console line of a size the driver does not allow.
      worker_.post(protocol::WorkerCommand::DescribeDriver, open.data(), open.size(),
                   worker_client::never_abort_signal());
    }
    if (worker_.collect(reply, worker_.timeout_ms(), worker_client::never_abort_signal()) == 0)
      throw worker_client::WorkerProcess::failure(worker_client::worker_error_text(reply));
  } catch (const worker_client::WorkerProcess::failure& e) {
    throw worker_client::WorkerProcess::failure(name_what_failed(e.what()));
  }
  shared_offered_ =
      worker_.collect(reply, worker_client::PipeIO::remaining(posted, GetTickCount(), worker_.timeout_ms()),
                      worker_client::never_abort_signal()) != 0;
  // A worker that does not know the request refuses it as unknown: the driver
  // then plays at its preferred size.
  if (chosen_frames) {
    worker_.collect(reply, worker_client::PipeIO::remaining(posted, GetTickCount(), worker_.timeout_ms()),
                    worker_client::never_abort_signal());
    if (worker_.collect(reply, worker_client::PipeIO::remaining(posted, GetTickCount(), worker_.timeout_ms()),
                        worker_client::never_abort_signal()) != 0 &&
        reply.size() == protocol::kWireSize<protocol::DriverState>)
      report_refused_size(chosen_frames,
                          protocol::decode_reply<protocol::WorkerCommand::DescribeDriver>(reply.data(), reply.size()));
  }
  buffer_seconds_ = buffer_seconds;
  if (!device_.channel_map.empty()) return;

  device_.channel_map = catalogue::default_channel_map(channel_count(worker_, worker_client::never_abort_signal()));
  plain_driver_ = true;
}

void AsioOutput::report_refused_size(uint32_t chosen_frames, const protocol::DriverState& state) const {
  const protocol::BufferBounds bounds{state.min, state.max, state.preferred, state.granularity};
  if (!protocol::bounds_usable(bounds) || protocol::buffer_size_allowed(bounds, chosen_frames)) return;
  std::string line = "The ASIO driver \"" + std::string(device_.driver_name.c_str()) +
                     "\" does not allow a buffer of " + std::to_string(chosen_frames) + " frames (it allows " +
                     std::to_string(state.min) + " to " + std::to_string(state.max) +
                     " frames): it plays with its preferred " + std::to_string(state.preferred) + " frames";
  corekit::console_print(line.c_str());
}

AsioOutput::~AsioOutput() {
  // Launched before this output's worker is shut down, so that it starts
  // while that one ends; not for a host that is letting the component go.
  if (corekit::services_ready()) start_spare(worker_client::WorkerSettings::playback(worker_.executable_name()));
}

void AsioOutput::open_stream(const StreamSpec& spec) {
  playing_ = false;
  released_ = false;  // the worker opens a released driver for the new stream
  force_play_ = false;
  StreamRouting r = route_stream(device_.channel_map, spec, plain_driver_);
  if (!r.all_mapped) corekit::console_print("Warning: not all played channels could be mapped to ASIO channels.");
  routing_ = std::move(r.routing);
  stream_channels_ = spec.channels;
  buffer_frames_ = stream_buffer_frames(spec.sample_rate, buffer_seconds_);
  // Only the worker's priority: it alone must keep the driver fed.
  if (catalogue::playback_options().realtime_priority && worker_.process())
    SetPriorityClass(worker_.process(), REALTIME_PRIORITY_CLASS);

  protocol::StreamConfig config;
  config.rate = spec.sample_rate;
  config.frames = buffer_frames_;
  config.channels.assign(r.device_channels.begin(), r.device_channels.end());
  shared_.reset();
  pipe_.reset();
  const auto channels = static_cast<uint32_t>(config.channels.size());
  uint32_t capacity = configure_stream(worker_, config, worker_client::never_abort_signal());
  device_channels_ = channels;
  stream_rate_ = spec.sample_rate;
  if (shared_offered_)
    shared_ = worker_client::SharedStream::attach(worker_, channels, capacity, worker_client::never_abort_signal());
  if (!shared_) start_pipe_stream();
}

void AsioOutput::start_pipe_stream() {
  // A quarter of the buffer at a time: the worker's ring stays at least three
  // quarters full, and the pipe carries a few large exchanges a second.
  pipe_.emplace(worker_, device_channels_, stream_rate_, buffer_frames_ / 4);
  pipe_->set_playing(playing_);
}

size_t AsioOutput::update() {
  wrote_ = false;
  size_t room = BufferedOutput::update();
  if (pipe_ && (room == 0 || !wrote_)) pipe_->send(worker_client::never_abort_signal());
  return room;
}

void AsioOutput::write(const AudioChunk& chunk) {
  const AudioChunk* out = &chunk;
  corekit::AlignedAudioChunk rearranged;
  if (!routing_.empty()) {
    rearrange(chunk, routing_, rearranged);
    out = &rearranged;
  }
  force_play_ = false;
  wrote_ = true;
  if (shared_)
    shared_->write(out->data(), out->frames());
  else if (pipe_)
    pipe_->write(out->data(), out->frames(), worker_client::never_abort_signal());
  else
    write_samples(worker_, out->data(), out->frames() * out->channels(), worker_client::never_abort_signal());
}

void AsioOutput::leave_moved_section() {
  if (!shared_ || !shared_->moved()) return;
  shared_->seal();
  shared_.reset();
  start_pipe_stream();
}

size_t AsioOutput::free_frames() {
  if (paused_) return 0;
  leave_moved_section();
  if (shared_ && shared_->usable(worker_)) return shared_->free_frames();
  if (pipe_) return pipe_->free_frames(worker_client::never_abort_signal());
  return worker_client::free_frames(worker_, worker_client::never_abort_signal());
}

size_t AsioOutput::queued_frames() {
  leave_moved_section();
  if (shared_ && shared_->usable(worker_)) return static_cast<size_t>(shared_->queued_frames());
  return static_cast<size_t>(worker_client::queued_frames(worker_, worker_client::never_abort_signal())) +
         (pipe_ ? pipe_->held_frames() : 0);
}

void AsioOutput::on_flush() {
  flush_playback(worker_, worker_client::never_abort_signal());
  shared_.reset();
  pipe_.reset();
  // No Stop: the next audio configures the stream and starts it again.
  playing_ = false;
  stream_channels_ = 0;
  forget_open_spec();
}

namespace {

// A pause this long lets the driver go, when the option asks for it.
constexpr uint64_t kReleaseAfterPauseMs = 2000;

}  // namespace

void AsioOutput::pause(bool state) {
  if (state && !paused_) paused_since_ms_ = GetTickCount64();
  paused_ = state;
}

void AsioOutput::on_update() {
  if (stream_channels_ == 0) return;
  // Before the start and while paused nothing else would ask the worker.
  if (pipe_) pipe_->notice_ended_worker();
  if (playing_) {
    if (paused_) {
      // What is held back stays queued for the resume.
      if (pipe_) pipe_->send(worker_client::never_abort_signal());
      stop_playback(worker_, worker_client::never_abort_signal());
      if (pipe_) pipe_->set_playing(false);
      playing_ = false;
    }
    return;
  }
  if (paused_) {
    notice_dead_worker();
    if (!released_ && GetTickCount64() - paused_since_ms_ > kReleaseAfterPauseMs &&
        catalogue::playback_options().release_while_paused) {
      release_driver(worker_, worker_client::never_abort_signal());
      released_ = true;
    }
    return;
  }
  // Start once the worker's buffer is at least half full, or when forced.
  if (force_play_ || free_frames() <= buffer_frames_ / 2) {
    if (pipe_) pipe_->send(worker_client::never_abort_signal());
    // A released driver is opened again by the Start; its failure names it.
    try {
      start_playback(worker_, worker_client::never_abort_signal());
    } catch (const worker_client::WorkerProcess::failure& e) {
      throw worker_client::WorkerProcess::failure(name_what_failed(e.what()));
    }
    if (pipe_) pipe_->set_playing(true);
    released_ = false;
    playing_ = true;
  }
}

void AsioOutput::notice_dead_worker() {
  // Nothing else asks the worker while paused. Its beat says it runs, and the
  // system is asked only once the beat is late; a dead worker's broken pipe
  // then gives the text any call would.
  if (shared_ && shared_->usable(worker_)) return;
  if (worker_.alive()) return;
  worker_client::queued_frames(worker_, worker_client::never_abort_signal());
}

void AsioOutput::set_volume(double decibels) {
  worker_client::set_volume(worker_, volume_gain(decibels), worker_client::never_abort_signal());
}

}  // namespace lowpath::output
