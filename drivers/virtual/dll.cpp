// The COM in-process server: one class per registered profile, each found by
// its CLSID among the HKLM\SOFTWARE\ASIO keys.
// clang-format off
#include <windows.h>
#include <olectl.h>
// clang-format on

#include <new>

#include "corekit/win/com_ptr.h"
#include "drivers/virtual/registry.h"
#include "drivers/virtual/virtual_driver.h"

namespace {

// Serves virtual drivers through COM. DllGetClassObject looks the CLSID up among the registered
// profiles and makes a factory that remembers the CLSID and the profile key, and CreateInstance
// builds a driver from those two. Factories and server locks are counted in vasio::g_server_refs,
// and the DLL agrees to be unloaded only when that is zero. The registration entry points need the
// module handle that DllMain stores at attach, because the DLL's own path is written into the
// registry.
HMODULE g_module = nullptr;

// The boundary of every COM entry point: an exception ends here as an
// HRESULT, E_OUTOFMEMORY for an allocation, else the entry point's failure.
template <class Body>
HRESULT com_guard(HRESULT failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return failure;
  }
}

class ClassFactory final : public IClassFactory {
 public:
  ClassFactory(const CLSID& clsid, std::wstring profile_key) : clsid_(clsid), profile_key_(std::move(profile_key)) {
    ++vasio::g_server_refs;
  }
  ~ClassFactory() { --vasio::g_server_refs; }

  HRESULT __stdcall QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return ++refs_; }
  ULONG __stdcall Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return com_guard(E_UNEXPECTED, [&] {
      corekit::win::com_ptr<vasio::VirtualDriver> driver(new vasio::VirtualDriver(clsid_, profile_key_));
      return driver->QueryInterface(riid, object);
    });
  }

  HRESULT __stdcall LockServer(BOOL lock) override {
    if (lock) {
      ++vasio::g_server_refs;
    } else {
      --vasio::g_server_refs;
    }
    return S_OK;
  }

 private:
  CLSID clsid_;
  std::wstring profile_key_;
  // Starts at 1 for the code that created the factory; QueryInterface adds the client's own
  // reference on top.
  std::atomic<ULONG> refs_{1};
};

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    // A full buffer means the path was cut off: 260 characters returned for a buffer of 260 makes
    // the loop try again with 520. A failed call gives an empty path.
    DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // DllMain acts on process attach alone, so thread notifications would be wasted calls.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return com_guard(CLASS_E_CLASSNOTAVAILABLE, [&] {
    // A CLSID without a profile gets no factory, even if a COM class still points at this DLL.
    auto key = vasio::find_profile_by_clsid(clsid);
    if (!key) return CLASS_E_CLASSNOTAVAILABLE;
    corekit::win::com_ptr<ClassFactory> factory(new ClassFactory(clsid, *key));
    return factory->QueryInterface(riid, object);
  });
}

extern "C" HRESULT __stdcall DllCanUnloadNow() {
  return vasio::g_server_refs == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT __stdcall DllRegisterServer() {
  return com_guard(SELFREG_E_CLASS, [] {
    vasio::register_default_profiles(module_path(), vasio::kNativeView);
    return S_OK;
  });
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
  return com_guard(SELFREG_E_CLASS, [] {
    vasio::unregister_default_profiles(vasio::kNativeView);
    return S_OK;
  });
}
