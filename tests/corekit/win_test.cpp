// corekit on Windows: the system's error texts, the last-error discipline,
// wide-text conversions and the handle owners.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "corekit/exceptions.h"
#include "corekit/wide.h"
#include "corekit/win/handle.h"

namespace {

TEST(ExceptionWin32, SystemTextsAndFallbacks) {
  exception_win32 not_found(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(not_found.code(), 2u);
  std::string text = not_found.what();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("Unknown error code"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "a one-line message";

  EXPECT_STREQ(exception_win32(0).what(), "Undefined error");
  EXPECT_STREQ(exception_win32(0xE0001234u).what(), "Unknown error code (3758101044)");
}

TEST(ExceptionWin32, LastErrorSurvivesBuildingTheMessage) {
  for (DWORD code : {DWORD{0}, DWORD{2}, DWORD{5}, DWORD{0xE0001234u}}) {
    SetLastError(0xDEADBEEFu);
    exception_win32 e(code);
    EXPECT_EQ(GetLastError(), 0xDEADBEEFu) << "code " << code;
  }
}

TEST(ExceptionWin32, ThrowLastErrorAfterAFailedCall) {
  HANDLE h = CreateFileW(L"Z:\\lowpath\\does\\not\\exist.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(h, INVALID_HANDLE_VALUE);
  DWORD expected = GetLastError();
  try {
    corekit::throw_last_error();
  } catch (const exception_win32& e) {
    EXPECT_EQ(e.code(), expected);
    return;
  }
  ADD_FAILURE() << "nothing thrown";
}

TEST(Wide, RoundTrip) {
  const char* utf8 = "Lautsprecher \xC3\xA9 \xF0\x9F\x98\x80";
  std::wstring w = corekit::wide(utf8);
  ASSERT_EQ(w.size(), 17u);
  EXPECT_EQ(w[13], L'\x00E9');
  EXPECT_EQ(w[15], L'\xD83D');
  EXPECT_EQ(corekit::narrow(w.c_str(), w.size()), utf8);
  // A real Windows call agrees with the conversion.
  char back[64];
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), back, sizeof(back), nullptr, nullptr);
  EXPECT_EQ(std::string(back, static_cast<size_t>(n)), utf8);
}

TEST(Handles, OwnersCloseAndUseTheRightInvalidValue) {
  corekit::unique_handle none;
  EXPECT_FALSE(none);
  corekit::unique_file_handle no_file;
  EXPECT_FALSE(no_file);
  EXPECT_EQ(no_file.get(), INVALID_HANDLE_VALUE);

  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    corekit::unique_handle event(raw);
    EXPECT_TRUE(event);
    corekit::unique_handle moved = std::move(event);
    EXPECT_FALSE(event);  // NOLINT: moved-from state is specified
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
    corekit::unique_file_handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file);
    HANDLE released = file.release();
    EXPECT_FALSE(file);
    file.reset(released);
    SetLastError(4321);
    file.reset();
    EXPECT_EQ(GetLastError(), 4321u) << "closing keeps the last error";
  }
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
