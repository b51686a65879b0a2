// The component's owned UTF-8 text, which is also the host's text object
// (StringSink), with the buffer growth rule the other subsystems rely on.
#pragma once
#include <cstddef>

#include "tunewright/streams.h"

namespace corekit {

class utf8_string final : public StringSink {
 public:
  utf8_string() noexcept = default;
  utf8_string(const char* text);  // NOLINT: converting on purpose, like a string literal
  utf8_string(const char* text, size_t max_length);
  utf8_string(const utf8_string& other);
  utf8_string(utf8_string&& other) noexcept;
  utf8_string& operator=(const utf8_string& other);
  utf8_string& operator=(utf8_string&& other) noexcept;
  utf8_string& operator=(const char* text);
  ~utf8_string();

  void add_text(const char* text, size_t max_length = SIZE_MAX) override;
  const char* text() const override { return text_; }
  void set_text(const char* text, size_t max_length = SIZE_MAX) override;
  void truncate(size_t length) override;
  size_t length() const override { return length_; }
  char* lock_buffer(size_t n) override;
  void unlock_buffer() override;

  bool empty() const { return length_ == 0; }
  const char* c_str() const { return text_; }
  size_t buffer_size() const { return buffer_size_; }

  utf8_string& operator+=(const char* text) {
    add_text(text);
    return *this;
  }
  utf8_string& operator+=(const utf8_string& other) {
    add_text(other.text_, other.length_);
    return *this;
  }

 private:
  // Applies the capacity rule for a text of need - 1 bytes.
  void fit(size_t need);
  bool owns(const char* p) const { return buffer_ && p >= buffer_ && p < buffer_ + buffer_size_; }
  void become_empty();

  const char* text_ = "";
  size_t length_ = 0;
  char* buffer_ = nullptr;
  size_t buffer_size_ = 0;
};

bool operator==(const utf8_string& a, const char* b);
inline bool operator==(const utf8_string& a, const utf8_string& b) {
  return a == b.text();
}

}  // namespace corekit
