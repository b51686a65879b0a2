// The output method entry.
#include "component/output_entry.h"

#include "catalogue/device_catalogue.h"
#include "output/asio_output.h"
#include "tunewright/guids.h"

namespace lowpath::component {

bool AsioOutputEntry::query(ServiceBase** out, const Guid& guid) {
  return guid == tw_guids::output_entry_class && answer(out);
}

void AsioOutputEntry::instantiate(HostOutput** out, const Guid& device_id, double buffer_seconds) {
  // A construction that throws frees the object and leaves *out as it was.
  HostOutput* output = new output::CountedOutput<output::AsioOutput>(device_id, buffer_seconds);
  output->add_ref();
  if (*out) (*out)->release();
  *out = output;
}

void AsioOutputEntry::enumerate_devices(DeviceEnumCallback& callback) {
  // A copy, so the host's callback runs outside the catalogue's lock.
  corekit::array<catalogue::ChannelMapping> devices = catalogue::device_catalogue().list_devices();
  for (const catalogue::ChannelMapping& d : devices) callback.on_device(d.device_id, d.name.c_str(), 0xFFFFFFFF);
}

Guid* AsioOutputEntry::method_guid(Guid* out) {
  *out = tw_guids::asio_output_method;
  return out;
}

}  // namespace lowpath::component
