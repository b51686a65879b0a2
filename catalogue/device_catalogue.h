// The process-wide list of output devices: the user's channel mappings first,
// then one device per installed driver, enumerated once per process.
#pragma once
#include "catalogue/catalogue_platform.h"
#include "catalogue/channel_mapping.h"
#include "corekit/array.h"

namespace lowpath::catalogue {

class DeviceCatalogue {
 public:
  // Guards mappings, driver devices and the enumerated flag.
  void enter();
  void leave();

  // With the lock held. Only the first call in the process does any work;
  // never throws. keep_spares: the workers that listed stay as spares for
  // the outputs to come.
  void refresh(bool keep_spares = false);
  // The same with the drivers as a listing without channels gave them, for a
  // caller that has just listed them.
  void refresh(const corekit::array<AsioDriverInfo>& drivers);
  // Enters the lock, refreshes keeping spares, copies the mappings and then
  // the driver devices.
  corekit::array<ChannelMapping> list_devices();

  // With the lock held.
  corekit::array<ChannelMapping>& mappings() { return mappings_; }

  // Tests: forget the enumeration so that the next refresh runs again.
  void reset_for_tests();

 private:
  // Repairs the mappings and builds the driver devices; never throws.
  void build(const corekit::array<AsioDriverInfo>& drivers);

  // Declared first, so it outlives the lists it guards when the module unloads.
  CriticalSection lock_;
  bool drivers_enumerated_ = false;
  corekit::array<ChannelMapping> mappings_;
  corekit::array<ChannelMapping> driver_devices_;
};

DeviceCatalogue& device_catalogue();

// What the first refresh does to the stored mappings: one whose driver came
// back under a new GUID follows it, and none keeps its driver's own name.
void repair_mappings(corekit::array<ChannelMapping>& mappings, const corekit::array<AsioDriverInfo>& drivers);

// Holds the catalogue's lock for a scope.
class CatalogueLock {
 public:
  explicit CatalogueLock(DeviceCatalogue& catalogue = device_catalogue()) : catalogue_(catalogue) {
    catalogue_.enter();
  }
  ~CatalogueLock() { catalogue_.leave(); }
  CatalogueLock(const CatalogueLock&) = delete;
  CatalogueLock& operator=(const CatalogueLock&) = delete;

 private:
  DeviceCatalogue& catalogue_;
};

}  // namespace lowpath::catalogue
