// A block of bytes whose allocation is always exactly its size: for reply
// payloads and temporary arrays of small integers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace corekit {

// The block is this type's own, from realloc: always exactly its size.
// NOLINTBEGIN(cppcoreguidelines-no-malloc)
class byte_buffer {
 public:
  byte_buffer() noexcept = default;
  explicit byte_buffer(size_t size) { resize(size); }
  byte_buffer(const void* bytes, size_t size) { assign(bytes, size); }
  byte_buffer(const byte_buffer& other) { assign(other.data_, other.size_); }
  byte_buffer(byte_buffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  byte_buffer& operator=(const byte_buffer& other) {
    if (this != &other) assign(other.data_, other.size_);
    return *this;
  }
  byte_buffer& operator=(byte_buffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  ~byte_buffer() { std::free(data_); }

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  uint8_t& operator[](size_t i) noexcept { return data_[i]; }
  const uint8_t& operator[](size_t i) const noexcept { return data_[i]; }

  // Keeps the first min(old, n) bytes; new bytes are zero.
  void resize(size_t n) {
    if (n == size_) return;
    if (n == 0) {
      clear();
      return;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, n));
    if (!grown) throw std::bad_alloc();
    if (n > size_) std::memset(grown + size_, 0, n - size_);
    data_ = grown;
    size_ = n;
  }

  void assign(const void* bytes, size_t n) {
    if (n && bytes >= data_ && bytes < data_ + size_) {
      // Part of our own bytes: keep them through the reallocation.
      byte_buffer copy(n);
      std::memcpy(copy.data_, bytes, n);
      *this = std::move(copy);
      return;
    }
    resize(n);
    if (n) std::memcpy(data_, bytes, n);
  }

  void clear() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
// NOLINTEND(cppcoreguidelines-no-malloc)

}  // namespace corekit
