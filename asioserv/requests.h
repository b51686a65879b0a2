// What the worker does with a request before and beside its driver calls: the
// payload's values checked and decoded, the channels it names checked against
// the open driver's, samples queued. Portable, so it is also fuzzed natively.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/frame_ring.h"
#include "protocol/frames.h"
#include "protocol/limits.h"
#include "protocol/payloads.h"

namespace asioserv {

using protocol::FrameRing;

// A failure the worker reports to its caller as the reply's text.
class WorkerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The payloads below have the length check_payload_length asked for.
uint32_t list_drivers_flag(const uint8_t* payload, size_t length);
float volume_gain(const uint8_t* payload, size_t length);
protocol::StreamConfig stream_config(const uint8_t* payload, size_t length);

// The open driver's output channels as the checks see them.
struct DriverOutputs {
  const std::string& name;
  long count;
  std::function<long(long channel)> sample_type;
};
// The listed channels, each one of the driver's, once, of a playable type.
std::vector<long> checked_channels(const std::vector<uint32_t>& list, const DriverOutputs& driver);

// The failure text for a request whose payload was too long to read. ring is
// the configured stream's, null without one.
std::string skipped_refusal(uint32_t command, uint32_t length, const FrameRing* ring);

// WriteSamples into the ring: whole frames of the ring's channels, as
// little-endian doubles; throws when not all of them fit.
void queue_samples(FrameRing& ring, const uint8_t* payload, size_t length);

}  // namespace asioserv
