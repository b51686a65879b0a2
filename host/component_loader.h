// Loads a component DLL as the host does: LoadLibraryW, the export, the client.
#pragma once
#include <string>
#include <vector>

#include "corekit/win/handle.h"
#include "tunewright/service.h"

namespace twhost {

class LoadedComponent {
 public:
  // Throws std::runtime_error with the system's reason when the DLL or its
  // export cannot be had.
  LoadedComponent(const std::wstring& dll_path, HostCore& core, bool hand_over_path = true, bool services_ready = true);
  ~LoadedComponent();
  LoadedComponent(const LoadedComponent&) = delete;
  LoadedComponent& operator=(const LoadedComponent&) = delete;

  ComponentClient& client() { return *client_; }
  // The factory list as the host walks it, by the next chain.
  std::vector<ServiceFactory*> factories();
  // The one factory entry of a class, or null.
  ServiceFactory* factory(const Guid& class_guid);
  HMODULE module() const { return module_.get(); }

 private:
  // First member: a constructor that throws after the load still frees it.
  corekit::win::unique_hmodule module_;
  ComponentClient* client_ = nullptr;
};

std::wstring executable_directory();
std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);
std::string guid_text(const Guid& g);
// UTF-8 texts compared as Windows compares file names: ordinal, ignoring case.
bool same_text_ignoring_case(const std::string& a, const std::string& b);

}  // namespace twhost
