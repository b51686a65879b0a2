// The host side the component relies on: the registry's rules, the system MD5
// behind the hashing service, and the shared utility library.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "corekit/win/handle.h"
#include "host_core.h"
#include "host_string.h"
#include "tunewright/guids.h"
#include "tunewright/shared.h"

namespace {

// Tests the host's service registry, its hashing and console services, and the shared library's
// tw_ functions by calling them directly. The registry test follows reference counts as one out
// pointer moves between two instances of a class. The hashing tests pass a caller-owned state
// through init, process and result, in that order. The window tests create message-only windows,
// which never appear on screen.
const Guid kSome{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

class Counted final : public twhost::HostService<ServiceBase> {
 public:
  Counted() : HostService(kSome) {}
};

TEST(HostRegistry, CountsAndCreatesPerClass) {
  twhost::Registry r;
  Counted a, b;
  // Looked up before anything is registered, yet the same value must come back afterwards: the
  // handle stands for the class, not for a registration.
  uintptr_t none = r.find_service_class(kSome);
  EXPECT_EQ(r.count_service_instances(none), 0u);
  ServiceBase* out = nullptr;
  EXPECT_FALSE(r.create_service_instance(&out, none, 0));
  EXPECT_EQ(out, nullptr);

  r.register_service(kSome, &a);
  r.register_service(kSome, &b);
  uintptr_t h = r.find_service_class(kSome);
  EXPECT_EQ(h, none);
  EXPECT_EQ(r.count_service_instances(h), 2u);
  ASSERT_TRUE(r.create_service_instance(&out, h, 0));
  EXPECT_EQ(out, &a);
  // The out pointer holds a reference of its own: a counts 2 while out points to it and 1 once out
  // moves to b.
  EXPECT_EQ(a.references(), 2u);
  // Storing into an out reference releases what it held.
  ASSERT_TRUE(r.create_service_instance(&out, h, 1));
  EXPECT_EQ(out, &b);
  EXPECT_EQ(a.references(), 1u);
  // out is a raw pointer, so its reference to b has to be released by hand.
  out->release();
}

std::string md5_hex(HostHashing& h, const std::string& bytes) {
  alignas(8) unsigned char state[kHashStateSize];
  uint8_t digest[16];
  h.hash_init(state);
  h.hash_process(state, bytes.data(), bytes.size());
  h.hash_result(state, digest);
  std::string out;
  // Two hex digits and the terminating null; %02x keeps leading zeros, so 16 bytes always give 32
  // characters.
  char two[3];
  for (uint8_t d : digest) {
    std::snprintf(two, sizeof two, "%02x", d);
    out += two;
  }
  return out;
}

TEST(HostServices, HashingIsTheSystemMd5) {
  twhost::HashingService h;
  struct Row {
    const char* input;
    const char* digest;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const Row& row : rows) EXPECT_EQ(md5_hex(h, row.input), row.digest) << row.input;
  // Two process calls hash as one concatenation.
  alignas(8) unsigned char state[kHashStateSize];
  uint8_t digest[16];
  h.hash_init(state);
  h.hash_process(state, "a", 1);
  h.hash_process(state, "bc", 2);
  h.hash_result(state, digest);
  // First and last byte of the "abc" digest in the table above.
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
}

TEST(HostServices, ConsoleCapturesLinesUpToTheGivenLength) {
  twhost::ConsoleService console(false);
  // The length is an upper limit: SIZE_MAX still stops at the string's end.
  console.print("whole line", SIZE_MAX);
  console.print("cut here", 3);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"whole line", "cut"}));
}

TEST(SharedLibrary, SystemErrorTextIsOneLineOfUtf8) {
  twhost::HostString text;
  ASSERT_TRUE(tw_format_system_error(ERROR_FILE_NOT_FOUND, &text));
  EXPECT_FALSE(text.str().empty());
  // Windows ends its message texts with a line break, which must not get through.
  EXPECT_EQ(text.str().find_first_of("\r\n"), std::string::npos);
  twhost::HostString none;
  EXPECT_FALSE(tw_format_system_error(0xE0001234u, &none));
}

TEST(SharedLibrary, NeverSignalledEventStaysUnsignalled) {
  void* e = tw_never_signalled_event();
  ASSERT_NE(e, nullptr);
  // Every call returns the same handle, so closing or signalling it would affect all its users.
  EXPECT_EQ(e, tw_never_signalled_event());
  EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(e), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(SharedLibrary, ModalGuardAllowsOneDialogAtATime) {
  corekit::win::unique_window window(
      CreateWindowExW(0, L"STATIC", L"modal", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr));
  ASSERT_TRUE(window);
  HWND w = window.get();
  EXPECT_TRUE(tw_modal_dialog_may_open());
  tw_modal_dialog_enter(w);
  EXPECT_FALSE(tw_modal_dialog_may_open());
  tw_modal_dialog_leave(w);
  EXPECT_TRUE(tw_modal_dialog_may_open());
}

TEST(SharedLibrary, WindowTextsRoundTripUtf8) {
  corekit::win::unique_window window(
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr));
  ASSERT_TRUE(window);
  HWND w = window.get();
  // For a child window the menu argument carries the control id, here 42, by which the item is
  // found.
  HWND item =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, w, reinterpret_cast<HMENU>(42), nullptr, nullptr);
  ASSERT_NE(item, nullptr);
  // The last four bytes are U+1F600, which needs a surrogate pair in UTF-16.
  const char* text = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
  EXPECT_TRUE(tw_set_dlg_item_text(w, 42, text));
  wchar_t wide[16] = {};
  GetWindowTextW(item, wide, 16);
  EXPECT_EQ(std::wstring(wide), L"Caf\u00e9 \U0001F600");
  twhost::HostString back;
  tw_get_dlg_item_text(w, 42, &back);
  EXPECT_EQ(back.str(), text);
}

}  // namespace
