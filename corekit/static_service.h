// Static services and their factory entries: objects that live for the whole
// process, registered at the front of the factory list while the module loads.
#pragma once
#include <cstdint>

#include "corekit/platform.h"
#include "tunewright/service.h"

namespace corekit {

// The static services neither count references nor die.
template <class Interface>
class StaticService : public Interface {
 public:
  uint32_t release() final { return 1; }
  uint32_t add_ref() final { return 1; }

 protected:
  // The query rule shared by every service of the component.
  bool answer(ServiceBase** out) {
    add_ref();
    if (*out) (*out)->release();
    *out = this;
    return true;
  }
};

ServiceFactory*& factory_list_head();

// The service object sits right after the list fields, where the host expects it.
template <class Service>
class ServiceFactoryEntry final : public ServiceFactory {
 public:
  explicit ServiceFactoryEntry(const Guid& class_id) {
    class_guid = &class_id;
    next = factory_list_head();
    factory_list_head() = this;
  }
  void create(ServiceBase** out) override {
    if (!service.query(out, *class_guid)) corekit::bug_check("A registered service does not answer its own class");
  }
  Service service;
};

}  // namespace corekit
