// Loads a component DLL as the host does.
#include "component_loader.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "corekit/win/text.h"

namespace twhost {

std::string utf8(const std::wstring& text) {
  return corekit::win::to_utf8(text);
}

std::wstring wide(const std::string& text) {
  return corekit::win::to_utf16(text);
}

// Compares UTF-16 code units without regard to locale. The lengths are passed explicitly, so
// neither text needs a terminator, and a failed call returns 0, which counts as different.
bool same_text_ignoring_case(const std::string& a, const std::string& b) {
  std::wstring x = wide(a), y = wide(b);
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string guid_text(const Guid& g) {
  // The text is always 38 characters, 32 digits, four dashes and two braces, so 40 holds it with
  // its terminator.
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
  // The separator stays, so a file name can be appended directly: "C:\a\b.exe" gives "C:\a\".
  return cut == std::wstring::npos ? std::wstring() : p.substr(0, cut + 1);
}

// The altered search path makes Windows look for the DLL's own dependencies beside it, which needs
// dll_path to be absolute.
LoadedComponent::LoadedComponent(const std::wstring& dll_path, HostCore& core, bool hand_over_path, bool services_ready)
    : module_(LoadLibraryExW(dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
  if (!module_) {
    // Read before any other call can overwrite the thread's last error.
    DWORD code = GetLastError();
    std::string reason = corekit::win::system_message(code);
    throw std::runtime_error("Could not load " + utf8(dll_path) + ": " +
                             (reason.empty() ? "error " + std::to_string(code) : reason));
  }
  auto get = reinterpret_cast<tunewright_get_interface_fn>(
      reinterpret_cast<void*>(GetProcAddress(module_.get(), TUNEWRIGHT_GET_INTERFACE_NAME)));
  // A throw here skips the destructor, but module_ is already built and is still destroyed.
  if (!get) throw std::runtime_error(utf8(dll_path) + " is not a tunewright component");
  client_ = get(&core);
  if (hand_over_path) {
    size_t cut = dll_path.find_last_of(L"\\/");
    std::string name = utf8(cut == std::wstring::npos ? dll_path : dll_path.substr(cut + 1));
    // Both strings die soon after this call, so the component must copy what it keeps.
    client_->set_component_path(utf8(dll_path).c_str(), name.c_str());
  }
  if (services_ready) client_->set_services_ready(true);
}

// The module goes with module_, after the component has been told.
LoadedComponent::~LoadedComponent() {
  // Sent even if the constructor never announced the services as ready.
  if (client_) client_->set_services_ready(false);
}

std::vector<ServiceFactory*> LoadedComponent::factories() {
  std::vector<ServiceFactory*> out;
  for (ServiceFactory* f = client_->service_factories(); f; f = f->next) out.push_back(f);
  return out;
}

// With duplicate GUIDs the first in the component's list wins; no match gives null.
ServiceFactory* LoadedComponent::factory(const Guid& class_guid) {
  for (ServiceFactory* f : factories())
    if (*f->class_guid == class_guid) return f;
  return nullptr;
}

}  // namespace twhost
