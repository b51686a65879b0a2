// The objects every host and component meet first: reference-counted services,
// the host's registry, the component's factory list, client and export.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tunewright/guid.h"

class StreamReader;
class StreamWriter;
class AbortSignal;
class StringSink;

// A service reference is a ServiceBase* owning one reference. Whoever stores
// into an out reference releases what it held first.
class ServiceBase {
 public:
  virtual uint32_t release() = 0;
  virtual uint32_t add_ref() = 0;
  virtual bool query(ServiceBase** out, const Guid& guid) = 0;
};

class HostCore {
 public:
  virtual uintptr_t find_service_class(const Guid& class_guid) = 0;
  virtual bool create_service_instance(ServiceBase** out, uintptr_t class_handle, size_t index) = 0;
  virtual size_t count_service_instances(uintptr_t class_handle) = 0;
};

// One entry of the component's factory list; the host walks it through next.
// The component embeds the static service object right after these fields.
class ServiceFactory {
 public:
  virtual void create(ServiceBase** out) = 0;
  ServiceFactory* next;
  const Guid* class_guid;
};

class ComponentClient {
 public:
  virtual uint32_t revision() = 0;
  virtual ServiceFactory* service_factories() = 0;
  virtual void save_configuration(StreamWriter* stream, AbortSignal* abort) = 0;
  virtual void load_configuration(StreamReader* stream, AbortSignal* abort) = 0;
  virtual void set_component_path(const char* path, const char* file_name) = 0;
  virtual void set_services_ready(bool ready) = 0;
  virtual bool reserved_flag() = 0;
};

// The component's only export, under this undecorated name.
#define TUNEWRIGHT_GET_INTERFACE_NAME "tunewright_get_interface"
extern "C" typedef ComponentClient* (*tunewright_get_interface_fn)(HostCore* core);

// The component-version service.
class ComponentVersion : public ServiceBase {
 public:
  virtual void file_name(StringSink* out) = 0;
  virtual void component_name(StringSink* out) = 0;
  virtual void component_version(StringSink* out) = 0;
  virtual void about_text(StringSink* out) = 0;
};
