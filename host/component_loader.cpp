// Loads a component DLL as the host does.
#include "component_loader.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace twhost {

// Brings a component DLL to life and takes it down again. Construction loads the module, resolves
// its export, trades the host core for a client, then hands over the path and finally the ready
// signal; destruction withdraws that signal before unloading. The factory queries walk the chain
// the client returns, so their pointers are only good while the module is loaded. The text helpers
// bridge the UTF-16 of Windows and the UTF-8 of components and messages.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures. With an explicit length the count excludes a terminator, so one
  // "é" gives n = 2 and a two-byte string. Empty text has returned already, because the API
  // rejects a length of 0.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool same_text_ignoring_case(const std::string& a, const std::string& b) {
  std::wstring x = wide(a), y = wide(b);
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string guid_text(const Guid& g) {
  // Braces, 32 digits and 4 hyphens make 38 characters, 39 with the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::wstring executable_directory() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring p(path, n);
  size_t cut = p.find_last_of(L"\\/");
  // The trailing separator stays, so a caller can append a file name directly: C:\a\host.exe gives
  // C:\a\.
  return cut == std::wstring::npos ? std::wstring() : p.substr(0, cut + 1);
}

static std::string last_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return utf8(text);
}

LoadedComponent::LoadedComponent(const std::wstring& dll_path, HostCore& core, bool hand_over_path,
                                 bool services_ready) {
  // The altered search path lets the DLL's own dependencies be found in its folder instead of the
  // executable's.
  HMODULE m = LoadLibraryExW(dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m) throw std::runtime_error("Could not load " + utf8(dll_path) + ": " + last_error_text(GetLastError()));
  module_ = m;
  auto get = reinterpret_cast<tunewright_get_interface_fn>(
      reinterpret_cast<void*>(GetProcAddress(m, TUNEWRIGHT_GET_INTERFACE_NAME)));
  if (!get) {
    // A constructor that throws gets no destructor call, so the module must be released here.
    FreeLibrary(m);
    throw std::runtime_error(utf8(dll_path) + " is not a tunewright component");
  }
  client_ = get(&core);
  if (hand_over_path) {
    size_t cut = dll_path.find_last_of(L"\\/");
    std::string name = utf8(cut == std::wstring::npos ? dll_path : dll_path.substr(cut + 1));
    client_->set_component_path(utf8(dll_path).c_str(), name.c_str());
  }
  if (services_ready) client_->set_services_ready(true);
}

LoadedComponent::~LoadedComponent() {
  // This call runs code inside the module, so it has to come before FreeLibrary.
  if (client_) client_->set_services_ready(false);
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

std::vector<ServiceFactory*> LoadedComponent::factories() {
  std::vector<ServiceFactory*> out;
  for (ServiceFactory* f = client_->service_factories(); f; f = f->next) out.push_back(f);
  return out;
}

ServiceFactory* LoadedComponent::factory(const Guid& class_guid) {
  for (ServiceFactory* f : factories())
    if (*f->class_guid == class_guid) return f;
  return nullptr;
}

}  // namespace twhost
