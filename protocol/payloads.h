// Every command's request and reply payload as a type, with one encode and one
// decode for each: the component and the worker both go through these, so
// neither reads a payload by its byte offsets. Portable.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/commands.h"
#include "protocol/driver_list.h"
#include "tunewright/guid.h"

namespace protocol {

// No payload.
struct None {};

// ConfigureStream: the rate, the buffer length and, per sample of a frame,
// the 0-based driver output channel it plays on.
struct StreamConfig {
  uint32_t rate = 0;
  uint32_t frames = 0;
  std::vector<uint32_t> channels;
};

// AttachSharedStream: the section's handle value in the worker's process (the
// component duplicated it there) and the section's size in bytes.
struct SectionHandle {
  uint64_t handle = 0;
  uint64_t bytes = 0;
};

using DriverList = std::vector<ListedDriver>;

// DescribeDriver: what the driver answered once opened: getBufferSize's four
// numbers, its sample rate (Hz, 0 when it did not say) and its output latency
// in frames (-1 when it did not say). The worker's word: bound before use.
struct DriverState {
  int32_t min = 0;
  int32_t max = 0;
  int32_t preferred = 0;
  int32_t granularity = 0;
  uint32_t rate = 0;
  int32_t output_latency = -1;
};

// What each command carries: its request payload, and its reply payload on
// success. A failure's payload is always its UTF-8 text.
template <WorkerCommand C>
struct Payload;
#define LOWPATH_PAYLOAD(command, request, reply) \
  template <>                                    \
  struct Payload<WorkerCommand::command> {       \
    using Request = request;                     \
    using Reply = reply;                         \
  };
LOWPATH_PAYLOAD(Ping, None, None)
LOWPATH_PAYLOAD(ListDrivers, uint32_t, DriverList)  // the flag: 0, 1 with channels, 2 the open driver's only
LOWPATH_PAYLOAD(ShowControlPanel, Guid, None)
LOWPATH_PAYLOAD(OpenDriver, Guid, None)
LOWPATH_PAYLOAD(GetChannelCount, None, uint32_t)
LOWPATH_PAYLOAD(SetVolume, float, None)                   // a linear gain
LOWPATH_PAYLOAD(ConfigureStream, StreamConfig, uint32_t)  // the ring's capacity in frames
LOWPATH_PAYLOAD(SetupTestSignal, uint32_t, None)          // the driver output channel
LOWPATH_PAYLOAD(GetFreeFrames, None, uint32_t)
LOWPATH_PAYLOAD(Start, None, None)
LOWPATH_PAYLOAD(Stop, None, None)
LOWPATH_PAYLOAD(GetQueuedFrames, None, uint64_t)
LOWPATH_PAYLOAD(Flush, None, None)
LOWPATH_PAYLOAD(OfferSharedStream, None, uint32_t)  // the shared stream's version
LOWPATH_PAYLOAD(AttachSharedStream, SectionHandle, None)
LOWPATH_PAYLOAD(ReleaseDriver, None, None)
LOWPATH_PAYLOAD(SetBufferSize, uint32_t, None)  // frames for the next streams; 0: the driver's preferred size
LOWPATH_PAYLOAD(DescribeDriver, Guid, DriverState)
#undef LOWPATH_PAYLOAD
// WriteSamples has no reply and carries samples, which are never copied on
// the way out: see sample_bytes and samples_of below.

// The encoded size of a value of fixed size, 0 for one that has none.
template <class T>
constexpr size_t kWireSize = 0;
template <>
inline constexpr size_t kWireSize<uint32_t> = 4;
template <>
inline constexpr size_t kWireSize<uint64_t> = 8;
template <>
inline constexpr size_t kWireSize<float> = 4;
template <>
inline constexpr size_t kWireSize<Guid> = 16;
template <>
inline constexpr size_t kWireSize<SectionHandle> = 16;
template <>
inline constexpr size_t kWireSize<DriverState> = 24;

// The codec of each payload type; decode throws truncated when the bytes end
// before the value, and leaves any bytes after it.
void encode_value(std::vector<uint8_t>& out, None);
void encode_value(std::vector<uint8_t>& out, uint32_t v);
void encode_value(std::vector<uint8_t>& out, uint64_t v);
void encode_value(std::vector<uint8_t>& out, float v);
void encode_value(std::vector<uint8_t>& out, const Guid& v);
void encode_value(std::vector<uint8_t>& out, const StreamConfig& v);
void encode_value(std::vector<uint8_t>& out, const SectionHandle& v);
void encode_value(std::vector<uint8_t>& out, const DriverList& v);
void encode_value(std::vector<uint8_t>& out, const DriverState& v);
template <class T>
T decode_value(ByteReader& in);

template <class T>
std::vector<uint8_t> encode(const T& value) {
  std::vector<uint8_t> out;
  encode_value(out, value);
  return out;
}
template <class T>
T decode(const uint8_t* bytes, size_t size) {
  ByteReader in(bytes, size);
  return decode_value<T>(in);
}

template <WorkerCommand C>
std::vector<uint8_t> encode_request(const typename Payload<C>::Request& value) {
  return encode(value);
}
template <WorkerCommand C>
typename Payload<C>::Request decode_request(const uint8_t* bytes, size_t size) {
  return decode<typename Payload<C>::Request>(bytes, size);
}
template <WorkerCommand C>
std::vector<uint8_t> encode_reply(const typename Payload<C>::Reply& value) {
  return encode(value);
}
template <WorkerCommand C>
typename Payload<C>::Reply decode_reply(const uint8_t* bytes, size_t size) {
  return decode<typename Payload<C>::Reply>(bytes, size);
}

// WriteSamples: interleaved frames of little-endian doubles, which is this
// machine's own form, so the sender's samples are the payload as they are.
static_assert(std::endian::native == std::endian::little && sizeof(double) == 8,
              "the samples go on the wire in the machine's own form");
struct SampleBytes {
  const void* data;
  size_t size;
};
inline SampleBytes sample_bytes(const double* samples, size_t count) {
  return {samples, count * sizeof(double)};
}
// The payload's samples (length / 8 of them), copied into staging only when
// the bytes are not aligned for doubles.
const double* samples_of(const uint8_t* payload, size_t length, std::vector<double>& staging);

}  // namespace protocol
