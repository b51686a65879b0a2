// How the component reaches the host's services, and the information popup;
// beside the host link, below every subsystem that asks for a service.
#pragma once
#include "corekit/service_ref.h"
#include "tunewright/service.h"

namespace corekit {

// The one instance of a host service class; throws "Service not found" or
// "Service duplicated".
void get_single_service(const Guid& class_guid, ServiceBase** out);
// False, out untouched, unless exactly one instance is registered.
bool try_get_single_service(const Guid& class_guid, ServiceBase** out);
// A reference handed out by a host service of the UI's own, or empty.
corekit::service_ref<ServiceBase> get_optional_ui_service(const Guid& class_guid);
void show_popup(const char* text);

}  // namespace corekit
