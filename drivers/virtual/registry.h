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

#include "corekit/win/handle.h"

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

// The registry calls the driver makes, on keys owned by corekit::unique_hkey.
// Opening answers a null key when it does not exist; any other failure throws.
corekit::unique_hkey open_key(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ);
corekit::unique_hkey create_key(HKEY parent, const std::wstring& path);

// A DWORD, or a text; nothing when the value is absent.
using RegValue = std::variant<DWORD, std::wstring>;
std::optional<RegValue> read_value(HKEY key, const wchar_t* name);
std::vector<std::wstring> subkeys(HKEY key);
void write_value(HKEY key, const wchar_t* name, const std::wstring& text);
void write_value(HKEY key, const wchar_t* name, DWORD value);

// The profile key name whose CLSID is this class, if any.
std::optional<std::wstring> find_profile_by_clsid(const GUID& clsid);

}  // namespace vasio
