// How the component reaches the host's services.
#include "corekit/service_lookup.h"

#include "corekit/exceptions.h"
#include "corekit/host_link.h"
#include "corekit/platform.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"

namespace corekit {

namespace {
// Ends the process rather than answer null, so the lookups below use the reference without a
// check. set_host_core must therefore have run before any of them.
HostCore& core() {
  HostCore* c = corekit::host_core();
  if (!c) corekit::bug_check("The host core is not known yet");
  return *c;
}
}  // namespace

// Counts before creating, so that index 0 is the sole instance. Both throws come before out is
// touched.
void get_single_service(const Guid& class_guid, ServiceBase** out) {
  HostCore& c = core();
  uintptr_t handle = c.find_service_class(class_guid);
  size_t n = c.count_service_instances(handle);
  if (n == 0) throw exception_service_not_found();
  if (n > 1) throw exception_service_duplicated();
  c.create_service_instance(out, handle, 0);
}

bool try_get_single_service(const Guid& class_guid, ServiceBase** out) {
  HostCore& c = core();
  uintptr_t handle = c.find_service_class(class_guid);
  if (c.count_service_instances(handle) != 1) return false;
  c.create_service_instance(out, handle, 0);
  return true;
}

// The instance is cast to HostDialogHookService unchecked, so class_guid must name a service of
// that type. Services not ready, no single instance or no hook all give an empty reference.
corekit::service_ref<ServiceBase> get_optional_ui_service(const Guid& class_guid) {
  corekit::service_ref<ServiceBase> result;
  if (!corekit::services_ready()) return result;
  ServiceBase* instance = nullptr;
  if (!try_get_single_service(class_guid, &instance) || !instance) return result;
  ServiceBase* temporary = nullptr;
  ServiceBase** handed = static_cast<HostDialogHookService*>(instance)->make_hook(&temporary);
  if (handed) {
    // The reference is moved, not shared. Clearing the slot matters when handed points at
    // temporary: the release below would otherwise drop the reference that result now owns.
    result.attach(*handed);
    *handed = nullptr;
  }
  if (temporary) temporary->release();
  instance->release();
  return result;
}

// Several registered popup services end the process just as none does, because the lookup accepts
// exactly one.
void show_popup(const char* text) {
  ServiceBase* s = nullptr;
  if (!try_get_single_service(tw_guids::popup_class, &s) || !s)
    corekit::bug_check("The host has no popup message service");
  static_cast<HostPopup*>(s)->show_popup(text, 0xFFFFFFFFu, "Information", 0xFFFFFFFFu, 1);
  s->release();
}

}  // namespace corekit
