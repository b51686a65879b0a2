#include "protocol/frames.h"

namespace protocol {

const char* command_name(uint32_t command) {
  switch (static_cast<WorkerCommand>(command)) {
#define LOWPATH_COMMAND_NAME(name, number) \
  case WorkerCommand::name:                \
    return #name;
    LOWPATH_WORKER_COMMANDS(LOWPATH_COMMAND_NAME)
#undef LOWPATH_COMMAND_NAME
  }
  return nullptr;
}

void store_request_header(uint8_t out[request_header_bytes], const RequestHeader& h) {
  store_u32(out, h.no_reply);
  store_u32(out + 4, h.command);
  store_u32(out + 8, h.length);
}

RequestHeader parse_request_header(const uint8_t bytes[request_header_bytes]) {
  return {load_u32(bytes), load_u32(bytes + 4), load_u32(bytes + 8)};
}

ReplyHeader parse_reply_header(const uint8_t bytes[reply_header_bytes]) {
  return {load_u32(bytes), load_u32(bytes + 4)};
}

std::vector<uint8_t> reply_frame(bool success, const void* payload, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(reply_header_bytes + length);
  append_u32(out, success ? 1 : 0);
  append_u32(out, static_cast<uint32_t>(length));
  const auto* p = static_cast<const uint8_t*>(payload);
  if (length) out.insert(out.end(), p, p + length);
  return out;
}

namespace {

std::string wrong_length(uint32_t command, uint32_t length, const char* expected) {
  return std::string(command_name(command)) + ": a payload of " + std::to_string(length) + " bytes, expected " +
         expected;
}

}  // namespace

std::string check_payload_length(uint32_t command, uint32_t length, size_t frame_bytes) {
  switch (static_cast<WorkerCommand>(command)) {
    case WorkerCommand::Ping:
    case WorkerCommand::GetChannelCount:
    case WorkerCommand::GetFreeFrames:
    case WorkerCommand::Start:
    case WorkerCommand::Stop:
    case WorkerCommand::GetQueuedFrames:
    case WorkerCommand::Flush:
    case WorkerCommand::OfferSharedStream:
    case WorkerCommand::ReleaseDriver:
      return length == 0 ? std::string() : wrong_length(command, length, "none");
    case WorkerCommand::ListDrivers:
    case WorkerCommand::SetVolume:
    case WorkerCommand::SetupTestSignal:
      return length == 4 ? std::string() : wrong_length(command, length, "4");
    case WorkerCommand::ShowControlPanel:
    case WorkerCommand::OpenDriver:
      return length == 16 ? std::string() : wrong_length(command, length, "16 (a driver GUID)");
    case WorkerCommand::AttachSharedStream:
      return length == 16 ? std::string() : wrong_length(command, length, "16 (a section handle and its size)");
    case WorkerCommand::ConfigureStream:
      return length >= 12 && length % 4 == 0 && length <= small_payload_limit
                 ? std::string()
                 : wrong_length(command, length, "12 or more, a multiple of 4 (rate, frames, channels)");
    case WorkerCommand::WriteSamples:
      if (frame_bytes == 0) return std::string();  // the missing stream is the error to report
      return length % frame_bytes == 0
                 ? std::string()
                 : wrong_length(command, length,
                                ("a multiple of " + std::to_string(frame_bytes) + " (whole frames)").c_str());
  }
  return "Unknown command " + std::to_string(command);
}

std::vector<uint8_t> encode_stream_config(const StreamConfig& c) {
  std::vector<uint8_t> out;
  out.reserve(4 * (2 + c.channels.size()));
  append_u32(out, c.rate);
  append_u32(out, c.frames);
  for (uint32_t channel : c.channels) append_u32(out, channel);
  return out;
}

StreamConfig parse_stream_config(const uint8_t* payload, size_t length) {
  ByteReader r(payload, length);
  StreamConfig c;
  c.rate = r.u32();
  c.frames = r.u32();
  while (r.remaining() >= 4) c.channels.push_back(r.u32());
  return c;
}

std::vector<uint8_t> encode_u32(uint32_t v) {
  std::vector<uint8_t> out;
  append_u32(out, v);
  return out;
}

std::vector<uint8_t> encode_u64(uint64_t v) {
  std::vector<uint8_t> out;
  append_u64(out, v);
  return out;
}

std::vector<uint8_t> encode_gain(float gain) {
  return encode_u32(f32_bits(gain));
}

}  // namespace protocol
