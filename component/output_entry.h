// The output method "ASIO": its devices for the host's selection, and the
// outputs it opens on them.
#pragma once
#include "corekit/static_service.h"
#include "tunewright/output.h"

namespace lowpath::component {

class AsioOutputEntry final : public corekit::StaticService<OutputEntry> {
 public:
  bool query(ServiceBase** out, const Guid& guid) override;
  void instantiate(HostOutput** out, const Guid& device_id, double buffer_seconds) override;
  void enumerate_devices(DeviceEnumCallback& callback) override;
  Guid* method_guid(Guid* out) override;
  const char* method_name() override { return "ASIO"; }
  void reserved_no_effect(void*) override {}
  uint32_t method_flags() override { return 72; }
};

}  // namespace lowpath::component
