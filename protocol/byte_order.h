// The little-endian codec of everything on the worker's pipes, and a reader
// that never reads past its bytes. Portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace protocol {

// Shifting the value instead of copying its memory gives the same bytes on every host: 0x01020304
// is stored as 04 03 02 01.
inline void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t load_u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t load_u32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t load_u64(const uint8_t* p) {
  return load_u32(p) | static_cast<uint64_t>(load_u32(p + 4)) << 32;
}
// Copies the bit pattern without converting the number: 1.0f gives 0x3F800000.
inline uint32_t f32_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}
inline float load_f32(const uint8_t* p) {
  uint32_t bits = load_u32(p);
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  store_u32(b, v);
  out.insert(out.end(), b, b + 4);
}
inline void append_u64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  store_u64(b, v);
  out.insert(out.end(), b, b + 8);
}

// Thrown when a payload ends before the fields it must hold.
class truncated : public std::runtime_error {
 public:
  truncated() : std::runtime_error("the payload ends early") {}
};

// Borrows the bytes, which must outlive the reader and the pointers take returns. at_ never
// exceeds size_, so remaining cannot wrap below zero.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t remaining() const { return size_ - at_; }
  const uint8_t* take(size_t n) {
    // Comparing with what remains avoids the sum at_ + n, which could overflow. The throw comes
    // before at_ moves, so a failed take consumes nothing.
    if (n > remaining()) throw truncated();
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }
  uint16_t u16() { return load_u16(take(2)); }
  uint32_t u32() { return load_u32(take(4)); }
  uint64_t u64() { return load_u64(take(8)); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace protocol
