// The device catalogue: the first refresh of a run enumerates the drivers,
// repairs the stored mappings against them and builds the driver devices.
#include "catalogue/device_catalogue.h"

#include <exception>

#include "catalogue/driver_enumeration.h"
#include "corekit/console.h"

namespace lowpath::catalogue {
namespace {

// Constructed while the module loads, before the host can reach the component.
DeviceCatalogue g_catalogue;

const AsioDriverInfo* find_by_guid(const corekit::array<AsioDriverInfo>& drivers, const Guid& guid) {
  for (const AsioDriverInfo& d : drivers)
    if (d.guid == guid) return &d;
  return nullptr;
}

const AsioDriverInfo* find_by_name(const corekit::array<AsioDriverInfo>& drivers, const corekit::utf8_string& name) {
  for (const AsioDriverInfo& d : drivers)
    if (d.name == name) return &d;
  return nullptr;
}

// A mapping follows its driver when it was reinstalled under a new GUID, and
// never shows the same name as the driver's own device.
void repair(ChannelMapping& m, const corekit::array<AsioDriverInfo>& drivers) {
  if (!m.driver_name.empty()) {
    if (!find_by_guid(drivers, m.driver_guid)) {
      if (const AsioDriverInfo* same_name = find_by_name(drivers, m.driver_name)) m.driver_guid = same_name->guid;
    }
  } else if (const AsioDriverInfo* same_guid = find_by_guid(drivers, m.driver_guid)) {
    m.driver_name = same_guid->name;
  }
  if (m.driver_name == m.name) {
    corekit::utf8_string name(m.driver_name.empty() ? "[unknown driver]" : m.driver_name.c_str());
    name += " - my channel mapping";
    m.name = std::move(name);
  }
}

}  // namespace

Guid device_id_digest(const void* bytes, size_t size) {
  return device_id_digest(bytes, size, nullptr, 0);
}

DeviceCatalogue& device_catalogue() {
  return g_catalogue;
}

void repair_mappings(corekit::array<ChannelMapping>& mappings, const corekit::array<AsioDriverInfo>& drivers) {
  for (ChannelMapping& m : mappings) repair(m, drivers);
}

void DeviceCatalogue::refresh(bool keep_spares) {
  if (drivers_enumerated_) return;
  // Set first: a failure below is not retried in this run.
  drivers_enumerated_ = true;
  build(enumerate_drivers(false, keep_spares));
}

void DeviceCatalogue::refresh(const corekit::array<AsioDriverInfo>& drivers) {
  if (drivers_enumerated_) return;
  drivers_enumerated_ = true;
  build(drivers);
}

void DeviceCatalogue::build(const corekit::array<AsioDriverInfo>& drivers) {
  try {
    repair_mappings(mappings_, drivers);
    driver_devices_.clear();
    // Only whole entries are added: a failed digest must not list a device
    // without its id.
    for (const AsioDriverInfo& d : drivers) {
      ChannelMapping device;
      device.driver_guid = d.guid;
      device.driver_name = d.name;
      device.device_id = device_id_digest(d.name.c_str(), d.name.length());
      device.name = d.name;
      driver_devices_.push_back(std::move(device));
    }
  } catch (const std::exception& e) {
    corekit::console_report_failure("ASIO driver bookkeeping failure", e.what());
  }
}

corekit::array<ChannelMapping> DeviceCatalogue::list_devices() {
  CatalogueLock lock(*this);
  // Devices are listed to be played: the first listing leaves a worker ready.
  refresh(true);
  corekit::array<ChannelMapping> devices(mappings_);
  devices.append(driver_devices_);
  return devices;
}

void DeviceCatalogue::reset_for_tests() {
  CatalogueLock lock(*this);
  drivers_enumerated_ = false;
  driver_devices_.clear();
}

}  // namespace lowpath::catalogue
