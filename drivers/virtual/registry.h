// Registering virtual driver profiles: the HKLM\SOFTWARE\ASIO key of a
// profile and the COM class entries that point at the driver DLL, in the
// 64-bit registry view (lowpath_virtual_asio.dll), the 32-bit one
// (lowpath_virtual_asio32.dll) or both.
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

// The registry view a profile lives in: 64-bit drivers are found in the 64-bit
// view, 32-bit drivers in the 32-bit one (WOW6432Node), each by hosts of
// their own bitness.
enum class View { x64, x86, both };
// The view of this build's own bitness: the one its driver DLL is found in.
inline constexpr View kNativeView = sizeof(void*) == 8 ? View::x64 : View::x86;
// The single views that a view stands for.
std::vector<View> single_views(View view);
// "64", "32" or "both", as the command line spells them; nothing for another text.
std::optional<View> parse_view(const std::string& text);

inline constexpr wchar_t kDriverFileName[] = L"lowpath_virtual_asio.dll";
inline constexpr wchar_t kDriverFileName32[] = L"lowpath_virtual_asio32.dll";
inline constexpr wchar_t kAsioKey[] = L"SOFTWARE\\ASIO";

// The driver DLL of a single view's bitness.
const wchar_t* driver_file_name(View view);
// That DLL beside the running executable.
std::wstring driver_beside_executable(View view = View::x64);

// Replaces any profile of that name in the views given, each view's class
// pointing at the DLL of its bitness beside the running executable. Throws
// registry_error naming the bad value, a malformed CLSID, a missing DLL or
// the failed registry call; nothing is written before every check passed.
void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values,
                              View view = View::x64);
// The same with the DLL given, for one single view.
void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values,
                              const std::wstring& dll_path, View view = View::x64);
// Removes the profile key from the views given, and in each its COM class when
// it is one of our DLLs and no other profile there uses it. Answers whether
// the profile existed in any of them.
bool unregister_virtual_profile(const std::string& name, View view = View::both);

struct DefaultProfile {
  std::string name;
  std::string clsid;
  ProfileValues values;
};
std::vector<DefaultProfile> default_profiles();
// In one single view: a DLL registers its defaults where hosts of its bitness look.
void register_default_profiles(const std::wstring& dll_path, View view = kNativeView);
void unregister_default_profiles(View view = kNativeView);

// A profile registered for the owner's lifetime: tests clean up even when an
// assertion fails.
class ScopedProfile {
 public:
  ScopedProfile(std::string name, const std::string& clsid, const ProfileValues& values, View view = View::x64);
  ~ScopedProfile();
  ScopedProfile(ScopedProfile&& other) noexcept : name_(std::exchange(other.name_, {})), view_(other.view_) {}
  ScopedProfile& operator=(ScopedProfile&&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  View view_;
};

// The registry calls the driver makes, on keys owned by corekit::win::unique_hkey,
// in one single view (the driver's own by default). Opening answers a null key
// when it does not exist; any other failure throws.
corekit::win::unique_hkey open_key(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ,
                                   View view = kNativeView);
corekit::win::unique_hkey create_key(HKEY parent, const std::wstring& path, View view = kNativeView);

// A DWORD, or a text; nothing when the value is absent.
using RegValue = std::variant<DWORD, std::wstring>;
std::optional<RegValue> read_value(HKEY key, const wchar_t* name);
std::vector<std::wstring> subkeys(HKEY key);
void write_value(HKEY key, const wchar_t* name, const std::wstring& text);
void write_value(HKEY key, const wchar_t* name, DWORD value);

// The profile key name whose CLSID is this class, if any.
std::optional<std::wstring> find_profile_by_clsid(const GUID& clsid, View view = kNativeView);

}  // namespace vasio
