// The owned UTF-8 text and its capacity rule.
#include "corekit/utf8_string.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace corekit {

namespace {

// Keeps a zero-terminated text in a heap buffer, or points at a static empty literal when there is
// no text. Storing or appending measures the input, adds room for the terminator and lets fit()
// resize the buffer before or after the copy, depending on whether the input lies inside that same
// buffer. lock_buffer() hands the buffer out for direct writing, and unlock_buffer() must follow,
// since the length stays 0 until then.
constexpr size_t kMinBuffer = 128;

size_t bounded_length(const char* text, size_t max_length) {
  if (!text) return 0;
  // Never looks past the zero byte: the bound may be far larger than the text.
  size_t n = 0;
  while (n < max_length && text[n] != 0) ++n;
  return n;
}

size_t add_need(size_t a, size_t b) {
  // Subtracting keeps the check itself from overflowing.
  if (b > SIZE_MAX - 1 - a) throw std::bad_alloc();
  return a + b + 1;
}

}  // namespace

utf8_string::utf8_string(const char* text) {
  set_text(text, SIZE_MAX);
}

utf8_string::utf8_string(const char* text, size_t max_length) {
  set_text(text, max_length);
}

utf8_string::utf8_string(const utf8_string& other) {
  set_text(other.text_, other.length_);
}

// The source is left empty and without a buffer, so the two destructors never free the same
// memory.
utf8_string::utf8_string(utf8_string&& other) noexcept
    : text_(other.text_), length_(other.length_), buffer_(other.buffer_), buffer_size_(other.buffer_size_) {
  other.text_ = "";
  other.length_ = 0;
  other.buffer_ = nullptr;
  other.buffer_size_ = 0;
}

utf8_string& utf8_string::operator=(const utf8_string& other) {
  if (this != &other) set_text(other.text_, other.length_);
  return *this;
}

// The buffer is this type's own, from realloc, which may extend it in place.
// NOLINTBEGIN(cppcoreguidelines-no-malloc)
utf8_string& utf8_string::operator=(utf8_string&& other) noexcept {
  if (this != &other) {
    std::free(buffer_);
    text_ = other.text_;
    length_ = other.length_;
    buffer_ = other.buffer_;
    buffer_size_ = other.buffer_size_;
    other.text_ = "";
    other.length_ = 0;
    other.buffer_ = nullptr;
    other.buffer_size_ = 0;
  }
  return *this;
}

utf8_string& utf8_string::operator=(const char* text) {
  set_text(text, SIZE_MAX);
  return *this;
}

utf8_string::~utf8_string() {
  std::free(buffer_);
}

void utf8_string::fit(size_t need) {
  size_t size = buffer_size_;
  if (size < need) {
    if (need / 2 > SIZE_MAX / 3) throw std::bad_alloc();
    // Grows by half: a need of 201 gives 300, while 11 gives 15 and is raised to 128.
    size = need / 2 * 3;
    if (size < kMinBuffer) size = kMinBuffer;
  } else if (need <= buffer_size_ / 2) {
    // Shrinks once half the buffer suffices: from 300, a need of 150 gives 150 and 100 gives 128.
    size = need < kMinBuffer ? kMinBuffer : need;
  }
  if (size == buffer_size_) return;
  // Must be read before realloc, which may move the block and leave text_ dangling.
  bool text_in_buffer = text_ == buffer_;
  char* grown = static_cast<char*>(std::realloc(buffer_, size));
  // On failure the old buffer and all fields are still intact.
  if (!grown) throw std::bad_alloc();
  buffer_ = grown;
  buffer_size_ = size;
  if (text_in_buffer) text_ = buffer_;
}

void utf8_string::become_empty() {
  text_ = "";
  length_ = 0;
}

void utf8_string::set_text(const char* text, size_t max_length) {
  size_t n = bounded_length(text, max_length);
  if (n == 0) {
    become_empty();
    // A minimum-size buffer is kept for the next text; a larger one is freed.
    if (buffer_size_ > kMinBuffer) {
      std::free(buffer_);
      buffer_ = nullptr;
      buffer_size_ = 0;
    }
    return;
  }
  size_t need = add_need(0, n);
  if (owns(text)) {
    // A piece of our own text: move it to the front before the buffer can move.
    std::memmove(buffer_, text, n);
    buffer_[n] = 0;
    text_ = buffer_;
    length_ = n;
    fit(need);
    return;
  }
  fit(need);
  std::memcpy(buffer_, text, n);
  buffer_[n] = 0;
  text_ = buffer_;
  length_ = n;
}
// NOLINTEND(cppcoreguidelines-no-malloc)

void utf8_string::add_text(const char* text, size_t max_length) {
  size_t n = bounded_length(text, max_length);
  if (n == 0) return;
  size_t need = add_need(length_, n);
  bool aliased = owns(text);
  // An offset stays valid when fit() moves the buffer; the pointer would not.
  size_t offset = aliased ? static_cast<size_t>(text - buffer_) : 0;
  fit(need);
  text_ = buffer_;
  const char* source = aliased ? buffer_ + offset : text;
  std::memmove(buffer_ + length_, source, n);
  length_ += n;
  buffer_[length_] = 0;
}

void utf8_string::truncate(size_t length) {
  if (length >= length_) return;
  // A shrinking reallocation keeps the first bytes, which is all the text that is left.
  buffer_[length] = 0;
  length_ = length;
  fit(length + 1);
  if (length == 0) text_ = "";
}

char* utf8_string::lock_buffer(size_t n) {
  fit(add_need(0, n));
  // Zeroing discards the old text and terminates whatever shorter text gets written.
  std::memset(buffer_, 0, buffer_size_);
  text_ = buffer_;
  length_ = 0;
  return buffer_;
}

void utf8_string::unlock_buffer() {
  if (!buffer_) return;
  // Bounds strlen even if the writer filled every byte.
  buffer_[buffer_size_ - 1] = 0;
  length_ = std::strlen(buffer_);
  if (length_ == 0) become_empty();
}

bool operator==(const utf8_string& a, const char* b) {
  return std::strcmp(a.text(), b ? b : "") == 0;
}

}  // namespace corekit
