// The component-version service: the component's file name, name, version
// and about text.
#pragma once
#include "corekit/static_service.h"

namespace lowpath::component {

class ComponentVersionService final : public corekit::StaticService<ComponentVersion> {
 public:
  bool query(ServiceBase** out, const Guid& guid) override;
  void file_name(StringSink* out) override;
  void component_name(StringSink* out) override;
  void component_version(StringSink* out) override;
  void about_text(StringSink* out) override;
};

}  // namespace lowpath::component
