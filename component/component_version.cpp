// The component-version service.
#include "component/component_version.h"

#include <cstdint>

#include "corekit/host_link.h"
#include "tunewright/guids.h"
#include "tunewright/streams.h"

namespace lowpath::component {

// Identifies the component to the host: query answers for the version class GUID alone, and each
// text method fills the caller's sink, where SIZE_MAX sets no length limit.
bool ComponentVersionService::query(ServiceBase** out, const Guid& guid) {
  return guid == tw_guids::component_version_class && answer(out);
}

void ComponentVersionService::file_name(StringSink* out) {
  // Holds what the host last passed to set_component_path, which stores a null name as empty text.
  out->set_text(corekit::component_file_name().text(), SIZE_MAX);
}

void ComponentVersionService::component_name(StringSink* out) {
  out->set_text("Lowpath", SIZE_MAX);
}

void ComponentVersionService::component_version(StringSink* out) {
  out->set_text("2.2", SIZE_MAX);
}

void ComponentVersionService::about_text(StringSink* out) {
  out->set_text("Plays through any ASIO driver, hosted in a separate worker process.", SIZE_MAX);
}

}  // namespace lowpath::component
