// The process-wide list of output devices: the user's channel mappings first,
// then one device per installed driver, enumerated once per process.
#pragma once
#include "catalogue/channel_mapping.h"
#include "catalogue/driver_enumeration.h"
#include "corekit/array.h"
#include "corekit/lock.h"

namespace lowpath::catalogue {

class DeviceCatalogue {
 public:
  // Guards mappings, driver devices and the enumerated flag. Not recursive:
  // whoever holds it calls only the catalogue's own functions, the workers'
  // listing (which dispatches no window messages) and the host's console and
  // hashing, none of which comes back to the catalogue; the configuration's
  // records are read and written by the host's load and save alone.
  corekit::Lock& lock() LOWPATH_RETURN_CAPABILITY(lock_) { return lock_; }

  // Only the first call in the process does any work; never throws.
  // keep_spares: the workers that listed stay as spares for the outputs to
  // come.
  void refresh(bool keep_spares = false) LOWPATH_REQUIRES(lock_);
  // The same with the drivers as a listing without channels gave them, for a
  // caller that has just listed them.
  void refresh(const corekit::array<AsioDriverInfo>& drivers) LOWPATH_REQUIRES(lock_);
  // Takes the lock, refreshes keeping spares, copies the mappings and then
  // the driver devices.
  corekit::array<ChannelMapping> list_devices() LOWPATH_EXCLUDES(lock_);

  corekit::array<ChannelMapping>& mappings() LOWPATH_REQUIRES(lock_) { return mappings_; }

  // Tests: forget the enumeration so that the next refresh runs again.
  void reset_for_tests() LOWPATH_EXCLUDES(lock_);

 private:
  // Repairs the mappings and builds the driver devices; never throws.
  void build(const corekit::array<AsioDriverInfo>& drivers) LOWPATH_REQUIRES(lock_);

  // Declared first, so it outlives the lists it guards when the module unloads.
  corekit::Lock lock_;
  bool drivers_enumerated_ LOWPATH_GUARDED_BY(lock_) = false;
  corekit::array<ChannelMapping> mappings_ LOWPATH_GUARDED_BY(lock_);
  corekit::array<ChannelMapping> driver_devices_ LOWPATH_GUARDED_BY(lock_);
};

DeviceCatalogue& device_catalogue();

// What the first refresh does to the stored mappings: one whose driver came
// back under a new GUID follows it, and none keeps its driver's own name.
void repair_mappings(corekit::array<ChannelMapping>& mappings, const corekit::array<AsioDriverInfo>& drivers);

// Holds the catalogue's lock for a scope. Two constructors, not a default
// argument: the lock checks do not see which lock a default argument names.
class LOWPATH_SCOPED_CAPABILITY CatalogueLock {
 public:
  CatalogueLock() LOWPATH_ACQUIRE(device_catalogue().lock()) : CatalogueLock(device_catalogue()) {}
  explicit CatalogueLock(DeviceCatalogue& catalogue) LOWPATH_ACQUIRE(catalogue.lock()) : lock_(catalogue.lock()) {
    lock_.lock();
  }
  ~CatalogueLock() LOWPATH_RELEASE() { lock_.unlock(); }
  CatalogueLock(const CatalogueLock&) = delete;
  CatalogueLock& operator=(const CatalogueLock&) = delete;

 private:
  corekit::Lock& lock_;
};

}  // namespace lowpath::catalogue
