// The module's export and the client object through which the host reaches
// everything else.
#include "catalogue/catalogue_platform.h"
#include "config/config_store.h"
#include "corekit/host_link.h"
#include "corekit/static_service.h"

namespace lowpath::component {
namespace {

class Client final : public ComponentClient {
 public:
  uint32_t revision() override { return 80; }
  ServiceFactory* service_factories() override { return corekit::factory_list_head(); }
  void save_configuration(StreamWriter* stream, AbortSignal* abort) override {
    lowpath::config::save_configuration(*stream, *abort);
  }
  void load_configuration(StreamReader* stream, AbortSignal* abort) override {
    lowpath::config::load_configuration(*stream, *abort);
  }
  void set_component_path(const char* path, const char* file_name) override {
    corekit::component_path().set_text(path ? path : "", SIZE_MAX);
    corekit::component_file_name().set_text(file_name ? file_name : "", SIZE_MAX);
  }
  void set_services_ready(bool ready) override {
    corekit::set_services_ready(ready);
    // A host loads its components well before it asks for their devices: the
    // workers that will list them, and the first of them play, start meanwhile.
    if (ready && !workers_started_) {
      workers_started_ = true;
      catalogue::start_listing_workers();
    }
  }
  bool reserved_flag() override { return false; }

 private:
  // Only on the host's thread that loads the component.
  bool workers_started_ = false;
};

Client g_client;

}  // namespace
}  // namespace lowpath::component

// The core is stored before the client is handed out, so it is in place by the time the host calls
// through the returned pointer. The object is static and the caller takes no ownership.
extern "C" __declspec(dllexport) ComponentClient* tunewright_get_interface(HostCore* core) {
  corekit::set_host_core(core);
  return &lowpath::component::g_client;
}
