// libFuzzer target: the worker's request loop over any stream of request
// frames, with a stand-in driver. Frames are read as the request reader reads
// them (a payload beyond the command's limit is skipped and refused), and
// executed through the worker's own checks, ring and feed; the stand-in plays
// the part of the driver and of its buffers. Every request gets one well-formed
// reply, failures carry a text, answers have their command's size, and what
// reaches the stand-in's buffers is clipped to full scale.
//
// The stand-in driver is described by the OpenDriver GUID: byte 0 the number
// of outputs (mod 9), bytes 1-8 each output's sample type (from a table that
// includes DSD and an unknown code), byte 9 the buffer size, byte 10 whether
// it switches inside start(), byte 15 0xFF for a driver that is not installed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asioserv/request_frame.h"
#include "asioserv/requests.h"
#include "asioserv/sample_convert.h"
#include "asioserv/stream_feed.h"
#include "protocol/driver_list.h"
#include "protocol/frames.h"

namespace {

using namespace asioserv;
using Command = WorkerCommand;

constexpr long kTypes[] = {asio::Int16LSB,   asio::Int24LSB,   asio::Int32LSB,    asio::Float32LSB,
                           asio::Float64LSB, asio::Int32LSB24, asio::Int16MSB,    asio::Int24MSB,
                           asio::Float32MSB, asio::Int32MSB16, asio::DSDInt8LSB1, 77};
// The stand-in's memory: a larger ring fails as an allocation would.
constexpr size_t kMaxRingSamples = size_t{1} << 16;

struct StandIn {
  std::string name = "Stand-in";
  std::vector<long> types;
  long buffer_frames = 0;
  bool switch_in_start = false;
};

struct Stream {
  std::vector<std::vector<uint8_t>> buffers;  // per channel, both halves
  std::optional<StreamFeed> feed;
  bool playing = false;
  long half = 0;
};

class Session {
 public:
  std::vector<uint8_t> execute(uint32_t command, const uint8_t* payload, size_t length);
  size_t ring_bytes() const { return ring_ ? ring_->capacity() * ring_->channels() * sizeof(double) : 0; }
  const FrameRing* ring() const { return ring_.get(); }
  void buffer_switch();

 private:
  StandIn& need_driver(uint32_t command) {
    if (!driver_) throw WorkerError(std::string(protocol::command_name(command)) + ": no ASIO driver is open");
    return *driver_;
  }
  std::vector<long> channels(const std::vector<uint32_t>& list) {
    return checked_channels(list, {driver_->name, static_cast<long>(driver_->types.size()),
                                   [this](long c) { return driver_->types[static_cast<size_t>(c)]; }});
  }
  void configure(uint32_t rate, uint32_t frames, const std::vector<long>& list);
  void close_stream() {
    stream_.reset();
    ring_.reset();
  }
  void stop() {
    if (!stream_ || !stream_->playing) return;
    stream_->feed->take_dry();
    stream_->playing = false;
    stream_->feed->clock().restart(driver_->buffer_frames, driver_->buffer_frames);
  }

  std::optional<StandIn> driver_;
  std::shared_ptr<FrameRing> ring_;
  std::vector<long> stream_types_;
  std::optional<Stream> stream_;
};

void Session::configure(uint32_t rate, uint32_t frames, const std::vector<long>& list) {
  if (rate > 768000)
    throw WorkerError("The ASIO driver \"" + driver_->name + "\" cannot play at " + std::to_string(rate));
  size_t ring_frames = std::max<size_t>(frames, 2 * static_cast<size_t>(driver_->buffer_frames));
  if (ring_frames * list.size() > kMaxRingSamples) throw WorkerError("Not enough memory");
  auto ring = std::make_shared<FrameRing>(ring_frames, list.size());
  close_stream();
  ring_ = ring;
  stream_.emplace();
  std::vector<FeedChannel> outputs;
  for (long c : list) {
    FeedChannel out;
    out.type = driver_->types[static_cast<size_t>(c)];
    out.bytes = sample_format(out.type).bytes;
    stream_->buffers.emplace_back(2 * static_cast<size_t>(driver_->buffer_frames) * static_cast<size_t>(out.bytes));
    out.halves[0] = stream_->buffers.back().data();
    out.halves[1] = stream_->buffers.back().data() + stream_->buffers.back().size() / 2;
    outputs.push_back(out);
  }
  stream_->feed.emplace(ring_, outputs, driver_->buffer_frames, true);
  stream_->feed->clock().set_latency(driver_->buffer_frames);
  stream_types_.clear();
  for (const FeedChannel& out : outputs) stream_types_.push_back(out.type);
}

// The stand-in driver asks for a half; floats must come out within full scale.
void Session::buffer_switch() {
  if (!stream_ || !stream_->playing) return;
  stream_->feed->fill(stream_->half);
  for (size_t j = 0; j < stream_->buffers.size(); ++j) {
    const uint8_t* half = stream_->buffers[j].data() + stream_->half * (stream_->buffers[j].size() / 2);
    for (long f = 0; f < driver_->buffer_frames; ++f) {
      double v = 0;
      if (stream_types_[j] == asio::Float32LSB) {
        float x;
        std::memcpy(&x, half + 4 * f, 4);
        v = x;
      } else if (stream_types_[j] == asio::Float64LSB) {
        std::memcpy(&v, half + 8 * f, 8);
      }
      if (!(v >= -1.0 && v <= 1.0)) std::abort();
    }
  }
  stream_->half ^= 1;
}

std::vector<uint8_t> Session::execute(uint32_t command, const uint8_t* payload, size_t length) {
  std::string bad = protocol::check_payload_length(command, static_cast<uint32_t>(length),
                                                   ring_ ? ring_->channels() * sizeof(double) : 0);
  if (!bad.empty()) throw WorkerError(bad);
  std::vector<uint8_t> result;
  switch (static_cast<Command>(command)) {
    case Command::Ping:
    case Command::ShowControlPanel:
      break;
    case Command::ListDrivers: {
      uint32_t flag = list_drivers_flag(payload, length);
      std::vector<protocol::ListedDriver> listed(1);
      listed[0].name = u"Stand-in";
      if (driver_ && flag != 0)
        for (long type : driver_->types) listed[0].channels.push_back({static_cast<uint32_t>(type), "Out"});
      result = protocol::encode_driver_list(listed);
      break;
    }
    case Command::OpenDriver:
      close_stream();
      driver_.reset();
      if (payload[15] == 0xFF) throw WorkerError("No ASIO driver is installed with this class");
      driver_.emplace();
      for (uint8_t k = 0; k < payload[0] % 9; ++k) driver_->types.push_back(kTypes[payload[1 + k] % std::size(kTypes)]);
      driver_->buffer_frames = 1 + payload[9] % 64;
      driver_->switch_in_start = payload[10] & 1;
      break;
    case Command::GetChannelCount:
      result = protocol::encode_reply<Command::GetChannelCount>(static_cast<uint32_t>(need_driver(command).types.size()));
      break;
    case Command::SetVolume:
      callback_shared().gain.store(volume_gain(payload, length));
      break;
    case Command::ConfigureStream: {
      need_driver(command);
      protocol::StreamConfig config = stream_config(payload, length);
      configure(config.rate, config.frames, channels(config.channels));
      result = protocol::encode_reply<Command::ConfigureStream>(static_cast<uint32_t>(ring_->capacity()));
      break;
    }
    case Command::OfferSharedStream:
    case Command::AttachSharedStream:
      // Sections are a Windows matter; the pipe exchanges are what is fuzzed.
      throw WorkerError(std::string(protocol::command_name(command)) + ": not in this stand-in");
    case Command::SetupTestSignal: {
      need_driver(command);
      configure(48000, 256, channels({protocol::decode_request<Command::SetupTestSignal>(payload, length)}));
      std::vector<double> tone(256);
      for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(0.13 * static_cast<double>(i));
      ring_->write(tone.data(), tone.size());
      break;
    }
    case Command::GetFreeFrames:
      if (!ring_) throw WorkerError("GetFreeFrames: no stream is configured");
      result = protocol::encode_reply<Command::GetFreeFrames>(static_cast<uint32_t>(ring_->free_frames()));
      break;
    case Command::WriteSamples:
      if (!ring_) throw WorkerError("WriteSamples: no stream is configured");
      if (stream_ && stream_->playing) stream_->feed->take_dry();
      queue_samples(*ring_, payload, length);
      break;
    case Command::Start:
      need_driver(command);
      if (!stream_) throw WorkerError("Start: no stream is configured");
      if (stream_->playing) break;
      stream_->feed->clock().restart(driver_->buffer_frames, driver_->buffer_frames);
      stream_->feed->take_dry();
      stream_->feed->begin_start(__builtin_frame_address(0));
      stream_->playing = true;
      if (driver_->switch_in_start) buffer_switch();
      stream_->feed->end_start();
      break;
    case Command::Stop:
      need_driver(command);
      stop();
      break;
    case Command::GetQueuedFrames:
      result = protocol::encode_reply<Command::GetQueuedFrames>(
          !ring_ ? 0 : ring_->queued() + (stream_->playing ? stream_->feed->clock().unheard() : 0));
      break;
    case Command::Flush:
      stop();
      if (ring_) ring_->clear();
      break;
  }
  return result;
}

// What a successful reply must hold for its command.
void check_answer(uint32_t command, const std::vector<uint8_t>& reply) {
  switch (static_cast<Command>(command)) {
    case Command::GetChannelCount:
    case Command::GetFreeFrames:
    case Command::ConfigureStream:
      if (reply.size() != 4) std::abort();
      break;
    case Command::GetQueuedFrames:
      if (reply.size() != 8) std::abort();
      break;
    case Command::ListDrivers:
      if (protocol::decode_driver_list(reply.data(), reply.size()).size() != 1) std::abort();
      break;
    default:
      if (!reply.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  callback_shared().gain.store(1.0f);
  Session session;
  size_t at = 0;
  for (;;) {
    if (size - at < protocol::request_header_bytes) break;
    protocol::RequestHeader h = protocol::parse_request_header(data + at);
    at += protocol::request_header_bytes;
    if (h.length > size - at) break;  // the input ends inside the payload
    const uint8_t* payload = data + at;
    at += h.length;

    std::vector<uint8_t> reply;
    bool success = false;
    try {
      if (h.length > payload_read_limit(h.command, session.ring_bytes()))
        throw WorkerError(skipped_refusal(h.command, h.length, session.ring()));
      reply = session.execute(h.command, payload, h.length);
      check_answer(h.command, reply);
      success = true;
    } catch (const WorkerError& e) {
      reply.assign(e.what(), e.what() + std::strlen(e.what()));
      if (reply.empty()) std::abort();
    } catch (const protocol::truncated&) {
      std::abort();  // the lengths were checked before any payload was parsed
    }
    std::vector<uint8_t> frame = protocol::reply_frame(success, reply.data(), reply.size());
    protocol::ReplyHeader r = protocol::parse_reply_header(frame.data());
    if (r.status != (success ? 1u : 0u) || r.length != reply.size() ||
        frame.size() != protocol::reply_header_bytes + reply.size())
      std::abort();
    session.buffer_switch();
  }
  return 0;
}
