// Registering virtual driver profiles: the HKLM\SOFTWARE\ASIO key of a
// profile and the COM class entries that point at lowpath_virtual_asio.dll.
#pragma once
#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vasio {

class registry_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Profile values by their registry names ("Channels", "SampleTypes", ...), as
// text; DWORD values are decimal or 0x-prefixed hexadecimal.
using ProfileValues = std::vector<std::pair<std::string, std::string>>;

inline constexpr wchar_t kDriverFileName[] = L"lowpath_virtual_asio.dll";
inline constexpr wchar_t kAsioKey[] = L"SOFTWARE\\ASIO";

// lowpath_virtual_asio.dll beside the running executable.
std::wstring driver_beside_executable();

// Replaces any profile of that name. Throws registry_error naming the bad
// value, a malformed CLSID, a missing DLL or the failed registry call.
void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values);
void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values,
                              const std::wstring& dll_path);
// Removes the profile key, and its COM class when it is this DLL's and no
// other profile uses it. Answers whether the profile existed.
bool unregister_virtual_profile(const std::string& name);

struct DefaultProfile {
  std::string name;
  std::string clsid;
  ProfileValues values;
};
std::vector<DefaultProfile> default_profiles();
void register_default_profiles(const std::wstring& dll_path);
void unregister_default_profiles();

// A profile registered for the owner's lifetime: tests clean up even when an
// assertion fails.
class ScopedProfile {
 public:
  ScopedProfile(std::string name, const std::string& clsid, const ProfileValues& values);
  ~ScopedProfile();
  ScopedProfile(ScopedProfile&& other) noexcept : name_(std::exchange(other.name_, {})) {}
  ScopedProfile& operator=(ScopedProfile&&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A registry key owner and the reads the driver makes.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    std::swap(key_, other.key_);
    return *this;
  }
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

  // Null key when it does not exist; throws for any other failure.
  static RegKey open(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ);
  static RegKey create(HKEY parent, const std::wstring& path);

  // A DWORD, or a text; nothing when the value is absent.
  using Value = std::variant<DWORD, std::wstring>;
  std::optional<Value> read(const wchar_t* name) const;
  std::vector<std::wstring> subkeys() const;
  void write(const wchar_t* name, const std::wstring& text) const;
  void write(const wchar_t* name, DWORD value) const;

 private:
  HKEY key_ = nullptr;
};

// The profile key name whose CLSID is this class, if any.
std::optional<std::wstring> find_profile_by_clsid(const GUID& clsid);

}  // namespace vasio
