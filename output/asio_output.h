// The output the host plays through: one driver opened in a worker of its
// own, fed through the buffering base.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/channel_mapping.h"
#include "corekit/array.h"
#include "output/buffered_output.h"
#include "tunewright/guids.h"
#include "worker_client/pipe_stream.h"
#include "worker_client/shared_stream.h"
#include "worker_client/worker_process.h"

namespace lowpath::output {

// The host's output interfaces an output answers to: the one the host SDK
// names first, then the rest of its family.
inline constexpr Guid kOutputInterfaceGuids[5] = {
    tw_guids::host_output_interface,   tw_guids::host_output_interface_2, tw_guids::host_output_interface_3,
    tw_guids::host_output_interface_4, tw_guids::host_output_interface_5,
};

class AsioOutput : public BufferedOutput {
 public:
  // Starts the worker of the device's driver and opens the driver; throws
  // "Could not locate the specified virtual ASIO device" for an id the
  // catalogue does not list.
  AsioOutput(const Guid& device_id, double buffer_seconds);

  void pause(bool state) override;
  void force_play() override { force_play_ = true; }
  void set_volume(double decibels) override;
  // What the pipe holds back goes out before the host waits, or when it
  // handed nothing more over.
  size_t update() override;

  void on_update() override;
  // While paused: a worker that died fails the call that notices it.
  void notice_dead_worker();
  void write(const AudioChunk& chunk) override;
  size_t free_frames() override;
  size_t queued_frames() override;
  void on_flush() override;
  void on_flush_alternate() override { on_flush(); }
  void open_stream(const StreamSpec& spec) override;

 protected:
  // Leaves a spare worker of the same executable for the next output.
  ~AsioOutput();

 private:
  // A failure text of the worker, with the mapping and its driver named
  // when the text does not name the driver.
  std::string name_what_failed(const std::string& text) const;
  // The worker moved the stream to the pipe: the section is sealed and left.
  void leave_moved_section();
  void start_pipe_stream();
  // A console line when the buffer size chosen for the driver is not one its
  // bounds allow: the worker then plays at the preferred size.
  void report_refused_size(uint32_t chosen_frames, const protocol::DriverState& state) const;

  catalogue::ChannelMapping device_;
  // The device is a driver's, its map the default one.
  bool plain_driver_ = false;
  worker_client::WorkerProcess worker_;
  // The worker streams through shared memory; the current stream's section.
  bool shared_offered_ = false;
  std::unique_ptr<worker_client::SharedStream> shared_;
  // Else the current stream's batches for the pipe.
  std::optional<worker_client::PipeStream> pipe_;
  bool wrote_ = false;
  // The configured stream's driver channels and rate.
  uint32_t device_channels_ = 0;
  uint32_t stream_rate_ = 0;
  double buffer_seconds_ = 0;
  uint32_t buffer_frames_ = 0;
  bool playing_ = false;
  bool paused_ = false;
  // When the pause began (GetTickCount64), and whether the worker has let go
  // of the driver since.
  uint64_t paused_since_ms_ = 0;
  bool released_ = false;
  bool force_play_ = false;
  uint32_t stream_channels_ = 0;
  corekit::array<uint32_t> routing_;
};

// The reference-counting layer: the host's last release destroys the output.
template <class Output>
class CountedOutput final : public Output {
 public:
  using Output::Output;
  uint32_t add_ref() override { return ++references_; }
  uint32_t release() override {
    uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  bool query(ServiceBase** out, const Guid& guid) override {
    for (const Guid& g : kOutputInterfaceGuids) {
      if (!(g == guid)) continue;
      add_ref();
      if (*out) (*out)->release();
      *out = this;
      return true;
    }
    return false;
  }

 private:
  std::atomic<uint32_t> references_{0};
};

}  // namespace lowpath::output
