// The component's exception family: each class one message text, the Windows
// error-code exception, and the mapping of pipe error codes to I/O exceptions.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace corekit {

namespace detail {

// Holds the message; copies share it, so copying an exception cannot throw.
class message_exception : public std::exception {
 public:
  const char* what() const noexcept override { return message_->c_str(); }

 protected:
  explicit message_exception(const char* message)
      : message_(std::make_shared<const std::string>(message ? message : "")) {}

 private:
  std::shared_ptr<const std::string> message_;
};

}  // namespace detail

// `name` and `base` are the class and its base, which no parentheses can hold.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define COREKIT_EXCEPTION_CLASS(name, base, default_message) \
  class name : public base {                                 \
   public:                                                   \
    name() : base(default_message) {}                        \
                                                             \
   protected:                                                \
    explicit name(const char* message) : base(message) {}    \
  };

// Like COREKIT_EXCEPTION_CLASS, but callers may give their own text.
#define COREKIT_EXCEPTION_CLASS_WITH_TEXT(name, base, default_message)   \
  class name : public base {                                             \
   public:                                                               \
    name() : base(default_message) {}                                    \
    explicit name(const char* message) : base(message) {}                \
    explicit name(const std::string& message) : base(message.c_str()) {} \
  };
// NOLINTEND(bugprone-macro-parentheses)

COREKIT_EXCEPTION_CLASS(exception_overflow, detail::message_exception, "Overflow")

class exception_bug_check : public detail::message_exception {
 protected:
  explicit exception_bug_check(const char* message) : message_exception(message) {}
};

COREKIT_EXCEPTION_CLASS(exception_invalid_params, exception_bug_check, "Invalid parameters")
COREKIT_EXCEPTION_CLASS(exception_not_implemented, exception_bug_check, "Feature not implemented")
COREKIT_EXCEPTION_CLASS(exception_dynamic_assert, exception_bug_check, "dynamic_assert failure")

// Throws exception_win32 (below) for the calling thread's last error.
[[noreturn]] void throw_last_error();

}  // namespace corekit

// A failed Windows call: the system's text for the code, and the code.
class exception_win32 : public corekit::detail::message_exception {
 public:
  explicit exception_win32(uint32_t code);
  uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

COREKIT_EXCEPTION_CLASS(exception_service_not_found, corekit::detail::message_exception, "Service not found")
COREKIT_EXCEPTION_CLASS(exception_service_duplicated, corekit::detail::message_exception, "Service duplicated")

namespace tunewright_io {

COREKIT_EXCEPTION_CLASS_WITH_TEXT(exception_io, corekit::detail::message_exception, "I/O error")
// Deliberately not an exception_io: an abort is not a failure of the stream.
COREKIT_EXCEPTION_CLASS(exception_aborted, corekit::detail::message_exception, "User abort")
COREKIT_EXCEPTION_CLASS_WITH_TEXT(exception_io_data, exception_io, "Unsupported format or corrupted file")
COREKIT_EXCEPTION_CLASS(exception_io_data_truncation, exception_io_data, "Unsupported format or corrupted file")
COREKIT_EXCEPTION_CLASS(exception_io_not_found, exception_io, "Object not found")
COREKIT_EXCEPTION_CLASS(exception_io_denied, exception_io, "Access denied")
COREKIT_EXCEPTION_CLASS(exception_io_write_protected, exception_io_denied, "The media is write protected")
COREKIT_EXCEPTION_CLASS(exception_io_sharing_violation, exception_io, "File is already in use")
COREKIT_EXCEPTION_CLASS(exception_io_device_full, exception_io, "Device full")
COREKIT_EXCEPTION_CLASS(exception_io_unsupported_feature, exception_io, "Unsupported feature")
COREKIT_EXCEPTION_CLASS(exception_io_directory_not_empty, exception_io, "Directory not empty")
COREKIT_EXCEPTION_CLASS(exception_io_disk_change, exception_io, "Disc not available")
COREKIT_EXCEPTION_CLASS(exception_io_file_corrupted, exception_io, "The file is corrupted")
COREKIT_EXCEPTION_CLASS(exception_io_network_not_reachable, exception_io, "Network not reachable")
COREKIT_EXCEPTION_CLASS(exception_io_no_data, exception_io, "The process receiving or sending data has terminated")
COREKIT_EXCEPTION_CLASS(exception_io_already_exists, exception_io, "Object already exists")

}  // namespace tunewright_io

// Throws the I/O exception that a failed pipe operation's Windows error code
// stands for; never returns.
[[noreturn]] void exception_io_from_win32(uint32_t code);
