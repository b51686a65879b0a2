// chain_bench's yardstick: the same player loop plays the same file into the
// same virtual driver profile, but the driver is loaded into this process and
// its callback reads the worker's own ring through the worker's own feed and
// conversion. Only the process boundary and its transport are missing.
//   baseline_host CLSID SECONDS_OF_BUFFER POLL_MS FILE
// Prints one line: audio and wall seconds, this process's and the Wine
// server's CPU seconds over the playing, and the underruns.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asioserv/sample_convert.h"
#include "asioserv/stream_feed.h"
#include "bench/chain_support.h"
#include "drivers/asio/asio_abi.h"
#include "output/buffered_output.h"
#include "output/stream_routing.h"
#include "player.h"
#include "protocol/frame_ring.h"

namespace {

// Turns every result other than ASE_OK into an exception naming the call, which ends the run
// through the handler in wmain.
void check(asio::Error e, const char* call) {
  if (e != asio::ASE_OK) throw std::runtime_error(std::string("ASIO ") + call + " failed (" + std::to_string(e) + ")");
}

// An output as the component's, with the driver in the host: starts once its
// ring is half full, as the component does, and counts a dry switch followed
// by more music as an underrun, as the worker does.
class InProcessOutput final : public lowpath::BufferedOutput {
 public:
  InProcessOutput(const GUID& clsid, double buffer_seconds) : buffer_seconds_(buffer_seconds) {
    // The class id is passed as the interface id too: ASIO drivers share no interface id of their
    // own, and each answers to its class id.
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&driver_));
    if (FAILED(hr) || !driver_) throw std::runtime_error("the driver could not be created");
    if (!driver_->init(nullptr)) throw std::runtime_error("the driver failed to start");
  }
  // The stream goes first, because stopping it and disposing its buffers still call the driver.
  ~InProcessOutput() {
    close_stream();
    driver_->Release();
  }

  // The counts are constant because the object lives on wmain's stack and its scope ends it, not a
  // last release.
  uint32_t add_ref() override { return 1; }
  uint32_t release() override { return 1; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  // Only noted here; the driver is stopped or started by the next on_update.
  void pause(bool state) override { paused_ = state; }
  void force_play() override { force_play_ = true; }
  // The gain is kept outside the feed, so it can be set with no stream open.
  void set_volume(double decibels) override { asioserv::callback_shared().gain.store(lowpath::volume_gain(decibels)); }

  void open_stream(const lowpath::StreamSpec& spec) override {
    close_stream();
    check(driver_->setSampleRate(spec.sample_rate), "setSampleRate");
    long min = 0, max = 0, preferred = 0, granularity = 0;
    check(driver_->getBufferSize(&min, &max, &preferred, &granularity), "getBufferSize");
    // Zeroed entries leave isInput false, which asks the driver for output channels; the zeroed
    // ChannelInfo below does the same.
    buffers_.assign(spec.channels, asio::BufferInfo{});
    std::vector<asioserv::FeedChannel> channels(spec.channels);
    for (uint32_t c = 0; c < spec.channels; ++c) {
      buffers_[c].channelNum = static_cast<long>(c);
      asio::ChannelInfo info{};
      info.channel = static_cast<long>(c);
      check(driver_->getChannelInfo(&info), "getChannelInfo");
      channels[c].type = info.type;
      channels[c].bytes = asioserv::sample_format(info.type).bytes;
    }
    // Fills in the two half-buffer addresses of each channel, so the feed's channels can take them
    // only after this call.
    check(driver_->createBuffers(buffers_.data(), static_cast<long>(spec.channels), preferred,
                                 &asioserv::driver_callbacks()),
          "createBuffers");
    for (uint32_t c = 0; c < spec.channels; ++c)
      for (int h = 0; h < 2; ++h) {
        channels[c].halves[h] = buffers_[c].buffers[h];
        // Silence until the first callback fills the halves. At 512 frames of 4-byte samples, 2048
        // bytes are cleared in each half.
        if (buffers_[c].buffers[h])
          std::memset(buffers_[c].buffers[h], 0,
                      static_cast<size_t>(preferred) * static_cast<size_t>(channels[c].bytes));
      }
    ring_frames_ = lowpath::stream_buffer_frames(spec.sample_rate, buffer_seconds_);
    ring_ = std::make_shared<protocol::FrameRing>(ring_frames_, spec.channels);
    feed_.emplace(ring_, std::move(channels), preferred, true);
    // The call is also the question whether the driver wants it: the feed gets the hook only after
    // an ASE_OK.
    if (driver_->outputReady() == asio::ASE_OK)
      feed_->set_output_ready([](void* d) { static_cast<asio::Driver*>(d)->outputReady(); }, driver_);
    long input = 0, output = 0;
    // With no usable answer, one buffer is taken as the latency.
    if (driver_->getLatencies(&input, &output) != asio::ASE_OK || output < 0) output = preferred;
    latency_ = output;
    buffer_frames_ = preferred;
    // Last, so that callbacks find only a finished feed. The pointer leads into feed_ and must be
    // withdrawn before feed_ is reset.
    asioserv::set_current_feed(&*feed_);
  }

  void on_update() override {
    if (!feed_) return;
    if (playing_) {
      // A pause stops the driver but keeps ring, feed and buffers, so what is queued is still
      // there on resuming.
      if (paused_) {
        driver_->stop();
        playing_ = false;
      }
      return;
    }
    if (paused_) return;
    // With a ring of 1000 frames, playing starts once 500 or fewer are free. force_play_ lets a
    // shorter remainder start, which might otherwise never reach that mark.
    if (force_play_ || ring_->free_frames() <= ring_frames_ / 2) {
      // Clock and feed are made ready before start(), since callbacks may come as soon as the
      // driver runs.
      feed_->clock().restart(latency_);
      feed_->drop_dry();
      check(driver_->start(), "start");
      playing_ = true;
    }
  }

  void write(const AudioChunk& chunk) override {
    // Collected only when more music arrives, so running dry at the end of the file, with no write
    // after it, adds nothing.
    if (playing_) underruns += feed_->take_underruns();
    // More music has come, so a start waits for the half-full ring again.
    force_play_ = false;
    ring_->write(chunk.data(), chunk.frames());
  }
  // No room is reported while paused or without a stream, which holds the player back from
  // writing.
  size_t free_frames() override { return paused_ || !ring_ ? 0 : ring_->free_frames(); }
  size_t queued_frames() override {
    if (!ring_) return 0;
    // While playing, frames that left the ring but are not yet heard count too: 300 in the ring
    // and 200 unheard make 500.
    return static_cast<size_t>(ring_->queued() + (playing_ ? feed_->clock().unheard() : 0));
  }
  void on_flush() override { close_stream(); }

  uint64_t underruns = 0;

 private:
  // The order matters: the driver stops, the callbacks lose the feed, the driver's buffers go, and
  // only then the feed that points into them. Without a feed there is nothing open, so repeated
  // calls do nothing.
  void close_stream() {
    if (!feed_) return;
    if (playing_) driver_->stop();
    playing_ = false;
    asioserv::set_current_feed(nullptr);
    driver_->disposeBuffers();
    feed_.reset();
    ring_.reset();
    forget_open_spec();
  }

  asio::Driver* driver_ = nullptr;
  double buffer_seconds_;
  std::vector<asio::BufferInfo> buffers_;
  std::shared_ptr<protocol::FrameRing> ring_;
  std::optional<asioserv::StreamFeed> feed_;
  uint32_t ring_frames_ = 0;
  long buffer_frames_ = 0, latency_ = 0;
  bool playing_ = false, paused_ = false, force_play_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: baseline_host CLSID SECONDS_OF_BUFFER POLL_MS FILE\n");
    return 2;
  }
  try {
    GUID clsid;
    if (FAILED(CLSIDFromString(argv[1], &clsid))) throw std::runtime_error("not a class id");
    const double buffer = _wtof(argv[2]);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    twhost::WavReader reader(chain::open_test_file(argv[4]));
    twhost::PlayResult r;
    uint64_t underruns = 0;
    double cpu = 0, server = 0;
    {
      // The inner block destroys the output, and with it releases the driver, before
      // CoUninitialize.
      InProcessOutput output(clsid, buffer);
      std::vector<twhost::PlaySource> sources = {{"baseline", &reader}};
      twhost::PlayOptions options;
      options.buffer_seconds = buffer;
      options.lines = nullptr;
      options.progress = nullptr;
      options.poll_ms = static_cast<unsigned>(_wtoi(argv[3]));
      // Metered from here, so loading and initialising the driver in the constructor stays out of
      // the figures.
      bench::CpuMeter self = bench::own_meter(), wine{nullptr, bench::wine_server_stat()};
      double self_before = self.seconds(), wine_before = wine.seconds();
      r = twhost::play(output, "baseline", sources, options);
      cpu = self.seconds() - self_before;
      server = wine.seconds() - wine_before;
      underruns = output.underruns;
    }
    CoUninitialize();
    std::printf("audio %.6f wall %.6f cpu %.6f server %.6f underruns %" PRIu64 "\n", r.audio_seconds, r.wall_seconds,
                cpu, server, underruns);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "baseline_host: %s\n", e.what());
    return 1;
  }
}
