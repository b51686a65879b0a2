// The host's text object, abort signal and byte-stream interfaces.
#pragma once
#include <cstddef>
#include <cstdint>

// A text argument is taken up to its first zero byte or max_length bytes,
// whichever comes first; SIZE_MAX means up to the zero byte.
class StringSink {
 public:
  virtual void add_text(const char* text, size_t max_length) = 0;
  virtual const char* text() const = 0;
  virtual void set_text(const char* text, size_t max_length) = 0;
  virtual void truncate(size_t length) = 0;
  virtual size_t length() const = 0;
  virtual char* lock_buffer(size_t n) = 0;
  virtual void unlock_buffer() = 0;
};

class AbortSignal {
 public:
  virtual bool is_aborted() = 0;
  virtual void* abort_event() = 0;  // an event handle, signalled on abort
  // Throws tunewright_io::exception_aborted when aborted. Defined by the
  // component's support library; hosts never call it.
  void check();
};

class StreamReader {
 public:
  virtual size_t read(void* buffer, size_t n, AbortSignal* abort) = 0;
  virtual void read_object(void* buffer, size_t n, AbortSignal* abort) = 0;
  virtual uint64_t skip(uint64_t n, AbortSignal* abort) = 0;
  virtual void skip_object(uint64_t n, AbortSignal* abort) = 0;
};

class StreamWriter {
 public:
  virtual void write(const void* bytes, size_t n, AbortSignal* abort) = 0;
};
