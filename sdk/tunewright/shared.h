// The host's shared utility library, tunewright_shared.dll.
#pragma once
#include <cstddef>
#include <cstdint>

class StringSink;

#if defined(TW_SHARED_BUILD)
#define TW_SHARED_API extern "C" __declspec(dllexport)
#else
#define TW_SHARED_API extern "C" __declspec(dllimport)
#endif

// Ends the process after reporting the message; never returns.
TW_SHARED_API __attribute__((noreturn)) void tw_bug_check(const char* message);
// An event handle that is never signalled, owned by the library.
TW_SHARED_API void* tw_never_signalled_event(void);
// The system's text for a Windows error code, in UTF-8; false when there is none.
TW_SHARED_API bool tw_format_system_error(uint32_t code, StringSink* out);

// Window texts in UTF-8.
TW_SHARED_API bool tw_set_dlg_item_text(void* dialog, int item, const char* text);
TW_SHARED_API void tw_get_dlg_item_text(void* dialog, int item, StringSink* out);
TW_SHARED_API intptr_t tw_send_message_text(void* window, uint32_t message, uintptr_t wparam, const char* text);
TW_SHARED_API bool tw_append_menu(void* menu, uint32_t flags, uintptr_t id, const char* text);

// Modal dialog guard: one modal dialog of the host at a time.
TW_SHARED_API bool tw_modal_dialog_may_open(void);
TW_SHARED_API void tw_modal_dialog_bring_forward(void);
TW_SHARED_API void tw_modal_dialog_enter(void* window);
TW_SHARED_API void tw_modal_dialog_leave(void* window);

// Decides the fate of an exception that escaped a dialog handler: true lets the
// caller take it; otherwise the process ends.
TW_SHARED_API bool tw_fatal_exception_filter(const char* what);
