// The chain with both workers: the 64-bit one for the drivers of the 64-bit
// registry view, the 32-bit one for drivers registered only in the 32-bit
// view, and an install that has only the 64-bit one.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "component_loader.h"
#include "e2e_support.h"

namespace {

using e2e::Profile;
using e2e::TempFolder;

class BothWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = e2e::missing_pieces();
    if (!missing.empty()) GTEST_SKIP() << "the chain is not built here; missing: " << missing;
  }
};

// A component folder with lowpath.dll and ASIOserv64.exe only: the 64-bit
// drivers are listed as before, and one line says why no 32-bit one is.
TEST_F(BothWorkers, WithoutTheThirtyTwoBitWorkerTheOthersAreListedAndOneLineSaysWhy) {
  TempFolder folder("only64");
  const std::wstring bin = twhost::executable_directory();
  for (const wchar_t* file : {L"lowpath.dll", L"ASIOserv64.exe"})
    ASSERT_TRUE(CopyFileW((bin + file).c_str(), twhost::wide(folder.file(twhost::utf8(file))).c_str(), FALSE));
  Profile profile("e2e Only 64", "{6C1F0D10-0003-4E2E-9A3B-000000000001}", {"Channels=2"});
  e2e::Run r = e2e::run("twhost.exe",
                        {"--component", folder.file("lowpath.dll"), "--config", folder.file("twhost.cfg"), "devices"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("}  e2e Only 64"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("32-bit ASIO driver enumeration failure: Could not start the worker process - "),
            std::string::npos)
      << r.out;
  size_t failures = 0;
  for (size_t at = r.out.find("enumeration failure"); at != std::string::npos;
       at = r.out.find("enumeration failure", at + 1))
    ++failures;
  EXPECT_EQ(failures, 1u) << r.out;
}

}  // namespace
