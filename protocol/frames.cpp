/*
 * Converts request and reply headers to and from bytes, builds whole reply frames, and checks a
 * request's payload length against its command. The check yields an error text, empty when the
 * length fits, and most commands take their expected size from their request type.
 */
#include "protocol/frames.h"

#include "protocol/payloads.h"

namespace protocol {

const char* command_name(uint32_t command) {
  switch (static_cast<WorkerCommand>(command)) {
#define LOWPATH_COMMAND_NAME(name, number) \
  case WorkerCommand::name:                \
    return #name;
    LOWPATH_WORKER_COMMANDS(LOWPATH_COMMAND_NAME)
#undef LOWPATH_COMMAND_NAME
  }
  // Reached by a number outside the command list, such as 0 or 20, since the switch has no
  // default.
  return nullptr;
}

// The three fields lie 4 bytes apart in this order, and parse_request_header reads them back from
// the same offsets.
void store_request_header(uint8_t out[kRequestHeaderBytes], const RequestHeader& h) {
  store_u32(out, h.no_reply);
  store_u32(out + 4, h.command);
  store_u32(out + 8, h.length);
}

RequestHeader parse_request_header(const uint8_t bytes[kRequestHeaderBytes]) {
  return {load_u32(bytes), load_u32(bytes + 4), load_u32(bytes + 8)};
}

ReplyHeader parse_reply_header(const uint8_t bytes[kReplyHeaderBytes]) {
  return {load_u32(bytes), load_u32(bytes + 4)};
}

std::vector<uint8_t> reply_frame(bool success, const void* payload, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(kReplyHeaderBytes + length);
  append_u32(out, success ? 1 : 0);
  append_u32(out, static_cast<uint32_t>(length));
  const auto* p = static_cast<const uint8_t*>(payload);
  // An empty reply may come with a null payload, so the pointer is used only when there are bytes
  // to copy.
  if (length) out.insert(out.end(), p, p + length);
  return out;
}

namespace {

// The command must be a listed one: command_name returns null for others, and a std::string cannot
// be built from null.
std::string wrong_length(WorkerCommand command, uint32_t length, const std::string& expected) {
  return std::string(command_name(static_cast<uint32_t>(command))) + ": a payload of " + std::to_string(length) +
         " bytes, expected " + expected;
}

// A request payload of one size, the request type's.
template <WorkerCommand C>
std::string fixed_length(uint32_t length, const char* holds = "") {
  // Taken from the request type at compile time, so changing that type also changes the length
  // accepted here.
  constexpr size_t size = kWireSize<typename Payload<C>::Request>;
  if (length == size) return std::string();
  return wrong_length(C, length, size == 0 ? std::string("none") : std::to_string(size) + holds);
}

}  // namespace

// frame_bytes matters only to WriteSamples; 0 stands for no stream.
std::string check_payload_length(uint32_t command, uint32_t length, size_t frame_bytes) {
  using C = WorkerCommand;
  switch (static_cast<C>(command)) {
    case C::Ping:
      return fixed_length<C::Ping>(length);
    case C::GetChannelCount:
      return fixed_length<C::GetChannelCount>(length);
    case C::GetFreeFrames:
      return fixed_length<C::GetFreeFrames>(length);
    case C::Start:
      return fixed_length<C::Start>(length);
    case C::Stop:
      return fixed_length<C::Stop>(length);
    case C::GetQueuedFrames:
      return fixed_length<C::GetQueuedFrames>(length);
    case C::Flush:
      return fixed_length<C::Flush>(length);
    case C::OfferSharedStream:
      return fixed_length<C::OfferSharedStream>(length);
    case C::ListDrivers:
      return fixed_length<C::ListDrivers>(length);
    case C::SetVolume:
      return fixed_length<C::SetVolume>(length);
    case C::SetupTestSignal:
      return fixed_length<C::SetupTestSignal>(length);
    case C::ShowControlPanel:
      return fixed_length<C::ShowControlPanel>(length, " (a driver GUID)");
    case C::OpenDriver:
      return fixed_length<C::OpenDriver>(length, " (a driver GUID)");
    case C::ReleaseDriver:
      return fixed_length<C::ReleaseDriver>(length);
    case C::SetBufferSize:
      return fixed_length<C::SetBufferSize>(length, " (frames)");
    case C::DescribeDriver:
      return fixed_length<C::DescribeDriver>(length, " (a driver GUID)");
    case C::AttachSharedStream:
      return fixed_length<C::AttachSharedStream>(length, " (a section handle and its size)");
    case C::ConfigureStream:
      // Three 4-byte values are the minimum, and further ones may follow up to the limit: 16 bytes
      // pass, 14 do not.
      return length >= 12 && length % 4 == 0 && length <= kSmallPayloadLimit
                 ? std::string()
                 : wrong_length(C::ConfigureStream, length, "12 or more, a multiple of 4 (rate, frames, channels)");
    case C::WriteSamples:
      // This must come before the remainder below, which would otherwise divide by zero.
      if (frame_bytes == 0) return std::string();  // the missing stream is the error to report
      // With 16-byte frames, 4096 bytes pass and 4100 are refused; an empty payload passes as zero
      // frames.
      return length % frame_bytes == 0
                 ? std::string()
                 : wrong_length(C::WriteSamples, length,
                                "a multiple of " + std::to_string(frame_bytes) + " (whole frames)");
  }
  return "Unknown command " + std::to_string(command);
}

}  // namespace protocol
