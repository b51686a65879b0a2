// A key under SOFTWARE\ASIO of one registry view while it lives: the component
// starts a view's worker only when the view holds a driver key, so the tests
// whose fake worker lists drivers of its own make the view hold one.
#pragma once
#include <windows.h>

#include <string>

namespace lowpath_test {

class DriverKey {
 public:
  // Named by the process, so that tests side by side never remove each other's.
  explicit DriverKey(REGSAM view = KEY_WOW64_64KEY)
      : path_(L"SOFTWARE\\ASIO\\lowpath test key of a view " + std::to_wstring(GetCurrentProcessId())), view_(view) {
    HKEY key = nullptr;
    created_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_WRITE | view_, nullptr, &key,
                               nullptr) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
  }
  ~DriverKey() {
    if (created_) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), view_, 0);
  }
  DriverKey(const DriverKey&) = delete;
  DriverKey& operator=(const DriverKey&) = delete;
  bool created() const { return created_; }

  // Whether the view holds any key under SOFTWARE\ASIO.
  static bool view_has_keys(REGSAM view) {
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ | view, &root) != ERROR_SUCCESS) return false;
    DWORD keys = 0;
    RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(root);
    return keys > 0;
  }

 private:
  std::wstring path_;
  REGSAM view_;
  bool created_ = false;
};

}  // namespace lowpath_test
