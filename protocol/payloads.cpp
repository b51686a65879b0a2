#include "protocol/payloads.h"

#include <cstring>

namespace protocol {

void encode_value(std::vector<uint8_t>&, None) {}

void encode_value(std::vector<uint8_t>& out, uint32_t v) {
  append_u32(out, v);
}

void encode_value(std::vector<uint8_t>& out, uint64_t v) {
  append_u64(out, v);
}

void encode_value(std::vector<uint8_t>& out, float v) {
  append_u32(out, f32_bits(v));
}

void encode_value(std::vector<uint8_t>& out, const Guid& v) {
  uint8_t b[16];
  store_u32(b, v.data1);
  store_u16(b + 4, v.data2);
  store_u16(b + 6, v.data3);
  std::memcpy(b + 8, v.data4, 8);
  out.insert(out.end(), b, b + 16);
}

// The channel count is not written; the decoder infers it from the bytes left, so the channels
// must stay last. Two channels make 16 bytes.
void encode_value(std::vector<uint8_t>& out, const StreamConfig& v) {
  out.reserve(out.size() + 4 * (2 + v.channels.size()));
  append_u32(out, v.rate);
  append_u32(out, v.frames);
  for (uint32_t channel : v.channels) append_u32(out, channel);
}

void encode_value(std::vector<uint8_t>& out, const SectionHandle& v) {
  append_u64(out, v.handle);
  append_u64(out, v.bytes);
}

void encode_value(std::vector<uint8_t>& out, const DriverList& v) {
  std::vector<uint8_t> list = encode_driver_list(v);
  out.insert(out.end(), list.begin(), list.end());
}

void encode_value(std::vector<uint8_t>& out, const DriverState& v) {
  for (int32_t n : {v.min, v.max, v.preferred, v.granularity}) append_u32(out, static_cast<uint32_t>(n));
  append_u32(out, v.rate);
  append_u32(out, static_cast<uint32_t>(v.output_latency));
}

template <>
None decode_value<None>(ByteReader&) {
  return {};
}

template <>
uint32_t decode_value<uint32_t>(ByteReader& in) {
  return in.u32();
}

template <>
uint64_t decode_value<uint64_t>(ByteReader& in) {
  return in.u64();
}

template <>
float decode_value<float>(ByteReader& in) {
  return load_f32(in.take(4));
}

template <>
Guid decode_value<Guid>(ByteReader& in) {
  Guid g;
  g.data1 = in.u32();
  g.data2 = in.u16();
  g.data3 = in.u16();
  std::memcpy(g.data4, in.take(8), 8);
  return g;
}

// Takes channels for as long as four bytes remain: 16 bytes give two, and a tail of one to three
// bytes stays unread.
template <>
StreamConfig decode_value<StreamConfig>(ByteReader& in) {
  StreamConfig c;
  c.rate = in.u32();
  c.frames = in.u32();
  while (in.remaining() >= 4) c.channels.push_back(in.u32());
  return c;
}

template <>
SectionHandle decode_value<SectionHandle>(ByteReader& in) {
  SectionHandle h;
  h.handle = in.u64();
  h.bytes = in.u64();
  return h;
}

template <>
DriverList decode_value<DriverList>(ByteReader& in) {
  // Measured before take moves the reader on; the list claims all the remaining bytes, so nothing
  // can follow it.
  size_t size = in.remaining();
  return decode_driver_list(in.take(size), size);
}

template <>
DriverState decode_value<DriverState>(ByteReader& in) {
  DriverState s;
  s.min = static_cast<int32_t>(in.u32());
  s.max = static_cast<int32_t>(in.u32());
  s.preferred = static_cast<int32_t>(in.u32());
  s.granularity = static_cast<int32_t>(in.u32());
  s.rate = in.u32();
  s.output_latency = static_cast<int32_t>(in.u32());
  return s;
}

// The result points into payload or staging, so it holds just while that buffer lives unchanged.
// In a copy, a partial last sample is dropped: 20 bytes give two doubles.
const double* samples_of(const uint8_t* payload, size_t length, std::vector<double>& staging) {
  // An empty payload has no address to copy from.
  if (length == 0 || reinterpret_cast<uintptr_t>(payload) % alignof(double) == 0)
    return reinterpret_cast<const double*>(payload);
  staging.resize(length / sizeof(double));
  std::memcpy(staging.data(), payload, staging.size() * sizeof(double));
  return staging.data();
}

}  // namespace protocol
