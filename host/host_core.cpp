// The host's service registry and its own services.
#include "host_core.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "progress_line.h"
#include "tunewright/guids.h"
#include "tunewright/shared.h"

namespace twhost {

// Implements the host side that a component talks to: a registry that maps class GUIDs to service
// instances, and the services themselves. A component asks for a class handle, counts its
// instances and takes a counted reference to one by index. Handles are addresses of class records,
// which the registry never removes, so they hold for its lifetime. This lookup takes no lock
// itself and adds a record for an unknown GUID, so callers must hold the registry's lock. Console,
// popup and hook services also keep what they were given, each under its own lock.
Registry::ServiceClass& Registry::find(const Guid& guid) {
  for (auto& c : classes_)
    if (c->guid == guid) return *c;
  // Each record has its own allocation, so growing the vector moves only the pointers and leaves
  // earlier handles valid.
  classes_.push_back(std::make_unique<ServiceClass>(ServiceClass{guid, {}}));
  return *classes_.back();
}

uintptr_t Registry::find_service_class(const Guid& class_guid) {
  corekit::LockGuard hold(lock_);
  ++lookups_;
  // Unknown classes get an empty record, so the handle stays valid and counts 0.
  return reinterpret_cast<uintptr_t>(&find(class_guid));
}

bool Registry::create_service_instance(ServiceBase** out, uintptr_t class_handle, size_t index) {
  corekit::LockGuard hold(lock_);
  auto* c = reinterpret_cast<ServiceClass*>(class_handle);
  if (!c || index >= c->instances.size()) return false;
  ServiceBase* s = c->instances[index];
  s->add_ref();
  if (*out) (*out)->release();
  *out = s;
  return true;
}

size_t Registry::count_service_instances(uintptr_t class_handle) {
  corekit::LockGuard hold(lock_);
  auto* c = reinterpret_cast<ServiceClass*>(class_handle);
  return c ? c->instances.size() : 0;
}

void Registry::register_service(const Guid& class_guid, ServiceBase* instance) {
  corekit::LockGuard hold(lock_);
  find(class_guid).instances.push_back(instance);
}

void Registry::unregister_class(const Guid& class_guid) {
  corekit::LockGuard hold(lock_);
  find(class_guid).instances.clear();
}

ConsoleService::ConsoleService(bool echo) : HostService(tw_guids::console_class), echo_(echo) {}

void ConsoleService::print(const char* text, size_t length) {
  std::string line = length == SIZE_MAX ? std::string(text) : std::string(text, strnlen(text, length));
  {
    corekit::LockGuard hold(lock_);
    lines_.push_back(line);
  }
  if (echo_) {
    end_progress_line();
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }
}

std::vector<std::string> ConsoleService::lines() const {
  corekit::LockGuard hold(lock_);
  return lines_;
}

void ConsoleService::clear() {
  corekit::LockGuard hold(lock_);
  lines_.clear();
}

namespace {
std::string bounded(const char* text, uint32_t length) {
  // Null becomes an empty string. The all-ones length is the 32-bit form of the null-terminated
  // marker.
  if (!text) return {};
  return length == 0xFFFFFFFFu ? std::string(text) : std::string(text, strnlen(text, length));
}
}  // namespace

PopupService::PopupService() : HostService(tw_guids::popup_class) {}

void PopupService::show_popup(const char* text, uint32_t text_length, const char* title, uint32_t title_length,
                              uint32_t icon_kind) {
  Popup p{bounded(text, text_length), bounded(title, title_length), icon_kind};
  std::fprintf(stdout, "[%s] %s\n", p.title.c_str(), p.text.c_str());
  std::fflush(stdout);
  corekit::LockGuard hold(lock_);
  popups_.push_back(std::move(p));
}

std::vector<PopupService::Popup> PopupService::popups() const {
  corekit::LockGuard hold(lock_);
  return popups_;
}

InformationService::InformationService() : HostService(tw_guids::information_class) {}

const char* InformationService::information_text() {
  return "twhost-1.0";
}

HashingService::HashingService() : HostService(tw_guids::hashing_class) {
  // The library is deliberately kept loaded, because the three pointers lead into it. If an export
  // is absent its pointer stays null.
  if (HMODULE advapi = LoadLibraryW(L"advapi32.dll")) {
    init_ = reinterpret_cast<Md5Init>(reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Init")));
    update_ = reinterpret_cast<Md5Update>(reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Update")));
    final_ = reinterpret_cast<Md5Final>(reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Final")));
  }
}

// The system's MD5 context: two counters, four state words, a 64-byte block,
// then the digest; it fits the 128-byte state a component provides.
struct Md5Context {
  ULONG count[2];
  ULONG state[4];
  unsigned char block[64];
  unsigned char digest[16];
};
// With 4-byte ULONGs the fields take 8 + 16 + 64 + 16 = 104 bytes.
static_assert(sizeof(Md5Context) <= kHashStateSize);

void HashingService::hash_init(void* state) {
  // The availability test is made only here, so hash_init has to come before the other two calls,
  // which use their pointers directly.
  if (!init_) tw_bug_check("MD5 is not available from the system");
  init_(state);
}

void HashingService::hash_process(void* state, const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    // The system takes a 32-bit count, so large input goes in pieces of at most 1 GiB: 2.5 GiB
    // makes three updates. Zero bytes make none.
    unsigned int piece = n > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(n);
    update_(state, p, piece);
    p += piece;
    n -= piece;
  }
}

void HashingService::hash_result(void* state, uint8_t result[16]) {
  final_(state);
  // MD5Final leaves the digest inside the context, at offset 88, from where it is copied out.
  std::memcpy(result, static_cast<Md5Context*>(state)->digest, 16);
}

class DialogHookService::Hook final : public HostDialogHook {
 public:
  explicit Hook(DialogHookService& owner) : owner_(owner) { ++owner_.live_; }
  uint32_t release() override {
    uint32_t n = --refs_;
    if (n == 0) {
      --owner_.live_;
      delete this;
    }
    return n;
  }
  uint32_t add_ref() override { return ++refs_; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  void reserved4() override {}
  void attach_window(void* window) override { record(window, 5); }
  void style_window(void* window) override { record(window, 6); }

 private:
  void record(void* window, int op) {
    corekit::LockGuard hold(owner_.lock_);
    owner_.seen_.push_back({window, op});
  }
  DialogHookService& owner_;
  std::atomic<uint32_t> refs_{1};
};

DialogHookService::DialogHookService() : HostService(tw_guids::dialog_hook_class) {}

ServiceBase** DialogHookService::make_hook(ServiceBase** out) {
  // Whatever the caller held is released first, so *out must be null or a valid reference on
  // entry.
  if (*out) (*out)->release();
  *out = new Hook(*this);
  return out;
}

std::vector<DialogHookService::Seen> DialogHookService::seen() const {
  corekit::LockGuard hold(lock_);
  return seen_;
}

// The registry receives plain pointers to members of this same object, so the host must outlive
// every component that uses its services.
StandardHost::StandardHost(bool echo_console) : console(echo_console) {
  registry.register_service(tw_guids::console_class, &console);
  registry.register_service(tw_guids::popup_class, &popup);
  registry.register_service(tw_guids::information_class, &information);
  registry.register_service(tw_guids::hashing_class, &hashing);
  registry.register_service(tw_guids::dialog_hook_class, &dialog_hook);
}

}  // namespace twhost
