// Move-only owners of Windows handles, one type per kind, with the invalid
// value and the release call in the type: kernel handles (two types, because
// CreateFileW and CreateNamedPipeW fail with INVALID_HANDLE_VALUE and the rest
// with null), registry keys, modules, LocalAlloc memory, fonts, menus,
// windows and views of file mappings. Header-only, so the virtual driver uses
// them without linking corekit.
#pragma once
#include <windows.h>

namespace corekit::win {

template <class Traits>
class unique_owner {
 public:
  using pointer = typename Traits::pointer;

  unique_owner() noexcept = default;
  explicit unique_owner(pointer h) noexcept : h_(h) {}
  ~unique_owner() { reset(); }
  unique_owner(unique_owner&& other) noexcept : h_(other.release()) {}
  unique_owner& operator=(unique_owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_owner(const unique_owner&) = delete;
  unique_owner& operator=(const unique_owner&) = delete;

  pointer get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::invalid(); }

  pointer release() noexcept {
    pointer h = h_;
    h_ = Traits::invalid();
    return h;
  }

  // Closing never throws and keeps the caller's last error.
  void reset(pointer h = Traits::invalid()) noexcept {
    pointer old = h_;
    h_ = h;
    if (old != Traits::invalid() && old != h) {
      DWORD saved = GetLastError();
      Traits::close(old);
      SetLastError(saved);
    }
  }

  // For a call that hands the handle out through a parameter: whatever was
  // held is closed first, so refilling an owner never leaks.
  pointer* put() noexcept {
    reset();
    return &h_;
  }

 private:
  pointer h_ = Traits::invalid();
};

// Owners whose empty value is null, released by one system call.
template <class Pointer, auto Close>
struct null_traits {
  using pointer = Pointer;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { Close(h); }
};

struct file_handle_traits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { CloseHandle(h); }
};

using kernel_handle_traits = null_traits<HANDLE, CloseHandle>;
using registry_key_traits = null_traits<HKEY, RegCloseKey>;
using module_traits = null_traits<HMODULE, FreeLibrary>;
template <class T>
using local_memory_traits = null_traits<T*, LocalFree>;
using font_traits = null_traits<HFONT, DeleteObject>;
using menu_traits = null_traits<HMENU, DestroyMenu>;
using window_traits = null_traits<HWND, DestroyWindow>;
template <class T>
using view_traits = null_traits<T*, UnmapViewOfFile>;

// Events, processes, threads: null when there is none.
using unique_handle = unique_owner<kernel_handle_traits>;
// Files and named pipes: INVALID_HANDLE_VALUE when there is none.
using unique_file_handle = unique_owner<file_handle_traits>;
using unique_hkey = unique_owner<registry_key_traits>;
// A module loaded with LoadLibraryW.
using unique_hmodule = unique_owner<module_traits>;
// What a call allocated with LocalAlloc for the caller (FormatMessageW's text).
template <class T>
using unique_local = unique_owner<local_memory_traits<T>>;
using unique_font = unique_owner<font_traits>;
using unique_menu = unique_owner<menu_traits>;
// Reset on the window's own thread: DestroyWindow fails on any other. A
// window something else may destroy first is let go of at its WM_DESTROY.
using unique_window = unique_owner<window_traits>;

// A view of a file mapping, typed as what the section holds.
template <class T>
class unique_view : public unique_owner<view_traits<T>> {
 public:
  using unique_owner<view_traits<T>>::unique_owner;
  T* operator->() const noexcept { return this->get(); }
};

// A read-write view of a section's first `bytes` bytes; empty when the
// section cannot be mapped so (GetLastError says why).
template <class T>
unique_view<T> map_view(HANDLE section, size_t bytes) noexcept {
  return unique_view<T>(static_cast<T*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes)));
}

}  // namespace corekit::win
