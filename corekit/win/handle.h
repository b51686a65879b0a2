// Move-only owners of kernel handles. Two types, because CreateFileW and
// CreateNamedPipeW fail with INVALID_HANDLE_VALUE and the rest with null.
#pragma once
#include <windows.h>

namespace corekit {

template <HANDLE (*Invalid)()>
class basic_handle {
 public:
  basic_handle() noexcept = default;
  explicit basic_handle(HANDLE h) noexcept : h_(h) {}
  ~basic_handle() { reset(); }
  basic_handle(basic_handle&& other) noexcept : h_(other.release()) {}
  basic_handle& operator=(basic_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  basic_handle(const basic_handle&) = delete;
  basic_handle& operator=(const basic_handle&) = delete;

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Invalid(); }

  HANDLE release() noexcept {
    HANDLE h = h_;
    h_ = Invalid();
    return h;
  }

  // Closing never throws and keeps the caller's last error.
  void reset(HANDLE h = Invalid()) noexcept {
    HANDLE old = h_;
    h_ = h;
    if (old != Invalid() && old != h) {
      DWORD saved = GetLastError();
      CloseHandle(old);
      SetLastError(saved);
    }
  }

 private:
  HANDLE h_ = Invalid();
};

inline HANDLE null_handle() noexcept { return nullptr; }
inline HANDLE invalid_handle_value() noexcept { return INVALID_HANDLE_VALUE; }

// Events, processes, threads: null when there is none.
using unique_handle = basic_handle<null_handle>;
// Files and named pipes: INVALID_HANDLE_VALUE when there is none.
using unique_file_handle = basic_handle<invalid_handle_value>;

}  // namespace corekit
