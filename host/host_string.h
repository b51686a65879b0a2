// The host's own text object, handed to components that write texts.
#pragma once
#include <cstring>
#include <string>

#include "tunewright/streams.h"

namespace twhost {

// Holds a text that components append to, replace, shorten or fill through a raw buffer. A locked
// buffer is separate storage: the text changes only at unlock_buffer, which must follow
// lock_buffer.
class HostString final : public StringSink {
 public:
  void add_text(const char* text, size_t max_length) override { text_.append(text, bounded(text, max_length)); }
  const char* text() const override { return text_.c_str(); }
  void set_text(const char* text, size_t max_length) override { text_.assign(text, bounded(text, max_length)); }
  void truncate(size_t length) override {
    // A longer length is ignored, so this never pads.
    if (length < text_.size()) text_.resize(length);
  }
  size_t length() const override { return text_.size(); }
  char* lock_buffer(size_t n) override {
    // Starts empty, with one extra byte for the terminator.
    locked_.assign(n + 1, '\0');
    return locked_.data();
  }
  void unlock_buffer() override {
    // Copies up to the first null, so unused buffer space is not kept.
    text_.assign(locked_.c_str());
    locked_.clear();
  }
  const std::string& str() const { return text_; }

 private:
  static size_t bounded(const char* text, size_t max_length) {
    return max_length == SIZE_MAX ? std::strlen(text) : strnlen(text, max_length);
  }
  std::string text_;
  std::string locked_;
};

}  // namespace twhost
