// The exception family: messages, class tree, Windows error codes and the I/O mapping.
#include "corekit/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "corekit/platform.h"

namespace {

using namespace tunewright_io;

// Pins down the texts, the inheritance and the error code mapping of the exception classes, since
// callers depend on all three. Tables pair each throw or Windows code with its exact message, and
// handlers for chosen base classes show what can be caught as what. One sweep over low codes
// checks that the I/O mapping throws nothing outside its family. The last tests cover
// exception_win32, which keeps the numeric code beside the text and works with the thread's last
// error value.
struct DefaultMessage {
  // Wrapping the throw in a callable delays it until the loop runs it inside its try block, and
  // lets one table hold many exception types.
  std::function<void()> raise;
  const char* message;
};

TEST(Exceptions, DefaultMessages) {
  const DefaultMessage cases[] = {
      {[] { throw corekit::exception_overflow(); }, "Overflow"},
      {[] { throw corekit::exception_invalid_params(); }, "Invalid parameters"},
      {[] { throw corekit::exception_not_implemented(); }, "Feature not implemented"},
      {[] { throw corekit::exception_dynamic_assert(); }, "dynamic_assert failure"},
      {[] { throw exception_service_not_found(); }, "Service not found"},
      {[] { throw exception_service_duplicated(); }, "Service duplicated"},
      {[] { throw exception_io(); }, "I/O error"},
      {[] { throw exception_aborted(); }, "User abort"},
      {[] { throw exception_io_data(); }, "Unsupported format or corrupted file"},
      {[] { throw exception_io_data_truncation(); }, "Unsupported format or corrupted file"},
      {[] { throw exception_io_not_found(); }, "Object not found"},
      {[] { throw exception_io_denied(); }, "Access denied"},
      {[] { throw exception_io_write_protected(); }, "The media is write protected"},
      {[] { throw exception_io_sharing_violation(); }, "File is already in use"},
      {[] { throw exception_io_device_full(); }, "Device full"},
      {[] { throw exception_io_unsupported_feature(); }, "Unsupported feature"},
      {[] { throw exception_io_directory_not_empty(); }, "Directory not empty"},
      {[] { throw exception_io_disk_change(); }, "Disc not available"},
      {[] { throw exception_io_file_corrupted(); }, "The file is corrupted"},
      {[] { throw exception_io_network_not_reachable(); }, "Network not reachable"},
      {[] { throw exception_io_no_data(); }, "The process receiving or sending data has terminated"},
      {[] { throw exception_io_already_exists(); }, "Object already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      // Reached only if the callable returns. It records a failure without throwing, so the
      // handler below is not entered.
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      // Compares text only. The truncation and data exceptions share one message, so this table
      // can't tell them apart; the class tree test covers how they are related.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Exceptions, TextConstructorsCopyTheTextAndCopiesKeepIt) {
  std::string text = "Reply too short";
  exception_io io(text.c_str());
  exception_io_data data("Bad record");
  // Overwriting the source after construction exposes an exception that kept the pointer instead
  // of the characters. The copy is taken afterwards, so it has to get its text from the first
  // exception.
  text.assign("overwritten");
  exception_io copy = io;
  EXPECT_STREQ(io.what(), "Reply too short");
  EXPECT_STREQ(copy.what(), "Reply too short");
  EXPECT_STREQ(data.what(), "Bad record");
}

// EXPECT_THROW accepts classes derived from the one named, so each line here proves an inheritance
// link and not an exact type.
TEST(Exceptions, ClassTree) {
  EXPECT_THROW(throw exception_io_data_truncation(), exception_io_data);
  EXPECT_THROW(throw exception_io_data_truncation(), exception_io);
  EXPECT_THROW(throw exception_io_write_protected(), exception_io_denied);
  EXPECT_THROW(throw corekit::exception_invalid_params(), corekit::exception_bug_check);
  EXPECT_THROW(throw corekit::exception_dynamic_assert(), corekit::exception_bug_check);

  // An abort is not an I/O failure: a handler for exception_io must let it pass.
  bool reached_outer = false;
  // The inner handler would take the abort if it derived from exception_io. Passing it by and
  // landing in the outer handler is the behaviour required, so that code recovering from I/O
  // errors doesn't swallow a user's cancel.
  try {
    try {
      throw exception_aborted();
    } catch (const exception_io&) {
      ADD_FAILURE() << "exception_io caught an abort";
    }
  } catch (const exception_aborted&) {
    reached_outer = true;
  }
  EXPECT_TRUE(reached_outer);
}

// A row is checked twice, for its text and for its class, because several codes share a class but
// differ in text: 2 and 15 are both not found, yet only 15 names the drive.
struct MappingRow {
  uint32_t code;
  const char* message;
  // Catches with the narrowest public class the row must be catchable as.
  void (*catch_as)(uint32_t code);
};

template <class E>
void expect_caught_as(uint32_t code) {
  // The handler for E must come before the one for std::exception, which would otherwise match
  // first. With E as plain exception_io, a subclass is accepted too.
  try {
    exception_io_from_win32(code);
  } catch (const E&) {
    return;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "code " << code << " threw the wrong class: " << e.what();
    return;
  }
}

TEST(Exceptions, MappingOfWindowsErrorCodes) {
  // Codes without a text of their own show the number: decimal up to 0x7FFFFFFF, eight-digit hex
  // once the top bit is set. So 6 gives #6 and 0x80070005 gives 0x80070005. The rows 1449 and 1456
  // sit just outside the system resource codes and guard against matching too wide a range.
  const MappingRow rows[] = {
      {1, "Unsupported feature", expect_caught_as<exception_io_unsupported_feature>},
      {2, "Object not found", expect_caught_as<exception_io_not_found>},
      {3, "Object not found", expect_caught_as<exception_io_not_found>},
      {5, "Access denied", expect_caught_as<exception_io_denied>},
      {15, "Drive not found", expect_caught_as<exception_io_not_found>},
      {17, "Source and destination must be on the same device", expect_caught_as<exception_io>},
      {19, "The media is write protected", expect_caught_as<exception_io_write_protected>},
      {21, "Device not ready", expect_caught_as<exception_io>},
      {23, "The file is corrupted", expect_caught_as<exception_io_file_corrupted>},
      {32, "File is already in use", expect_caught_as<exception_io_sharing_violation>},
      {33, "File is already in use", expect_caught_as<exception_io_sharing_violation>},
      {39, "Device full", expect_caught_as<exception_io_device_full>},
      {53, "Network path not found", expect_caught_as<exception_io>},
      {59, "Unexpected network error", expect_caught_as<exception_io>},
      {64, "Network not reachable", expect_caught_as<exception_io_network_not_reachable>},
      {65, "Access denied", expect_caught_as<exception_io_denied>},
      {80, "Object already exists", expect_caught_as<exception_io_already_exists>},
      {107, "Disc not available", expect_caught_as<exception_io_disk_change>},
      {109, "The process receiving or sending data has terminated", expect_caught_as<exception_io_no_data>},
      {111, "The file name is too long", expect_caught_as<exception_io>},
      {112, "Device full", expect_caught_as<exception_io_device_full>},
      {123, "Invalid path syntax", expect_caught_as<exception_io>},
      {145, "Directory not empty", expect_caught_as<exception_io_directory_not_empty>},
      {148, "File is already in use", expect_caught_as<exception_io_sharing_violation>},
      {170, "File is already in use", expect_caught_as<exception_io_sharing_violation>},
      {183, "Object already exists", expect_caught_as<exception_io_already_exists>},
      {232, "The process receiving or sending data has terminated", expect_caught_as<exception_io_no_data>},
      {433, "Drive not found", expect_caught_as<exception_io_not_found>},
      {1117, "Device error", expect_caught_as<exception_io>},
      {1231, "Network not reachable", expect_caught_as<exception_io_network_not_reachable>},
      {1392, "The file is corrupted", expect_caught_as<exception_io_file_corrupted>},
      {1393, "The file is corrupted", expect_caught_as<exception_io_file_corrupted>},
      {1450, "Insufficient system resources", expect_caught_as<exception_io>},
      {1453, "Insufficient system resources", expect_caught_as<exception_io>},
      {1455, "Insufficient system resources", expect_caught_as<exception_io>},
      {0x80310000u, "Drive locked by BitLocker", expect_caught_as<exception_io>},
      // Everything else gets the composed text.
      {0, "I/O error (win32 #0)", expect_caught_as<exception_io>},
      {6, "I/O error (win32 #6)", expect_caught_as<exception_io>},
      {1449, "I/O error (win32 #1449)", expect_caught_as<exception_io>},
      {1456, "I/O error (win32 #1456)", expect_caught_as<exception_io>},
      {0x7FFFFFFFu, "I/O error (win32 #2147483647)", expect_caught_as<exception_io>},
      {0x80070005u, "I/O error (win32 0x80070005)", expect_caught_as<exception_io>},
      {0x8000000Au, "I/O error (win32 0x8000000A)", expect_caught_as<exception_io>},
      {0xFFFFFFFFu, "I/O error (win32 0xFFFFFFFF)", expect_caught_as<exception_io>},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "code " << row.code);
    try {
      exception_io_from_win32(row.code);
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
    // Throws a second time, since the first exception was used up by the text check above.
    row.catch_as(row.code);
  }
}

TEST(Exceptions, MappedCodesNeverEscapeAsSomethingElseThanIo) {
  // The range takes in each code with its own text in the table above except the BitLocker one,
  // along with the unlisted codes between them.
  for (uint32_t code = 0; code < 2000; ++code) {
    try {
      exception_io_from_win32(code);
      ADD_FAILURE() << "returned for " << code;
    } catch (const exception_io&) {
    } catch (...) {
      ADD_FAILURE() << "not an exception_io for " << code;
    }
  }
}

TEST(ExceptionWin32, FallbackTextsAndCode) {
  exception_win32 zero(0);
  // Zero has a text of its own instead of the unknown code form.
  EXPECT_STREQ(zero.what(), "Undefined error");
  EXPECT_EQ(zero.code(), 0u);

  // The top bit set still prints unsigned.
  exception_win32 unknown(0xE0001234u);
  // 0xE0001234 is 3758101044 unsigned; read as a signed 32-bit number it would print as
  // -536866252.
  EXPECT_STREQ(unknown.what(), "Unknown error code (3758101044)");
  EXPECT_EQ(unknown.code(), 0xE0001234u);

  // A copy has to carry the number as well as the text, as handlers may read either.
  exception_win32 copy = unknown;
  EXPECT_STREQ(copy.what(), "Unknown error code (3758101044)");
  EXPECT_EQ(copy.code(), 0xE0001234u);
}

TEST(ExceptionWin32, BuildingLeavesTheLastErrorAlone) {
  for (uint32_t code : {0u, 2u, 0xE0001234u}) {
    // Set again in each round, so a change made by one code can't affect the result for the next.
    corekit::set_last_error(0x1BADu);
    exception_win32 e(code);
    // Looking up a message may itself call the system and change the last error. Building the
    // exception must leave the earlier value in place for code that still has to read it.
    EXPECT_EQ(corekit::last_error(), 0x1BADu) << "code " << code;
  }
}

TEST(ExceptionWin32, ThrowLastErrorReadsTheThreadsCode) {
  corekit::set_last_error(0xE0001234u);
  try {
    corekit::throw_last_error();
  } catch (const exception_win32& e) {
    EXPECT_EQ(e.code(), 0xE0001234u);
    EXPECT_STREQ(e.what(), "Unknown error code (3758101044)");
    // The thread's value is also still readable in the handler, after the throw and the unwinding.
    EXPECT_EQ(corekit::last_error(), 0xE0001234u);
    // Leaves the test on success, so the failure at the end is reached only when nothing was
    // thrown.
    return;
  }
  ADD_FAILURE() << "nothing thrown";
}

}  // namespace
