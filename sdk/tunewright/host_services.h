// Services of the host that a component finds through HostCore by class GUID.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tunewright/service.h"

class HostPopup : public ServiceBase {
 public:
  // A length of 0xFFFFFFFF: the text is zero-terminated.
  virtual void show_popup(const char* text, uint32_t text_length, const char* title, uint32_t title_length,
                          uint32_t icon_kind) = 0;
};

class HostInformation : public ServiceBase {
 public:
  virtual const char* information_text() = 0;
};

constexpr size_t kHashStateSize = 128;

class HostHashing : public ServiceBase {
 public:
  virtual void hash_init(void* state) = 0;
  virtual void hash_process(void* state, const void* bytes, size_t n) = 0;
  virtual void hash_result(void* state, uint8_t result[16]) = 0;
};

class HostConsole : public ServiceBase {
 public:
  virtual void print(const char* text, size_t length) = 0;
};

class HostDialogHook : public ServiceBase {
 public:
  virtual void reserved4() = 0;
  virtual void attach_window(void* window) = 0;
  virtual void style_window(void* window) = 0;
};

class HostDialogHookService : public ServiceBase {
 public:
  virtual void reserved4() = 0;
  // Stores a new hook into out and answers out.
  virtual ServiceBase** make_hook(ServiceBase** out) = 0;
};
