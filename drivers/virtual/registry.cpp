// Registration of virtual driver profiles in the 64-bit registry view.
#include "drivers/virtual/registry.h"

#include <objbase.h>

#include <algorithm>
#include <cwctype>

#include "drivers/virtual/profile_values.h"
#include "drivers/virtual/win_text.h"

namespace vasio {
namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;
constexpr wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID\\";

[[noreturn]] void fail(const std::string& what, LSTATUS status) {
  throw registry_error(what + ": " + error_text(static_cast<DWORD>(status)));
}

std::string narrow_path(const std::wstring& path) {
  return to_utf8(path);
}

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

std::optional<GUID> parse_clsid(const std::wstring& text) {
  GUID guid;
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return std::nullopt;
  if (FAILED(CLSIDFromString(text.c_str(), &guid))) return std::nullopt;
  return guid;
}

std::wstring clsid_text(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

DWORD parse_dword(const std::string& name, const std::string& text) {
  size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || text[0] == '-' || v > 0xFFFFFFFFull) {
    throw registry_error("profile value " + name + ": '" + text + "' is not a number from 0 to 4294967295");
  }
  return static_cast<DWORD>(v);
}

void check_profile_name(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) {
    throw registry_error("profile name '" + name + "' must be non-empty and hold no backslash");
  }
}

corekit::unique_hkey asio_root(REGSAM access) {
  return open_key(HKEY_LOCAL_MACHINE, kAsioKey, access);
}

void delete_tree(HKEY parent, const std::wstring& path) {
  LSTATUS status = RegDeleteTreeW(parent, path.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) fail("cannot remove " + narrow_path(path), status);
  // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyExW.
  status = RegDeleteKeyExW(parent, path.c_str(), kView, 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) fail("cannot remove " + narrow_path(path), status);
}

// The class is ours when its server is a file of our name; other classes are
// never removed, whatever a profile claims.
bool class_is_ours(const std::wstring& clsid) {
  corekit::unique_hkey server = open_key(HKEY_LOCAL_MACHINE, kClassesKey + clsid + L"\\InprocServer32");
  if (!server) return false;
  auto path = read_value(server.get(), nullptr);
  if (!path || !std::holds_alternative<std::wstring>(*path)) return false;
  std::wstring file = lower(std::get<std::wstring>(*path));
  std::wstring ours = lower(kDriverFileName);
  return file.size() >= ours.size() && file.compare(file.size() - ours.size(), ours.size(), ours) == 0 &&
         (file.size() == ours.size() || file[file.size() - ours.size() - 1] == L'\\' ||
          file[file.size() - ours.size() - 1] == L'/');
}

}  // namespace

corekit::unique_hkey open_key(HKEY parent, const std::wstring& path, REGSAM access) {
  corekit::unique_hkey key;
  LSTATUS status = RegOpenKeyExW(parent, path.c_str(), 0, access | kView, key.put());
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) fail("cannot open " + narrow_path(path), status);
  return key;
}

corekit::unique_hkey create_key(HKEY parent, const std::wstring& path) {
  corekit::unique_hkey key;
  LSTATUS status =
      RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | kView, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) fail("cannot create " + narrow_path(path), status);
  return key;
}

std::optional<RegValue> read_value(HKEY key, const wchar_t* name) {
  DWORD type = 0, bytes = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) fail("cannot read value " + to_utf8(name ? name : L"(default)"), status);
  if (type == REG_DWORD) {
    DWORD v = 0;
    bytes = sizeof(v);
    status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &bytes);
    if (status != ERROR_SUCCESS) fail("cannot read value " + to_utf8(name ? name : L"(default)"), status);
    return v;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    throw registry_error("value " + to_utf8(name ? name : L"(default)") + " is neither a DWORD nor a text");
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  if (status != ERROR_SUCCESS) fail("cannot read value " + to_utf8(name ? name : L"(default)"), status);
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::vector<std::wstring> subkeys(HKEY key) {
  std::vector<std::wstring> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) continue;  // longer than any key name may be
    if (status != ERROR_SUCCESS) fail("cannot list registry keys", status);
    out.emplace_back(name, length);
  }
  return out;
}

void write_value(HKEY key, const wchar_t* name, const std::wstring& text) {
  LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) fail("cannot write value " + to_utf8(name ? name : L"(default)"), status);
}

void write_value(HKEY key, const wchar_t* name, DWORD value) {
  LSTATUS status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  if (status != ERROR_SUCCESS) fail("cannot write value " + to_utf8(name), status);
}

std::wstring driver_beside_executable() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw registry_error("cannot find the executable's path: " + error_text(GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1) + kDriverFileName;
}

void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values) {
  register_virtual_profile(name, clsid, values, driver_beside_executable());
}

void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values,
                              const std::wstring& dll_path) {
  check_profile_name(name);
  auto guid = parse_clsid(to_utf16(clsid));
  if (!guid)
    throw registry_error("'" + clsid + "' is not a braced CLSID such as {00000000-0000-0000-0000-000000000000}");
  // Everything is checked before anything is written.
  std::vector<std::pair<std::wstring, RegValue>> checked;
  for (const auto& [key, text] : values) {
    const ProfileValueName* known = find_profile_value(key);
    if (!known) throw registry_error("'" + key + "' is not a profile value");
    if (known->kind == ValueKind::dword) {
      checked.emplace_back(to_utf16(key), parse_dword(key, text));
    } else {
      checked.emplace_back(to_utf16(key), to_utf16(text));
    }
  }
  if (GetFileAttributesW(dll_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw registry_error("the driver is missing: " + narrow_path(dll_path));
  }

  unregister_virtual_profile(name);
  std::wstring class_id = clsid_text(*guid);
  corekit::unique_hkey cls = create_key(HKEY_LOCAL_MACHINE, kClassesKey + class_id);
  write_value(cls.get(), nullptr, to_utf16(name));
  corekit::unique_hkey server = create_key(cls.get(), L"InprocServer32");
  write_value(server.get(), nullptr, dll_path);
  write_value(server.get(), L"ThreadingModel", std::wstring(L"Apartment"));

  corekit::unique_hkey profile = create_key(HKEY_LOCAL_MACHINE, std::wstring(kAsioKey) + L"\\" + to_utf16(name));
  write_value(profile.get(), L"CLSID", class_id);
  for (const auto& [key, value] : checked) {
    std::visit([&](const auto& v) { write_value(profile.get(), key.c_str(), v); }, value);
  }
}

bool unregister_virtual_profile(const std::string& name) {
  check_profile_name(name);
  std::wstring wname = to_utf16(name);
  corekit::unique_hkey root = asio_root(KEY_READ | KEY_WRITE);
  if (!root) return false;
  std::wstring clsid;
  {
    corekit::unique_hkey profile = open_key(root.get(), wname);
    if (!profile) return false;
    if (auto v = read_value(profile.get(), L"CLSID"); v && std::holds_alternative<std::wstring>(*v))
      clsid = std::get<std::wstring>(*v);
  }
  delete_tree(root.get(), wname);

  auto guid = parse_clsid(clsid);
  if (!guid || find_profile_by_clsid(*guid)) return true;
  clsid = clsid_text(*guid);
  if (class_is_ours(clsid)) {
    corekit::unique_hkey classes = open_key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", KEY_READ | KEY_WRITE);
    if (classes) delete_tree(classes.get(), clsid);
  }
  return true;
}

std::optional<std::wstring> find_profile_by_clsid(const GUID& clsid) {
  corekit::unique_hkey root = asio_root(KEY_READ);
  if (!root) return std::nullopt;
  for (const std::wstring& name : subkeys(root.get())) {
    corekit::unique_hkey profile = open_key(root.get(), name);
    if (!profile) continue;
    auto v = read_value(profile.get(), L"CLSID");
    if (!v || !std::holds_alternative<std::wstring>(*v)) continue;
    auto guid = parse_clsid(std::get<std::wstring>(*v));
    if (guid && IsEqualGUID(*guid, clsid)) return name;
  }
  return std::nullopt;
}

std::vector<DefaultProfile> default_profiles() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::string folder = (n ? to_utf8(std::wstring(temp, n)) : std::string("C:\\windows\\temp\\")) + "lowpath-capture";
  return {
      {"Lowpath Virtual ASIO",
       "{9D978B45-F16B-425A-AA1D-AA3CF623491E}",
       {{"Channels", "2"}, {"SampleTypes", "18"}, {"CaptureFolder", folder}}},
      {"Lowpath Virtual ASIO 8ch",
       "{9FB2C1DE-F0C6-429F-AD15-2E69D1115428}",
       {{"Channels", "8"},
        {"ChannelNames", "Left|Right|Center|LFE|Surround Left|Surround Right|Side Left|Side Right"},
        {"SampleTypes", "19"},
        {"CaptureFolder", folder}}},
  };
}

void register_default_profiles(const std::wstring& dll_path) {
  for (const auto& p : default_profiles()) register_virtual_profile(p.name, p.clsid, p.values, dll_path);
}

void unregister_default_profiles() {
  for (const auto& p : default_profiles()) unregister_virtual_profile(p.name);
}

ScopedProfile::ScopedProfile(std::string name, const std::string& clsid, const ProfileValues& values)
    : name_(std::move(name)) {
  register_virtual_profile(name_, clsid, values);
}

ScopedProfile::~ScopedProfile() {
  if (name_.empty()) return;
  try {
    unregister_virtual_profile(name_);
  } catch (const std::exception&) {
    // Leaving a stale profile behind must not end the test run.
  }
}

}  // namespace vasio
