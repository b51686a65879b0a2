// corekit on Windows: the system's error texts, the last-error discipline,
// wide-text conversions, the handle owners, the COM pointer and the COM
// initialisation.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "corekit/exceptions.h"
#include "corekit/wide.h"
#include "corekit/win/com_init.h"
#include "corekit/win/com_ptr.h"
#include "corekit/win/handle.h"
#include "corekit/win/text.h"

namespace {

TEST(ExceptionWin32, SystemTextsAndFallbacks) {
  exception_win32 not_found(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(not_found.code(), 2u);
  // The wording comes from the system and depends on its language, so only its shape is checked:
  // not empty, not the fallback, and without a line break.
  std::string text = not_found.what();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("Unknown error code"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "a one-line message";

  // Zero gets a fixed text of its own, not the system's message for success.
  EXPECT_STREQ(exception_win32(0).what(), "Undefined error");
  // 0xE0001234 has no system text, so the code is printed as an unsigned decimal: 3758096384 +
  // 4660 = 3758101044. A signed print would give a negative number.
  EXPECT_STREQ(exception_win32(0xE0001234u).what(), "Unknown error code (3758101044)");
}

TEST(ExceptionWin32, LastErrorSurvivesBuildingTheMessage) {
  // The codes take each way to a message: 0 the fixed text, 2 and 5 the system's texts, and
  // 0xE0001234 the fallback, where the system's lookup fails and would set a last error itself.
  for (DWORD code : {DWORD{0}, DWORD{2}, DWORD{5}, DWORD{0xE0001234u}}) {
    SetLastError(0xDEADBEEFu);
    exception_win32 e(code);
    EXPECT_EQ(GetLastError(), 0xDEADBEEFu) << "code " << code;
  }
}

TEST(ExceptionWin32, ThrowLastErrorAfterAFailedCall) {
  HANDLE h = CreateFileW(L"Z:\\lowpath\\does\\not\\exist.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(h, INVALID_HANDLE_VALUE);
  // Taken from the system, not written as a constant, because a missing drive and a missing
  // directory need not give the same code. Reading the last error does not clear it, so
  // throw_last_error still finds it.
  DWORD expected = GetLastError();
  try {
    corekit::throw_last_error();
  } catch (const exception_win32& e) {
    EXPECT_EQ(e.code(), expected);
    // The handler is the passing way out. If nothing is thrown, control falls through to the
    // failure below.
    return;
  }
  ADD_FAILURE() << "nothing thrown";
}

TEST(Wide, RoundTrip) {
  const char* utf8 = "Lautsprecher \xC3\xA9 \xF0\x9F\x98\x80";
  std::wstring w = corekit::wide(utf8);
  // Twelve letters and a space fill units 0 to 12, the accented letter is unit 13, a space is 14,
  // and the last character takes the pair at 15 and 16, which makes 17.
  ASSERT_EQ(w.size(), 17u);
  EXPECT_EQ(w[13], L'\x00E9');
  EXPECT_EQ(w[15], L'\xD83D');
  EXPECT_EQ(corekit::narrow(w.c_str(), w.size()), utf8);
  // The worker's and the driver's pair, on the system's conversions, agrees.
  EXPECT_EQ(corekit::win::to_utf16(utf8), w);
  EXPECT_EQ(corekit::win::to_utf8(w), utf8);
  // Empty text is a case of its own: the Windows conversion functions report failure when they are
  // given a length of zero, yet the result here must be plain empty text.
  EXPECT_EQ(corekit::win::to_utf16(""), L"");
  EXPECT_EQ(corekit::win::to_utf8(L""), "");
}

TEST(SystemMessage, OneLineOrNothing) {
  std::string text = corekit::win::system_message(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  // System messages normally end in a carriage return and line feed, which must be gone here, as
  // must a trailing space.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), ' ');
  // An unknown code gives empty text here. The numbered fallback text belongs to exception_win32,
  // not to this function.
  EXPECT_EQ(corekit::win::system_message(0xE0001234u), "");
}

TEST(Handles, OwnersCloseAndUseTheRightInvalidValue) {
  // CreateEventW reports failure with null and CreateFileW with INVALID_HANDLE_VALUE, so each
  // owner needs the empty value that matches its calls.
  corekit::win::unique_handle none;
  EXPECT_FALSE(none);
  corekit::win::unique_file_handle no_file;
  EXPECT_FALSE(no_file);
  EXPECT_EQ(no_file.get(), INVALID_HANDLE_VALUE);

  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    corekit::win::unique_handle event(raw);
    EXPECT_TRUE(event);
    corekit::win::unique_handle moved = std::move(event);
    EXPECT_FALSE(event);  // NOLINT: moved-from state is specified
    // The move passes on the same handle value. If both owners still held it, it would be closed
    // twice at the end of the block.
    EXPECT_EQ(moved.get(), raw);
    SetLastError(1234);
  }
  // Closed by the owner: the handle is no longer valid.
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(raw, &flags));

  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  std::wstring path = std::wstring(dir) + L"corekit_handle_test.tmp";
  {
    // Delete-on-close makes the closing visible: the file vanishes with its last handle, which the
    // attribute query after the block relies on, and nothing is left in the temporary directory.
    corekit::win::unique_file_handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file);
    // release() gives up the handle without closing it, so the file still exists and
    // reset(released) can take the same handle back.
    HANDLE released = file.release();
    EXPECT_FALSE(file);
    file.reset(released);
    // Set directly before the closing reset(), so that a value changed by the close would show in
    // the next check.
    SetLastError(4321);
    file.reset();
    EXPECT_EQ(GetLastError(), 4321u) << "closing keeps the last error";
  }
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

template <class Owner>
bool holds_invalid(typename Owner::pointer invalid) {
  // The owner type is named in each call, since it cannot be deduced from the parameter. Both the
  // truth test and the stored value are checked, because an owner could report empty while holding
  // the wrong value.
  Owner none;
  return !none && none.get() == invalid;
}

TEST(Handles, EachKindStartsFromItsOwnInvalidValue) {
  EXPECT_TRUE(holds_invalid<corekit::win::unique_handle>(nullptr));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_file_handle>(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_hkey>(nullptr));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_hmodule>(nullptr));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_local<wchar_t>>(nullptr));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_font>(nullptr));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_menu>(nullptr));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_window>(nullptr));
  EXPECT_TRUE(holds_invalid<corekit::win::unique_view<int>>(nullptr));
  // A null handle is no file, and INVALID_HANDLE_VALUE is no event.
  corekit::win::unique_file_handle null_file(nullptr);
  // Only the kind's own invalid value counts as empty, so null counts as held here. It is released
  // afterwards so that the destructor does not try to close it.
  EXPECT_TRUE(null_file);
  (void)null_file.release();
  corekit::win::unique_handle invalid_event(INVALID_HANDLE_VALUE);
  EXPECT_TRUE(invalid_event);
  (void)invalid_event.release();
}

bool key_is_open(HKEY key) {
  DWORD subkeys = 0;
  // Only whether the call accepts the key matters. The subkey count is requested but not used, and
  // KEY_READ grants the right this query needs.
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS;
}

TEST(Handles, PutClosesWhatIsHeldAndTheCallFillsIt) {
  // The process's handle count is taken before and after the block, so a handle leaked by put(),
  // by a move or by a destructor would leave the second count higher.
  DWORD before = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  {
    corekit::win::unique_hkey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    // The raw value is copied first, because put() overwrites the owner's value and the closed key
    // could not be probed afterwards.
    HKEY first = key.get();
    EXPECT_TRUE(key_is_open(first));
    // put() closes the held key, stores the invalid value and returns the address of the owner's
    // field. The second open writes through that address, so the owner holds the new key without a
    // further step.
    HKEY* slot = key.put();
    EXPECT_EQ(*slot, nullptr) << "the call starts from the invalid value";
    EXPECT_FALSE(key_is_open(first)) << "the key held was closed by put()";
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, slot), ERROR_SUCCESS);
    corekit::win::unique_hkey moved = std::move(key);
    EXPECT_FALSE(key);  // NOLINT: moved-from state is specified
    EXPECT_TRUE(key_is_open(moved.get()));

    corekit::win::unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE raw = event.get();
    EXPECT_EQ(*event.put(), nullptr);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(raw, &flags)) << "the event was closed by put()";
  }
  DWORD after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before) << "every handle the owners took is closed";
}

TEST(Handles, WindowsAndViewsGoWithTheirOwner) {
  // A message-only window of the predefined STATIC class needs no class registration and never
  // appears on screen.
  corekit::win::unique_window window(
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr));
  ASSERT_TRUE(window);
  HWND raw = window.get();
  corekit::win::unique_window kept(
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr));
  HWND kept_raw = kept.release();
  window.reset();
  EXPECT_FALSE(IsWindow(raw));
  EXPECT_TRUE(IsWindow(kept_raw)) << "a released window is the caller's";
  DestroyWindow(kept_raw);

  // INVALID_HANDLE_VALUE in place of a file asks for a section backed by the paging file, here
  // 4096 bytes long.
  corekit::win::unique_handle section(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  ASSERT_TRUE(section);
  // 8192 bytes exceed the 4096 of the section, so the mapping fails and the returned owner is
  // empty.
  EXPECT_FALSE(corekit::win::map_view<int>(section.get(), 8192)) << "a view larger than the section";
  auto view = corekit::win::map_view<int>(section.get(), 4096);
  ASSERT_TRUE(view);
  *view.get() = 42;
  auto again = corekit::win::map_view<int>(section.get(), 4096);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again.get(), 42) << "both views show the one section";
  // The address is kept because reset() clears the owner. The other view stays mapped at its own
  // address and does not affect the query.
  const void* address = view.get();
  SetLastError(1234);
  view.reset();
  EXPECT_EQ(GetLastError(), 1234u) << "unmapping keeps the last error";
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(address, &info, sizeof(info)), sizeof(info));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "the view was unmapped";
}

// The thread's apartment as a further initialisation finds it: S_FALSE while
// one is single-threaded, S_OK when none is (that one then ended again).
HRESULT probe_apartment() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE also counts as a success, so the probe must undo it or it would change the count it
  // reports on. A refusal is a failure and is not undone.
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr;
}

TEST(ComInit, EndsExactlyTheInitialisationsThatSucceeded) {
  // On a thread of its own, whatever the test runner's thread has begun.
  std::thread([] {
    {
      corekit::win::unique_com_init outer;
      ASSERT_EQ(outer.result(), S_OK);
      {
        corekit::win::unique_com_init nested;
        EXPECT_EQ(nested.result(), S_FALSE);
        EXPECT_TRUE(nested) << "S_FALSE is a success that must be paired too";
        // The second reset() must do nothing. If it ended another initialisation, the outer one
        // would be gone and the probe below would return S_OK instead of S_FALSE.
        nested.reset();
        nested.reset();
      }
      EXPECT_EQ(probe_apartment(), S_FALSE) << "the nested one ended once, leaving the outer one";
      {
        // The thread is already single-threaded through the outer owner, so asking for the
        // multithreaded model is refused. Ending it anyway would use up the outer initialisation.
        corekit::win::unique_com_init refused(COINIT_MULTITHREADED);
        EXPECT_EQ(refused.result(), RPC_E_CHANGED_MODE);
        EXPECT_FALSE(refused);
      }
      EXPECT_EQ(probe_apartment(), S_FALSE) << "a refused one ends nothing";
    }
    EXPECT_EQ(probe_apartment(), S_OK) << "the outer one ended with its scope";
  }).join();
}

// A COM object that counts its references.
class Counted : public IUnknown {
 public:
  HRESULT __stdcall QueryInterface(REFIID riid, void** object) override {
    // Only IUnknown is offered, which lets the pointer test ask for IID_IClassFactory to get a
    // failing call.
    if (!IsEqualIID(riid, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG __stdcall AddRef() override { return ++refs; }
  // Reaching zero deletes nothing: the objects are locals of the test, which reads the count after
  // the last release.
  ULONG __stdcall Release() override { return --refs; }
  // A new object starts with its creator's one reference, which the test hands to the first
  // pointer.
  ULONG refs = 1;
};

TEST(ComPtr, OwnsOneReferenceAndFillsOnlyWhenEmpty) {
  Counted a, b;
  {
    // The constructor takes over the existing reference without adding one, so the count stays at
    // 1.
    corekit::win::com_ptr<IUnknown> p(&a);
    EXPECT_EQ(a.refs, 1u);
    corekit::win::com_ptr<IUnknown> moved = std::move(p);
    EXPECT_FALSE(p);  // NOLINT: moved-from state is specified
    EXPECT_EQ(moved.get(), &a);
    EXPECT_EQ(a.refs, 1u) << "a move takes no reference";

    // Filling a pointer that still holds one releases that one first.
    ASSERT_EQ(b.QueryInterface(IID_IUnknown, moved.receive()), S_OK);
    EXPECT_EQ(a.refs, 0u);
    EXPECT_EQ(moved.get(), &b);
    // b has its initial reference and the one QueryInterface added. The failing call below first
    // empties the pointer, which takes b from 2 back to 1.
    EXPECT_EQ(b.refs, 2u);
    // A failing call leaves the emptied pointer empty.
    EXPECT_EQ(b.QueryInterface(IID_IClassFactory, moved.receive()), E_NOINTERFACE);
    EXPECT_FALSE(moved);
    EXPECT_EQ(b.refs, 1u);

    moved.reset(&b);
    // reset(&b) took over b's one reference, so this adds a second for the test: 2. release() and
    // reset(kept) leave the count alone, and the end of the block brings it to 1.
    b.AddRef();
    IUnknown* kept = moved.release();
    EXPECT_EQ(kept, &b);
    EXPECT_FALSE(moved);
    EXPECT_EQ(b.refs, 2u) << "release hands the reference over";
    moved.reset(kept);
  }
  EXPECT_EQ(b.refs, 1u) << "the owner's end releases its reference";
}

}  // namespace
