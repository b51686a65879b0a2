// The request and reply framing of the worker's pipes, and the payload checks
// that come before any request is executed. Portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "worker/worker_commands.h"

namespace asioserv {

// The command numbers are the component's own table.
using Command = WorkerCommand;

constexpr size_t request_header_bytes = 12;

struct RequestHeader {
  uint32_t no_reply;
  uint32_t command;
  uint32_t length;
  bool wants_reply() const { return no_reply == 0; }
};

RequestHeader parse_request_header(const uint8_t bytes[request_header_bytes]);

// A payload larger than this is never read into memory: it is skipped.
// WriteSamples may carry up to the ring's size in bytes.
constexpr size_t small_payload_limit = 64 * 1024;

const char* command_name(uint32_t command);

// Empty when the payload length suits the command; otherwise the failure text.
// frame_bytes is the configured stream's bytes per frame (0: none).
std::string check_payload_length(uint32_t command, uint32_t length, size_t frame_bytes);

// The most bytes of this request that may be read into memory.
size_t payload_read_limit(uint32_t command, size_t ring_bytes);

inline uint32_t load_u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
float load_f32(const uint8_t* p);

// Reply frames: status, length, payload.
std::vector<uint8_t> reply_frame(bool success, const void* payload, size_t length);
inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void append_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace asioserv
