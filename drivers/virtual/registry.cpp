// Registration of virtual driver profiles in either registry view.
#include "drivers/virtual/registry.h"

#include <objbase.h>

#include <algorithm>
#include <cwctype>

#include "drivers/virtual/profile_values.h"
#include "drivers/virtual/win_text.h"

namespace vasio {
namespace {

// Registration turns a name, a CLSID and textual values into two sets of registry entries: a COM
// class whose InprocServer32 points at the driver DLL, and a profile key that carries the same
// CLSID. Input is checked and converted into a CheckedProfile first, then written one view at a
// time. Writing starts by unregistering the old profile of that name, so replacement and removal
// share one path. Removal follows the CLSID from the profile to its class and deletes the class
// just when no remaining profile uses it and its server has one of our file names. Registry
// failures surface as registry_error, while a missing key or value is an ordinary empty result.
constexpr wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID\\";

// WOW64 flags select one view per call, so callers that accept both must first split it with
// single_views.
REGSAM view_flag(View view) {
  if (view == View::both) throw registry_error("a registry key is opened in one view, not both");
  return view == View::x64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// Registry functions return their error code instead of setting GetLastError, so the status has to
// be handed in.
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

// Returns nothing for malformed text. 38 characters are 32 hex digits, 4 hyphens and 2 braces;
// testing that shape first means CLSIDFromString is asked about braced text of the right length
// and nothing else.
std::optional<GUID> parse_clsid(const std::wstring& text) {
  GUID guid;
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return std::nullopt;
  if (FAILED(CLSIDFromString(text.c_str(), &guid))) return std::nullopt;
  return guid;
}

// Gives a GUID one canonical spelling, so the class key is addressed alike when written and when
// removed. The 40 characters hold the 38 of the text and its terminator.
std::wstring clsid_text(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

DWORD parse_dword(const std::string& name, const std::string& text) {
  size_t used = 0;
  unsigned long long v = 0;
  try {
    // Base 0 lets the prefix choose the base, so "0x10" gives 16. stoull throws when it finds no
    // digits or the number exceeds 64 bits; the handler then leaves used at 0, which fails the
    // length test below.
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // An empty text needs its own test, since used and size would both be 0. The length test refuses
  // trailing characters, as in "12ms", where used is 2 and size is 4. The sign test is needed
  // because stoull wraps negatives: "-18446744073709551615" would come out as 1 and pass the range
  // test.
  if (text.empty() || used != text.size() || text[0] == '-' || v > 0xFFFFFFFFull) {
    throw registry_error("profile value " + name + ": '" + text + "' is not a number from 0 to 4294967295");
  }
  return static_cast<DWORD>(v);
}

// The name becomes one path component below the ASIO key. An empty one would address the ASIO key
// itself, and a backslash would reach into a nested key.
void check_profile_name(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) {
    throw registry_error("profile name '" + name + "' must be non-empty and hold no backslash");
  }
}

corekit::win::unique_hkey asio_root(REGSAM access, View view) {
  return open_key(HKEY_LOCAL_MACHINE, kAsioKey, access, view);
}

// The parent must already be open in the given view, because RegDeleteTreeW takes no view flag of
// its own. A key that is already gone counts as removed in both steps; another error throws.
void delete_tree(HKEY parent, const std::wstring& path, View view) {
  LSTATUS status = RegDeleteTreeW(parent, path.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) fail("cannot remove " + narrow_path(path), status);
  // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyExW.
  status = RegDeleteKeyExW(parent, path.c_str(), view_flag(view), 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) fail("cannot remove " + narrow_path(path), status);
}

// Compares the last path component without regard to case. The character before the match must be
// a separator: for "my_lowpath_virtual_asio.dll" the 24-character ending matches, but the
// character before it is an underscore, so the answer is no.
bool names_file(const std::wstring& path, const wchar_t* name) {
  std::wstring file = lower(path);
  std::wstring ours = lower(name);
  return file.size() >= ours.size() && file.compare(file.size() - ours.size(), ours.size(), ours) == 0 &&
         (file.size() == ours.size() || file[file.size() - ours.size() - 1] == L'\\' ||
          file[file.size() - ours.size() - 1] == L'/');
}

// The class is ours when its server is a file of one of our names; other
// classes are never removed, whatever a profile claims.
bool class_is_ours(const std::wstring& clsid, View view) {
  corekit::win::unique_hkey server =
      open_key(HKEY_LOCAL_MACHINE, kClassesKey + clsid + L"\\InprocServer32", KEY_READ, view);
  // Without a server entry that can be read as text, ownership cannot be shown, so the class is
  // left alone.
  if (!server) return false;
  auto path = read_value(server.get(), nullptr);
  if (!path || !std::holds_alternative<std::wstring>(*path)) return false;
  const std::wstring& file = std::get<std::wstring>(*path);
  // Either file name counts in either view, so a class is recognised even when the DLL given at
  // registration had the other bitness's name.
  return names_file(file, kDriverFileName) || names_file(file, kDriverFileName32);
}

// The outcome of check_profile: the parsed CLSID and the values already converted to the type they
// are stored as, in the caller's order.
struct CheckedProfile {
  GUID guid;
  std::vector<std::pair<std::wstring, RegValue>> values;
};

// Everything is checked before anything is written.
CheckedProfile check_profile(const std::string& name, const std::string& clsid, const ProfileValues& values) {
  check_profile_name(name);
  auto guid = parse_clsid(to_utf16(clsid));
  if (!guid)
    throw registry_error("'" + clsid + "' is not a braced CLSID such as {00000000-0000-0000-0000-000000000000}");
  CheckedProfile checked{*guid, {}};
  for (const auto& [key, text] : values) {
    // The lookup is case-sensitive, so "channels" is refused. CLSID is not in the table either,
    // which keeps a caller from overriding the one that write_profile stores.
    const ProfileValueName* known = find_profile_value(key);
    if (!known) throw registry_error("'" + key + "' is not a profile value");
    // The table's kind decides the stored type: "Channels" with "8" becomes the DWORD 8, while
    // "SampleTypes" with "18" stays text. The content of a text value is not examined here.
    if (known->kind == ValueKind::dword) {
      checked.values.emplace_back(to_utf16(key), parse_dword(key, text));
    } else {
      checked.values.emplace_back(to_utf16(key), to_utf16(text));
    }
  }
  return checked;
}

void check_driver_present(const std::wstring& dll_path) {
  if (GetFileAttributesW(dll_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw registry_error("the driver is missing: " + narrow_path(dll_path));
  }
}

void write_profile(const std::string& name, const CheckedProfile& checked, const std::wstring& dll_path, View view) {
  // Clearing the old profile first drops values that the new one does not set, and also its old
  // class if the CLSID changed and nothing else uses it.
  unregister_virtual_profile(name, view);
  std::wstring class_id = clsid_text(checked.guid);
  // The class is written before the profile key, so a failure in this part leaves no profile
  // pointing at an incomplete class.
  corekit::win::unique_hkey cls = create_key(HKEY_LOCAL_MACHINE, kClassesKey + class_id, view);
  // A null value name addresses the key's default value: the display name here, and the DLL path
  // under InprocServer32, where COM looks for it.
  write_value(cls.get(), nullptr, to_utf16(name));
  corekit::win::unique_hkey server = create_key(cls.get(), L"InprocServer32", view);
  write_value(server.get(), nullptr, dll_path);
  // With the Apartment model, a host thread in a single-threaded apartment gets a direct pointer
  // to the object instead of a proxy.
  write_value(server.get(), L"ThreadingModel", std::wstring(L"Apartment"));

  // RegCreateKeyExW also creates missing parents, so the ASIO key need not exist beforehand.
  corekit::win::unique_hkey profile =
      create_key(HKEY_LOCAL_MACHINE, std::wstring(kAsioKey) + L"\\" + to_utf16(name), view);
  write_value(profile.get(), L"CLSID", class_id);
  for (const auto& [key, value] : checked.values) {
    // The type held by the variant picks the write_value overload, and with it REG_DWORD or
    // REG_SZ.
    std::visit([&](const auto& v) { write_value(profile.get(), key.c_str(), v); }, value);
  }
}

}  // namespace

std::vector<View> single_views(View view) {
  if (view == View::both) return {View::x64, View::x86};
  return {view};
}

std::optional<View> parse_view(const std::string& text) {
  if (text == "64") return View::x64;
  if (text == "32") return View::x86;
  if (text == "both") return View::both;
  return std::nullopt;
}

const wchar_t* driver_file_name(View view) {
  return view == View::x86 ? kDriverFileName32 : kDriverFileName;
}

corekit::win::unique_hkey open_key(HKEY parent, const std::wstring& path, REGSAM access, View view) {
  corekit::win::unique_hkey key;
  LSTATUS status = RegOpenKeyExW(parent, path.c_str(), 0, access | view_flag(view), key.put());
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) fail("cannot open " + narrow_path(path), status);
  return key;
}

// An existing key is opened with its values intact; a caller that wants a fresh key has to delete
// the old one first, as write_profile does.
corekit::win::unique_hkey create_key(HKEY parent, const std::wstring& path, View view) {
  corekit::win::unique_hkey key;
  LSTATUS status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | view_flag(view), nullptr,
                                   key.put(), nullptr);
  if (status != ERROR_SUCCESS) fail("cannot create " + narrow_path(path), status);
  return key;
}

// Asks for type and size first, then for the data. A null name reads the default value. If the
// value grows between the two calls, the second one fails and this throws.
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
  // Stored text need not end in a terminator, so there is room for one more character and trailing
  // nulls are stripped afterwards. "18" stored with its terminator takes 6 bytes: the buffer gets
  // 4 characters, the query reports 6 bytes, the resize leaves 3 characters and the strip leaves
  // 2.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  if (status != ERROR_SUCCESS) fail("cannot read value " + to_utf8(name ? name : L"(default)"), status);
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Returns a complete list, so callers can open keys without an enumeration still in progress.
std::vector<std::wstring> subkeys(HKEY key) {
  std::vector<std::wstring> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // The length is both input and output: capacity going in, characters without the terminator
    // coming out. It must therefore be reset for each key. A key name has at most 255 characters,
    // plus the terminator.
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

std::wstring driver_beside_executable(View view) {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    // A result equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 characters and so on, until the result is smaller.
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw registry_error("cannot find the executable's path: " + error_text(GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Adding 1 keeps the separator: in "C:\a\host.exe" the last one is at index 4, so the first 5
  // characters, "C:\a\", stay. With no separator, npos + 1 wraps to 0 and the bare file name
  // remains.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + driver_file_name(view);
}

void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values,
                              View view) {
  CheckedProfile checked = check_profile(name, clsid, values);
  std::vector<View> views = single_views(view);
  // A loop of its own, ahead of the writes: when both views are asked for, a missing 32-bit DLL is
  // noticed before the 64-bit view has been changed.
  for (View v : views) check_driver_present(driver_beside_executable(v));
  for (View v : views) write_profile(name, checked, driver_beside_executable(v), v);
}

void register_virtual_profile(const std::string& name, const std::string& clsid, const ProfileValues& values,
                              const std::wstring& dll_path, View view) {
  CheckedProfile checked = check_profile(name, clsid, values);
  // A DLL has one bitness, so one path cannot serve both views.
  if (view == View::both) throw registry_error("one driver DLL is registered in one view, not both");
  check_driver_present(dll_path);
  write_profile(name, checked, dll_path, view);
}

bool unregister_virtual_profile(const std::string& name, View view) {
  check_profile_name(name);
  bool existed = false;
  for (View v : single_views(view)) {
    std::wstring wname = to_utf16(name);
    corekit::win::unique_hkey root = asio_root(KEY_READ | KEY_WRITE, v);
    // A view without an ASIO key has nothing to remove, but the other view may still have.
    if (!root) continue;
    std::wstring clsid;
    {
      // The inner scope closes this handle before the deletion, because Windows keeps a deleted
      // key alive until its last handle is closed.
      corekit::win::unique_hkey profile = open_key(root.get(), wname, KEY_READ, v);
      if (!profile) continue;
      // A missing or non-text CLSID leaves the string empty; the profile key is still removed, and
      // parse_clsid then fails, so no class is touched.
      if (auto value = read_value(profile.get(), L"CLSID"); value && std::holds_alternative<std::wstring>(*value))
        clsid = std::get<std::wstring>(*value);
    }
    delete_tree(root.get(), wname, v);
    existed = true;

    auto guid = parse_clsid(clsid);
    // This search works only after the profile key is gone; otherwise it would find the profile
    // being removed and the class would stay for good.
    if (!guid || find_profile_by_clsid(*guid, v)) continue;
    clsid = clsid_text(*guid);
    if (class_is_ours(clsid, v)) {
      corekit::win::unique_hkey classes =
          open_key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", KEY_READ | KEY_WRITE, v);
      if (classes) delete_tree(classes.get(), clsid, v);
    }
  }
  return existed;
}

// Compares parsed GUIDs rather than text, so the letter case of the stored CLSID does not matter.
// If several profiles share it, the first one enumerated is returned.
std::optional<std::wstring> find_profile_by_clsid(const GUID& clsid, View view) {
  corekit::win::unique_hkey root = asio_root(KEY_READ, view);
  if (!root) return std::nullopt;
  for (const std::wstring& name : subkeys(root.get())) {
    corekit::win::unique_hkey profile = open_key(root.get(), name, KEY_READ, view);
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
  // GetTempPathW returns a path that ends in a backslash, as the fallback does, so the folder name
  // is appended directly. The folder belongs to the account that runs the registration and is
  // stored as a finished path.
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::string folder = (n ? to_utf8(std::wstring(temp, n)) : std::string("C:\\windows\\temp\\")) + "lowpath-capture";
  return {
      {"Lowpath Virtual ASIO",
       "{9D978B45-F16B-425A-AA1D-AA3CF623491E}",
       {{"Channels", "2"}, {"SampleTypes", "18"}, {"CaptureFolder", folder}}},
      {"Lowpath Virtual ASIO 8ch",
       "{9FB2C1DE-F0C6-429F-AD15-2E69D1115428}",
       {{"Channels", "8"},
        {"ChannelNames", "Left|Right|Surround Left|Surround Right|Center|LFE|Side Left|Side Right"},
        {"SampleTypes", "19"},
        {"CaptureFolder", folder}}},
  };
}

void register_default_profiles(const std::wstring& dll_path, View view) {
  // The profiles are registered one after another, so if the second throws, the first stays
  // registered.
  for (const auto& p : default_profiles()) register_virtual_profile(p.name, p.clsid, p.values, dll_path, view);
}

void unregister_default_profiles(View view) {
  // Profiles are matched by name alone, and one that does not exist is no error.
  for (const auto& p : default_profiles()) unregister_virtual_profile(p.name, view);
}

ScopedProfile::ScopedProfile(std::string name, const std::string& clsid, const ProfileValues& values, View view)
    : name_(std::move(name)), view_(view) {
  // Uses name_ because the parameter has been moved from. If this throws, the destructor does not
  // run. An earlier profile of the same name is replaced here and is not restored at the end.
  register_virtual_profile(name_, clsid, values, view);
}

ScopedProfile::~ScopedProfile() {
  // A moved-from object has an empty name, which marks that the profile now belongs to the other
  // object.
  if (name_.empty()) return;
  try {
    // Destructors are noexcept by default, so an exception that escaped here would end the
    // process.
    unregister_virtual_profile(name_, view_);
  } catch (const std::exception&) {
    // Leaving a stale profile behind must not end the test run.
  }
}

}  // namespace vasio
