// The preferences page service, the page instance it creates, and the host's
// callback for the page.
#pragma once
#include <cstdint>

#include "tunewright/service.h"

class StringSink;

class PageHostCallback : public ServiceBase {
 public:
  virtual void notify_state_changed() = 0;
};

class PreferencesPageInstance : public ServiceBase {
 public:
  virtual uint32_t state() = 0;
  virtual void* window() = 0;  // the page's dialog window
  virtual void apply() = 0;
  virtual void reserved4() = 0;
};

class PreferencesPage : public ServiceBase {
 public:
  virtual void must_not_call() = 0;
  virtual const char* name() = 0;
  virtual Guid* page_guid(Guid* out) = 0;
  virtual Guid* second_page_guid(Guid* out) = 0;
  virtual bool reserved_query() = 0;
  virtual void reserved_no_effect() = 0;
  virtual bool help_address(StringSink* out) = 0;
  virtual double reserved_number() = 0;
  // Returns the first reference to a new instance, its window a child of parent.
  virtual PreferencesPageInstance* create_page_instance(void* parent, PageHostCallback* callback) = 0;
};
