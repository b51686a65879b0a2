// Messages of the Windows error-code exception and the I/O error mapping.
#include "corekit/exceptions.h"

#include "corekit/format.h"
#include "corekit/platform.h"
#include "corekit/utf8_string.h"

namespace {

// Internal to the mapping: callers catch them through their public bases.
COREKIT_EXCEPTION_CLASS(exception_io_device_not_ready, tunewright_io::exception_io, "Device not ready")
COREKIT_EXCEPTION_CLASS(exception_io_invalid_drive, tunewright_io::exception_io_not_found, "Drive not found")
COREKIT_EXCEPTION_CLASS(exception_io_buffer_overflow, tunewright_io::exception_io, "The file name is too long")
COREKIT_EXCEPTION_CLASS(exception_io_invalid_path_syntax, tunewright_io::exception_io, "Invalid path syntax")
COREKIT_EXCEPTION_CLASS(exception_io_win32, tunewright_io::exception_io, "Generic win32 I/O error")

class exception_io_win32_ex : public exception_io_win32 {
 public:
  // The base class takes a text only through a protected constructor, which this class opens to
  // the mapping. The message is copied, so the composed string may be a temporary.
  explicit exception_io_win32_ex(const corekit::utf8_string& text) : exception_io_win32(text.text()) {}
};

// Falls back in steps: a fixed text for 0, then the system's text, then the bare number, as in
// "Unknown error code (12345)", when the lookup fails or yields nothing.
corekit::utf8_string win32_message(uint32_t code) {
  if (code == 0) return "Undefined error";
  corekit::utf8_string text;
  if (corekit::system_error_text(code, text) && !text.empty()) return text;
  text = "Unknown error code (";
  text += corekit::format_uint(code);
  text += ")";
  return text;
}

// Codes with the top bit set, as HRESULT failures have, are shown in hex and the others in
// decimal: 0x80070005 gives "I/O error (win32 0x80070005)" and 1460 gives "I/O error (win32
// #1460)".
corekit::utf8_string composed_io_text(uint32_t code) {
  corekit::utf8_string text("I/O error (win32 ");
  if (static_cast<int32_t>(code) < 0) {
    text += "0x";
    text += corekit::format_hex(code);  // exactly 8 digits below 2^32
  } else {
    text += "#";
    text += corekit::format_uint(code);
  }
  text += ")";
  return text;
}

}  // namespace

namespace corekit {

void throw_last_error() {
  throw exception_win32(last_error());
}

}  // namespace corekit

exception_win32::exception_win32(uint32_t code)
    : message_exception([code] {
        // Looking the text up may itself set the last error; the caller's stays.
        uint32_t saved = corekit::last_error();
        corekit::utf8_string message = win32_message(code);
        corekit::set_last_error(saved);
        return std::string(message.text(), message.length());
      }()
                            .c_str()),
      code_(code) {}

void exception_io_from_win32(uint32_t code) {
  using namespace tunewright_io;
  switch (code) {
    case 1:
      throw exception_io_unsupported_feature();
    case 2:
    case 3:
      throw exception_io_not_found();
    case 5:
    case 65:
      throw exception_io_denied();
    case 15:
    case 433:
      throw exception_io_invalid_drive();
    case 17:
      throw exception_io("Source and destination must be on the same device");
    case 19:
      throw exception_io_write_protected();
    case 21:
      throw exception_io_device_not_ready();
    case 23:
    case 1392:
    case 1393:
      throw exception_io_file_corrupted();
    case 32:
    case 33:
    case 148:
    case 170:
      throw exception_io_sharing_violation();
    case 39:
    case 112:
      throw exception_io_device_full();
    case 53:
      throw exception_io("Network path not found");
    case 59:
      throw exception_io("Unexpected network error");
    case 64:
    case 1231:
      throw exception_io_network_not_reachable();
    case 80:
    case 183:
      throw exception_io_already_exists();
    case 107:
      throw exception_io_disk_change();
    case 109:
    case 232:
      throw exception_io_no_data();
    case 111:
      throw exception_io_buffer_overflow();
    case 123:
      throw exception_io_invalid_path_syntax();
    case 145:
      throw exception_io_directory_not_empty();
    case 1117:
      throw exception_io("Device error");
    case 0x80310000u:
      throw exception_io("Drive locked by BitLocker");
    default:
      break;
  }
  if (code >= 1450 && code <= 1455) throw exception_io("Insufficient system resources");
  throw exception_io_win32_ex(composed_io_text(code));
}
