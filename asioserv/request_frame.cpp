/*
 * Reads request headers, judges a payload's length by its command and builds reply frames, keeping
 * no state between calls. A length check answers with an empty string when the length is
 * acceptable and with the refusal text otherwise. For sample data the check depends on the frame
 * size and the read limit on the ring size, both passed in by the caller.
 */
#include "asioserv/request_frame.h"

#include <cstring>

namespace asioserv {

RequestHeader parse_request_header(const uint8_t bytes[request_header_bytes]) {
  // The words at offsets 0, 4 and 8 fill the header by position, so their order here must match
  // its fields.
  return {load_u32(bytes), load_u32(bytes + 4), load_u32(bytes + 8)};
}

const char* command_name(uint32_t command) {
  // Ordered by command number starting at 1; a new name must stand at its number's place, and the
  // bound below must grow with it.
  static const char* const names[] = {"Ping",
                                      "ListDrivers",
                                      "ShowControlPanel",
                                      "OpenDriver",
                                      "GetChannelCount",
                                      "SetVolume",
                                      "ConfigureStream",
                                      "SetupTestSignal",
                                      "GetFreeFrames",
                                      "WriteSamples",
                                      "Start",
                                      "Stop",
                                      "GetQueuedFrames",
                                      "Flush"};
  // Command 14 gives names[13], "Flush"; 0 and 15 give null.
  return command >= 1 && command <= 14 ? names[command - 1] : nullptr;
}

namespace {

std::string wrong_length(uint32_t command, uint32_t length, const char* expected) {
  // A string cannot be built from null, so this may be called only for a command that has a name.
  return std::string(command_name(command)) + ": a payload of " + std::to_string(length) + " bytes, expected " +
         expected;
}

}  // namespace

std::string check_payload_length(uint32_t command, uint32_t length, size_t frame_bytes) {
  switch (static_cast<Command>(command)) {
    case Command::Ping:
    case Command::GetChannelCount:
    case Command::GetFreeFrames:
    case Command::Start:
    case Command::Stop:
    case Command::GetQueuedFrames:
    case Command::Flush:
      return length == 0 ? std::string() : wrong_length(command, length, "none");
    case Command::ListDrivers:
    case Command::SetVolume:
    case Command::SetupTestSignal:
      return length == 4 ? std::string() : wrong_length(command, length, "4");
    case Command::ShowControlPanel:
    case Command::OpenDriver:
      return length == 16 ? std::string() : wrong_length(command, length, "16 (a driver GUID)");
    case Command::ConfigureStream:
      // Lengths 12 and 16 pass, 8 and 14 do not. The upper bound is the one payload_read_limit
      // gives, so a length accepted here can also be held in memory.
      return length >= 12 && length % 4 == 0 && length <= small_payload_limit
                 ? std::string()
                 : wrong_length(command, length, "12 or more, a multiple of 4 (rate, frames, channels)");
    case Command::WriteSamples:
      // Returning here also keeps a zero divisor from the remainder below.
      if (frame_bytes == 0) return std::string();  // the missing stream is the error to report
      // With frames of 8 bytes, 4096 passes and 4100 is refused; an empty payload passes.
      return length % frame_bytes == 0
                 ? std::string()
                 : wrong_length(command, length,
                                ("a multiple of " + std::to_string(frame_bytes) + " (whole frames)").c_str());
  }
  // Reached by a number that matches no case above.
  return "Unknown command " + std::to_string(command);
}

size_t payload_read_limit(uint32_t command, size_t ring_bytes) {
  if (command == static_cast<uint32_t>(Command::WriteSamples)) return ring_bytes;
  return small_payload_limit;
}

float load_f32(const uint8_t* p) {
  uint32_t bits = load_u32(p);
  float f;
  // Copying the bits avoids reading the integer through a float pointer, which the language does
  // not allow; 0x3F800000 becomes 1.0.
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

std::vector<uint8_t> reply_frame(bool success, const void* payload, size_t length) {
  std::vector<uint8_t> out;
  // The 8 bytes are the success word and the length word that precede the payload.
  out.reserve(8 + length);
  append_u32(out, success ? 1 : 0);
  append_u32(out, static_cast<uint32_t>(length));
  const auto* p = static_cast<const uint8_t*>(payload);
  // A null payload is fine with length 0, as the range is then empty.
  out.insert(out.end(), p, p + length);
  return out;
}

}  // namespace asioserv
