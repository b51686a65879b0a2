// The request and reply frames of the worker's pipes, and the length each
// command's payload must have (payloads.h has their contents). Portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/commands.h"

namespace protocol {

constexpr size_t kRequestHeaderBytes = 12;
constexpr size_t kReplyHeaderBytes = 8;

struct RequestHeader {
  uint32_t no_reply = 0;  // 0: one reply follows; 1: none
  uint32_t command = 0;
  uint32_t length = 0;
  bool wants_reply() const { return no_reply == 0; }
};
void store_request_header(uint8_t out[kRequestHeaderBytes], const RequestHeader& h);
RequestHeader parse_request_header(const uint8_t bytes[kRequestHeaderBytes]);

struct ReplyHeader {
  uint32_t status = 0;  // 0: failure, the payload its text
  uint32_t length = 0;
};
ReplyHeader parse_reply_header(const uint8_t bytes[kReplyHeaderBytes]);
std::vector<uint8_t> reply_frame(bool success, const void* payload, size_t length);

// A request payload larger than this is never read into memory by the worker;
// only WriteSamples may carry more, up to its ring's size.
constexpr size_t kSmallPayloadLimit = size_t{64} * 1024;

// Empty when the payload length suits the command; otherwise the failure text.
// frame_bytes is the configured stream's bytes per frame (0: none).
std::string check_payload_length(uint32_t command, uint32_t length, size_t frame_bytes);

}  // namespace protocol
