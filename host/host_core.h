// The host's service registry and its own services: the HostCore a component
// receives, with console, popup, information, hashing and dialog hook.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corekit/lock.h"
#include "tunewright/host_services.h"
#include "tunewright/service.h"

namespace twhost {

// Reference counting for the host's own service objects, which the host owns;
// the count is kept so tests can see a component's balance of add_ref/release.
template <class Interface>
class HostService : public Interface {
 public:
  uint32_t release() override { return --refs_; }
  uint32_t add_ref() override { return ++refs_; }
  bool query(ServiceBase** out, const Guid& guid) override {
    if (!(guid == interface_guid_)) return false;
    add_ref();
    if (*out) (*out)->release();
    *out = this;
    return true;
  }
  uint32_t references() const { return refs_; }

 protected:
  explicit HostService(const Guid& interface_guid) : interface_guid_(interface_guid) {}

 private:
  Guid interface_guid_;
  std::atomic<uint32_t> refs_{1};
};

class Registry final : public HostCore {
 public:
  uintptr_t find_service_class(const Guid& class_guid) override;
  bool create_service_instance(ServiceBase** out, uintptr_t class_handle, size_t index) override;
  size_t count_service_instances(uintptr_t class_handle) override;

  // Tests may register any service, none, or several of one class.
  void register_service(const Guid& class_guid, ServiceBase* instance);
  void unregister_class(const Guid& class_guid);
  size_t lookups() const { return lookups_; }

 private:
  struct ServiceClass {
    Guid guid;
    std::vector<ServiceBase*> instances;
  };
  ServiceClass& find(const Guid& guid) LOWPATH_REQUIRES(lock_);
  corekit::Lock lock_;
  std::vector<std::unique_ptr<ServiceClass>> classes_ LOWPATH_GUARDED_BY(lock_);
  std::atomic<size_t> lookups_{0};
};

class ConsoleService final : public HostService<HostConsole> {
 public:
  explicit ConsoleService(bool echo = true);
  void print(const char* text, size_t length) override;
  std::vector<std::string> lines() const;
  void clear();

 private:
  bool echo_;
  mutable corekit::Lock lock_;
  std::vector<std::string> lines_ LOWPATH_GUARDED_BY(lock_);
};

class PopupService final : public HostService<HostPopup> {
 public:
  PopupService();
  void show_popup(const char* text, uint32_t text_length, const char* title, uint32_t title_length,
                  uint32_t icon_kind) override;
  struct Popup {
    std::string text, title;
    uint32_t icon_kind;
  };
  std::vector<Popup> popups() const;

 private:
  mutable corekit::Lock lock_;
  std::vector<Popup> popups_ LOWPATH_GUARDED_BY(lock_);
};

class InformationService final : public HostService<HostInformation> {
 public:
  InformationService();
  const char* information_text() override;
};

// MD5, from the system rather than a digest of our own.
class HashingService final : public HostService<HostHashing> {
 public:
  HashingService();
  void hash_init(void* state) override;
  void hash_process(void* state, const void* bytes, size_t n) override;
  void hash_result(void* state, uint8_t result[16]) override;

 private:
  using Md5Init = void(__stdcall*)(void*);
  using Md5Update = void(__stdcall*)(void*, const unsigned char*, unsigned int);
  using Md5Final = void(__stdcall*)(void*);
  Md5Init init_ = nullptr;
  Md5Update update_ = nullptr;
  Md5Final final_ = nullptr;
};

// Hands out one hook per dialog object; the hooks record the windows they saw.
class DialogHookService final : public HostService<HostDialogHookService> {
 public:
  DialogHookService();
  void reserved4() override {}
  ServiceBase** make_hook(ServiceBase** out) override;
  struct Seen {
    void* window;
    int operation;  // 5 or 6
  };
  std::vector<Seen> seen() const;
  size_t live_hooks() const { return live_; }

 private:
  class Hook;
  mutable corekit::Lock lock_;
  std::vector<Seen> seen_ LOWPATH_GUARDED_BY(lock_);
  std::atomic<size_t> live_{0};
};

// The registry with one instance of every host service, as the real host runs.
struct StandardHost {
  explicit StandardHost(bool echo_console = true);
  Registry registry;
  ConsoleService console;
  PopupService popup;
  InformationService information;
  HashingService hashing;
  DialogHookService dialog_hook;
};

}  // namespace twhost
