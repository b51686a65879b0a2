// WorkerProcess against the fake worker: the executable path, launch and its
// failures, and the orderly or forced end of a worker.
#include "worker_client/worker_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "corekit/host_link.h"
#include "corekit/wide.h"
#include "fake.h"
#include "worker_client/pipe_io.h"

namespace {

using Clock = std::chrono::steady_clock;
// Whole milliseconds, cut off rather than rounded. The steady clock keeps the figure right when
// the system time is changed during a test.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The directory of the running test program, with its trailing separator: callers append a file
// name straight to it.
std::string test_exe_directory() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return lowpath::worker_client::path_directory(corekit::narrow(path, n).c_str()).c_str();
}

// Points the component path elsewhere for one test.
struct ComponentPath {
  // The destructor also runs when a failed ASSERT returns early from the test, so the path does
  // not leak into the tests that follow.
  explicit ComponentPath(const char* path) { corekit::component_path() = path; }
  ~ComponentPath() { corekit::component_path() = ""; }
};

TEST(WorkerPath, DirectoryOfTheComponentPlusTheName) {
  struct Row {
    const char* component;
    const char* expected;
  } rows[] = {
      {"D:\\x\\y.dll", "D:\\x\\ASIOserv64.exe"}, {"D:/x/y.dll", "D:/x/ASIOserv64.exe"},
      {"D:y.dll", "D:ASIOserv64.exe"},           {"file://D:\\a|b.dll", "file://D:\\a|ASIOserv64.exe"},
      {"C:\\dir\\", "C:\\dir\\ASIOserv64.exe"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(std::string(lowpath::worker_client::worker_executable_path(r.component, "ASIOserv64.exe").c_str()),
              r.expected)
        << r.component;
}

// A bare file name such as "lowpath.dll" has no directory part to take over, so the running
// program's own directory stands in.
TEST(WorkerPath, WithoutADirectoryTheWorkerIsBesideThisModule) {
  std::string expected = test_exe_directory() + "ASIOserv64.exe";
  EXPECT_EQ(std::string(lowpath::worker_client::worker_executable_path("", "ASIOserv64.exe").c_str()), expected);
  EXPECT_EQ(std::string(lowpath::worker_client::worker_executable_path("lowpath.dll", "ASIOserv64.exe").c_str()),
            expected);
}

TEST(WorkerLaunch, IgnoresTheCurrentDirectory) {
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The current directory belongs to the whole process. If this fails, the test returns before
  // anything needs to be restored.
  ASSERT_TRUE(SetCurrentDirectoryW(temp));
  fake::Script script("");
  {
    // The inner block destroys the worker before the old directory is set again.
    lowpath::worker_client::WorkerProcess worker(fake::settings());
    EXPECT_TRUE(worker.running());
  }
  SetCurrentDirectoryW(saved);
}

TEST(WorkerLaunch, MissingExecutableLeavesTheObjectStopped) {
  try {
    lowpath::worker_client::WorkerProcess worker(
        lowpath::worker_client::WorkerSettings{"no_such_worker.exe", 1000, false});
    ADD_FAILURE() << "launched a missing executable";
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    // A search from the end limited to position 0 can match only at the start, so this is a test
    // for the prefix. The next check wants a reason after it.
    EXPECT_EQ(what.rfind("Could not start the worker process - ", 0), 0u) << what;
    EXPECT_GT(what.size(), std::string("Could not start the worker process - ").size());
  }
}

TEST(WorkerLaunch, PipeNamesAreFreshAndNeverShared) {
  std::string a = lowpath::worker_client::make_pipe_name().c_str(),
              b = lowpath::worker_client::make_pipe_name().c_str();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 9u + 36u);
  EXPECT_EQ(a.substr(0, 9), "\\\\.\\pipe\\");
  for (size_t i = 9; i < a.size(); ++i) {
    char c = a[i];
    // Within the GUID the dashes stand at offsets 8, 13, 18 and 23; the other places take
    // upper-case hex digits only.
    bool dash = i == 9 + 8 || i == 9 + 13 || i == 9 + 18 || i == 9 + 23;
    EXPECT_TRUE(dash ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a;
  }
  // An existing name is an error, never an attachment to someone else's pipe.
  std::wstring name = corekit::wide(a.c_str());
  // The handle must stay open, since a pipe name exists only as long as an instance of it does.
  corekit::win::unique_file_handle first = lowpath::worker_client::create_worker_pipe(name.c_str(), true, nullptr);
  EXPECT_THROW(lowpath::worker_client::create_worker_pipe(name.c_str(), true, nullptr), exception_win32);
}

TEST(WorkerShutdown, ATimelyExitIsNotReported) {
  fake::Console console;
  fake::Script script("", "linger=300");
  lowpath::worker_client::WorkerProcess worker(fake::settings());
  // Attached while the worker still runs, so that the end and the exit code can be checked after
  // the shutdown.
  fake::ProcessWatch watch(worker.process());
  worker.shutdown();
  EXPECT_FALSE(worker.running());
  EXPECT_TRUE(watch.ended());
  EXPECT_EQ(watch.exit_code(), 0u);
  worker.shutdown();  // stopped: nothing happens
  EXPECT_TRUE(console.lines().empty());
}

TEST(WorkerShutdown, AnUnresponsiveWorkerIsTerminatedAndReportedOnce) {
  fake::Console console;
  fake::Script script("", "linger=20000");
  lowpath::worker_client::WorkerProcess worker(fake::settings());
  fake::ProcessWatch watch(worker.process());
  auto t0 = Clock::now();
  worker.shutdown();
  auto elapsed = ms_since(t0);
  // The lower bound shows that the worker gets time to leave by itself, the upper one that the
  // shutdown does not sit out the whole linger of 20000.
  EXPECT_GE(elapsed, 1900);
  EXPECT_LT(elapsed, 8000);
  EXPECT_TRUE(watch.ended());
  // A forced end shows in the exit code: a worker that leaves in time gives 0.
  EXPECT_EQ(watch.exit_code(), 0xFFFFFFFFu);
  worker.shutdown();
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0], "fake_worker.exe unresponsive - terminating");
  // Whom it served, when it serves someone.
  worker.set_subject("the ASIO driver \"X\"");
  // The same object can be launched again after a shutdown, and the subject set before the launch
  // appears in the next report.
  worker.launch();
  worker.shutdown();
  ASSERT_EQ(console.lines().size(), 2u);
  EXPECT_EQ(console.lines()[1], "fake_worker.exe unresponsive - terminating (the worker of the ASIO driver \"X\")");
}

TEST(WorkerShutdown, RelaunchEndsTheOldWorkerFirst) {
  fake::Console console;
  fake::Script script("", "linger=20000");
  lowpath::worker_client::WorkerProcess worker(fake::settings());
  fake::ProcessWatch old_worker(worker.process());
  worker.launch();
  EXPECT_TRUE(old_worker.ended());
  EXPECT_TRUE(worker.running());
  fake::ProcessWatch new_worker(worker.process());
  EXPECT_FALSE(new_worker.ended());
  // The one line is about the old worker. The new one is still running here and has nothing
  // reported yet.
  EXPECT_EQ(console.lines().size(), 1u);
}

// The product's own name, from a worker copied beside a component elsewhere.
TEST(WorkerShutdown, ProductWorkerReportsItsOwnName) {
  std::wstring dir = fake::temp_path(L"lowpath_component_");
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  std::wstring worker_exe = dir + L"\\ASIOserv64.exe";
  ASSERT_TRUE(
      CopyFileW(corekit::wide((test_exe_directory() + fake::executable).c_str()).c_str(), worker_exe.c_str(), FALSE));
  {
    ComponentPath component((std::string(corekit::narrow(dir.data(), dir.size()).c_str()) + "\\lowpath.dll").c_str());
    fake::Console console;
    fake::Script script("", "linger=20000");
    lowpath::worker_client::WorkerProcess worker(lowpath::worker_client::WorkerProcess::Kind::dialog);
    corekit::byte_buffer reply;
    EXPECT_EQ(
        worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, lowpath::worker_client::never_abort_signal()),
        1u);
    worker.shutdown();
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0], "ASIOserv64.exe unresponsive - terminating");
  }
  DeleteFileW(worker_exe.c_str());
  RemoveDirectoryW(dir.c_str());
}

}  // namespace
