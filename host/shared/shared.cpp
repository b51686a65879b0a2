// tunewright_shared.dll: the host's utility library that components link against.
#include "tunewright/shared.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "tunewright/streams.h"

namespace {

// Passing -1 as the length makes the API count the terminator too: "abc" gives n = 4, and the
// result is cut back to 3 characters. Null or empty text gives an empty string.
std::wstring to_wide(const char* text) {
  if (!text || !*text) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The length is explicit, so the text needs no terminator and n counts none; a length of 0 or less
// gives an empty string.
std::string to_utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// The window last passed to tw_modal_dialog_enter. It may be destroyed without a matching leave,
// so its readers also ask IsWindow.
HWND g_modal_dialog = nullptr;

}  // namespace

// Does not return. The message is flushed first because TerminateProcess runs no exit handlers.
TW_SHARED_API void tw_bug_check(const char* message) {
  std::fprintf(stderr, "tunewright: fatal bug check: %s\n", message ? message : "(no message)");
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 0xBC);
  for (;;) Sleep(INFINITE);
}

TW_SHARED_API void* tw_never_signalled_event(void) {
  // Created once and never closed: every caller may hold it for the process's life.
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

TW_SHARED_API bool tw_format_system_error(uint32_t code, StringSink* out) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast of &buffer here and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as
  // they are, since no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || !buffer) return false;
  // The system's texts end in a line break, which a one-line message must not carry.
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  std::string text = to_utf8(buffer, static_cast<int>(n));
  LocalFree(buffer);
  // A text of only spaces and line breaks is trimmed to nothing and counts as a failure, with out
  // left untouched.
  if (text.empty()) return false;
  out->set_text(text.c_str(), text.size());
  return true;
}

TW_SHARED_API bool tw_set_dlg_item_text(void* dialog, int item, const char* text) {
  return SetDlgItemTextW(static_cast<HWND>(dialog), item, to_wide(text).c_str()) != FALSE;
}

TW_SHARED_API void tw_get_dlg_item_text(void* dialog, int item, StringSink* out) {
  HWND control = GetDlgItem(static_cast<HWND>(dialog), item);
  // A missing control counts as length 0, so out is still set, to an empty text.
  int length = control ? GetWindowTextLengthW(control) : 0;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = length > 0 ? GetWindowTextW(control, text.data(), length + 1) : 0;
  std::string utf8 = to_utf8(text.data(), got);
  out->set_text(utf8.c_str(), utf8.size());
}

// SendMessageW returns only once the window has handled the message, so the local wide string
// lives long enough; posting the message instead would leave a dangling pointer.
TW_SHARED_API intptr_t tw_send_message_text(void* window, uint32_t message, uintptr_t wparam, const char* text) {
  std::wstring wide = to_wide(text);
  return SendMessageW(static_cast<HWND>(window), message, wparam, reinterpret_cast<LPARAM>(wide.c_str()));
}

TW_SHARED_API bool tw_append_menu(void* menu, uint32_t flags, uintptr_t id, const char* text) {
  return AppendMenuW(static_cast<HMENU>(menu), flags, id, to_wide(text).c_str()) != FALSE;
}

TW_SHARED_API bool tw_modal_dialog_may_open(void) {
  return g_modal_dialog == nullptr || !IsWindow(g_modal_dialog);
}

TW_SHARED_API void tw_modal_dialog_bring_forward(void) {
  if (g_modal_dialog && IsWindow(g_modal_dialog)) SetForegroundWindow(g_modal_dialog);
}

TW_SHARED_API void tw_modal_dialog_enter(void* window) {
  g_modal_dialog = static_cast<HWND>(window);
}

// Only the registered window clears the entry, so a late leave from an earlier dialog does not
// drop a newer one.
TW_SHARED_API void tw_modal_dialog_leave(void* window) {
  if (g_modal_dialog == static_cast<HWND>(window)) g_modal_dialog = nullptr;
}

TW_SHARED_API bool tw_fatal_exception_filter(const char* what) {
  std::fprintf(stderr, "tunewright: exception in a dialog handler: %s\n", what ? what : "(unknown)");
  std::fflush(stderr);
  return true;
}
