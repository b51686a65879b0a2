// libFuzzer target: the worker's own request handling (Worker::execute, its
// stream's states, the shared section's attach and the feed) over any stream
// of request frames, on the fake driver. Frames are read as the request
// reader reads them (a payload beyond the command's limit is skipped and
// refused) and answered as the request loop answers them: execute, then the
// poll of the driver's thread. Every request gets one well-formed reply,
// failures carry a text, answers have their command's size, what reaches the
// driver's float buffers is within full scale, and the worker closes only the
// sections it was given, once each.
//
// The fake driver is described by the OpenDriver GUID: byte 0 the number of
// outputs (mod 9), bytes 1-8 each output's sample type (from a table that
// includes DSD and an unknown code), byte 9 the buffer size, byte 10 its
// habits (bit 0 switches inside start, 1 switches while stopped, 2 tells its
// latency only once running, 3 refuses every rate), byte 11 its latency in
// units of 4 frames, byte 15 0xFF for a driver that is not installed.
//
// A request header's no-reply word carries what the driver does after the
// request in its upper bits: bits 8-10 one to eight buffer switches (one by
// default), bit 11 a reset request, bit 12 a buffer size change to the size in
// bits 16-23, bit 13 a latency change. After every configured stream the
// harness makes a section for it (handle value 0x100, header filled in as the
// component fills it) and one that describes another stream (0x104).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asioserv/request_frame.h"
#include "asioserv/sample_convert.h"
#include "asioserv/worker.h"
#include "drivers/asio/sample_types.h"
#include "fake/fake_driver.h"
#include "protocol/payloads.h"
#include "protocol/shared_stream.h"

namespace {

using namespace asioserv;
using Command = protocol::WorkerCommand;

// Every type of the interface and a code that is none.
constexpr auto kTypes = [] {
  std::array<long, asio::kSampleTypeCount + 1> codes{};
  for (size_t i = 0; i < asio::kSampleTypeCount; ++i) codes[i] = asio::kSampleTypes[i].code;
  codes.back() = 77;
  return codes;
}();
// The harness's memory: a larger stream is refused as an allocation would be.
constexpr uint64_t kMaxRingSamples = uint64_t{1} << 16;
constexpr uint64_t kSection = 0x100, kOtherSection = 0x104;

fake::Profile profile_of(const uint8_t* guid) {
  fake::Profile p;
  p.name = "Fuzzed";
  p.types.clear();
  for (uint8_t k = 0; k < guid[0] % 9; ++k) p.types.push_back(kTypes[guid[1 + k] % std::size(kTypes)]);
  p.buffer_frames = 1 + guid[9] % 64;
  p.switch_in_start = guid[10] & 1;
  p.switches_while_stopped = guid[10] & 2;
  p.latency_once_running = guid[10] & 4;
  p.refuses_rate = guid[10] & 8;
  p.latency = 4 * guid[11];
  p.record = false;
  return p;
}

// Floats the driver was handed must be within full scale.
void check_halves(long type, const uint8_t* half, long frames) {
  if (!fake::within_full_scale(type, half, frames)) std::abort();
}

// What a successful reply must hold for its command.
void check_answer(uint32_t command, const std::vector<uint8_t>& reply) {
  switch (static_cast<Command>(command)) {
    case Command::GetChannelCount:
    case Command::GetFreeFrames:
    case Command::ConfigureStream:
    case Command::OfferSharedStream:
      if (reply.size() != 4) std::abort();
      break;
    case Command::GetQueuedFrames:
      if (reply.size() != 8) std::abort();
      break;
    case Command::ListDrivers:
      protocol::decode_reply<Command::ListDrivers>(reply.data(), reply.size());
      break;
    default:
      if (!reply.empty()) std::abort();
  }
}

class Session {
 public:
  Session() : worker_(drivers_, sections_) {}

  void request(protocol::RequestHeader h, const uint8_t* payload) {
    const uint32_t driver_does = h.no_reply >> 8;
    h.no_reply &= 0xFF;
    if (h.command == static_cast<uint32_t>(Command::OpenDriver) && h.length == 16 && payload[15] != 0xFF)
      drivers_.install(protocol::decode_request<Command::OpenDriver>(payload, 16), profile_of(payload));
    std::vector<uint8_t> reply;
    bool success = false;
    {
      WorkerGuard hold(worker_.lock());
      try {
        if (h.length > payload_read_limit(h.command, worker_.ring_bytes())) worker_.refuse_skipped(h.command, h.length);
        refuse_what_the_harness_cannot_hold(h, payload);
        reply = worker_.execute(h.command, payload, h.length);
        check_answer(h.command, reply);
        success = true;
      } catch (const WorkerError& e) {
        reply.assign(e.what(), e.what() + std::strlen(e.what()));
        if (reply.empty()) std::abort();
      } catch (const protocol::truncated&) {
        std::abort();  // the lengths were checked before any payload was parsed
      }
      worker_.poll();
      if (success && h.command == static_cast<uint32_t>(Command::ConfigureStream)) make_sections(reply);
    }
    std::vector<uint8_t> frame = protocol::reply_frame(success, reply.data(), reply.size());
    protocol::ReplyHeader r = protocol::parse_reply_header(frame.data());
    if (r.status != (success ? 1u : 0u) || r.length != reply.size() ||
        frame.size() != protocol::kReplyHeaderBytes + reply.size())
      std::abort();
    drive(driver_does);
    check_closes();
  }

 private:
  void refuse_what_the_harness_cannot_hold(const protocol::RequestHeader& h, const uint8_t* payload) {
    if (h.command != static_cast<uint32_t>(Command::ConfigureStream) ||
        !protocol::check_payload_length(h.command, h.length, 0).empty())
      return;
    protocol::StreamConfig c = protocol::decode_request<Command::ConfigureStream>(payload, h.length);
    if ((uint64_t{c.frames} + 4096) * c.channels.size() > kMaxRingSamples)
      throw WorkerError("Not enough memory in the harness");
  }

  void make_sections(const std::vector<uint8_t>& reply) LOWPATH_REQUIRES(worker_.lock()) {
    // A new stream keeps no view of an earlier stream's section.
    if (sections_.views() != 0) std::abort();
    const uint32_t capacity = protocol::decode_reply<Command::ConfigureStream>(reply.data(), reply.size());
    const auto channels = static_cast<uint32_t>(worker_.frame_bytes() / sizeof(double));
    for (uint64_t handle : {kSection, kOtherSection}) {
      uint32_t c = handle == kSection ? channels : channels + 1;
      auto* h = static_cast<protocol::SharedStreamHeader*>(
          sections_.create(handle, protocol::shared_stream_bytes(c, capacity)));
      h->magic = protocol::kSharedStreamMagic;
      h->version = protocol::kSharedStreamVersion;
      h->channels = c;
      h->capacity = capacity;
    }
  }

  void drive(uint32_t does) {
    fake::Driver* d = drivers_.driver();
    if (!d) return;
    d->filled = check_halves;
    for (uint32_t k = 0; k <= (does & 7); ++k) d->buffer_switch();
    if (does & 8) d->message(asio::kAsioResetRequest);
    if (does & 16) {
      d->set_buffer_frames(1 + static_cast<long>((does >> 8) & 0xFF));
      d->message(asio::kAsioBufferSizeChange);
    }
    if (does & 32) d->message(asio::kAsioLatenciesChanged);
    WorkerGuard hold(worker_.lock());
    if (worker_.watch()) worker_.poll();
  }

  // The worker closes only the section it attached, and nothing else.
  void check_closes() {
    if (sections_.stray_closes() != 0 || sections_.closed().count(kOtherSection) != 0) std::abort();
  }

  fake::Host drivers_;
  fake::Sections sections_;
  Worker worker_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  callback_shared().gain.store(1.0f);
  callback_shared().rebuild.store(CallbackShared::none);
  callback_shared().latencies_changed.store(false);
  Session session;
  size_t at = 0;
  for (;;) {
    if (size - at < protocol::kRequestHeaderBytes) break;
    protocol::RequestHeader h = protocol::parse_request_header(data + at);
    at += protocol::kRequestHeaderBytes;
    if (h.length > size - at) break;  // the input ends inside the payload
    const uint8_t* payload = data + at;
    at += h.length;
    session.request(h, payload);
  }
  return 0;
}
