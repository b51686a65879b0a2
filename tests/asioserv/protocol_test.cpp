// The real workers, 64-bit and 32-bit, on the paths that need no driver: the
// command framing, the driver list of an empty registry, malformed requests
// and the end of input.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <psapi.h>

#include <limits>
#include <string>

#include "worker_client.h"

namespace {

using client::call;
using client::u32;

// Each TEST_P below runs once for every entry of client::workers, so an expectation written here
// has to hold for the 64-bit and the 32-bit worker alike.
class WorkerProtocol : public testing::TestWithParam<client::Worker> {
 protected:
  lowpath::worker_client::WorkerSettings settings() const { return client::settings(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Workers, WorkerProtocol, testing::ValuesIn(client::workers), client::worker_test_name);

// A worker started from this test's folder with `arguments`, its standard
// input and output on anonymous pipes whose other ends stay here.
struct Started {
  corekit::win::unique_handle process;
  corekit::win::unique_handle input, output;  // ours: its input's write end, its output's read end
};
// On failure it returns a Started whose process is empty, so callers must check process before
// they use the pipes.
Started start_worker(const char* executable, const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  Started s;
  if (!CreatePipe(&in_read, &in_write, &inheritable, 0) || !CreatePipe(&out_read, &out_write, &inheritable, 0))
    return s;
  // These two close when the function returns, which leaves the child as the holder of its own
  // ends. If the write end stayed open here, a read from a worker that had died would block
  // instead of failing.
  corekit::win::unique_handle theirs_in(in_read), theirs_out(out_write);
  s.input.reset(in_write);
  s.output.reset(out_read);
  // CreateProcessW below passes on every inheritable handle. Without these two calls the child
  // would hold the write end of its own input and could never see that input end.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  wchar_t module[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path(module, n);
  path = path.substr(0, path.find_last_of(L"\\/") + 1);
  for (const char* c = executable; *c; ++c) path += static_cast<wchar_t>(*c);
  // The quotes keep a folder name with spaces in one argument.
  std::wstring line = L"\"" + path + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = theirs_in.get();
  startup.hStdOutput = theirs_out.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created{};
  // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
  if (CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created)) {
    s.process.reset(created.hProcess);
    CloseHandle(created.hThread);
  }
  return s;
}

// The worker ends with its component's process, also when a copy of its
// input's other end that another process holds keeps the input open.
TEST_P(WorkerProtocol, EndsWithItsComponentWhileItsInputStaysOpen) {
  // Any process can play the component, since the worker is only given its id. This one's input
  // stays open in `component`, so it does not run out before the test kills it.
  Started component = start_worker("ASIOserv64.exe", L"");
  ASSERT_TRUE(component.process);
  Started worker =
      start_worker(GetParam().executable, L"--host=" + std::to_wstring(GetProcessId(component.process.get())));
  ASSERT_TRUE(worker.process);
  // Up and reading: a ping is answered.
  const std::string ping = u32(0) + u32(static_cast<uint32_t>(protocol::WorkerCommand::Ping)) + u32(0);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(worker.input.get(), ping.data(), static_cast<DWORD>(ping.size()), &done, nullptr));
  char reply[8];
  ASSERT_TRUE(ReadFile(worker.output.get(), reply, sizeof reply, &done, nullptr) && done == sizeof reply);
  ASSERT_TRUE(TerminateProcess(component.process.get(), 1));
  // TerminateProcess returns before the process is gone, so the ten seconds for the worker are
  // counted only from its real end.
  ASSERT_EQ(WaitForSingleObject(component.process.get(), 5000), WAIT_OBJECT_0);
  // Its input is still open here: only the component's end can end it.
  const bool ended = WaitForSingleObject(worker.process.get(), 10000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(worker.process.get(), 9);
  EXPECT_TRUE(ended) << "the worker outlived its component by 10 s";
  // Starts at 9, so a failed query cannot pass for the expected exit code 0.
  DWORD code = 9;
  GetExitCodeProcess(worker.process.get(), &code);
  EXPECT_EQ(code, 0u);
}

TEST_P(WorkerProtocol, AnswersPingAndAnEmptyDriverList) {
  lowpath::worker_client::WorkerProcess worker(settings());
  EXPECT_TRUE(call(worker, protocol::WorkerCommand::Ping).ok());
  for (uint32_t flag : {0u, 1u}) {
    client::Reply r = call(worker, protocol::WorkerCommand::ListDrivers, u32(flag));
    EXPECT_TRUE(r.ok()) << r.payload;
    // An empty list is still four zero bytes, not an empty payload.
    EXPECT_EQ(r.payload, u32(0)) << "flag " << flag;
  }
  EXPECT_EQ(client::queued_frames(worker), 0u);  // also before any stream
  EXPECT_TRUE(call(worker, protocol::WorkerCommand::Flush).ok());
  EXPECT_TRUE(call(worker, protocol::WorkerCommand::SetVolume, client::f32(0.5f)).ok());
  EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
}

TEST_P(WorkerProtocol, MalformedRequestsFailAndTheWorkerGoesOn) {
  // The bytes all differ, so a swapped order would show in the expected text: the last eight are
  // printed as they lie, split two and six.
  const GUID unknown = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The command is a plain number so that 0 and 99, which name no command, can be sent too. The
  // error is compared with the whole reply payload.
  struct Row {
    uint32_t command;
    std::string payload;
    const char* error;
  } rows[] = {
      {1, u32(0), "Ping: a payload of 4 bytes, expected none"},
      {2, "", "ListDrivers: a payload of 0 bytes, expected 4"},
      {2, u32(3), "ListDrivers: the flag is 3, expected 0, 1 or 2"},
      {4, std::string(15, 'x'), "OpenDriver: a payload of 15 bytes, expected 16 (a driver GUID)"},
      {4, client::guid_bytes(unknown),
       "No ASIO driver is installed with the class {12345678-9ABC-DEF0-0102-030405060708}"},
      {5, "", "GetChannelCount: no ASIO driver is open"},
      {6, client::f32(std::numeric_limits<float>::quiet_NaN()),
       "SetVolume: the gain nan is not a finite factor of 0 or more"},
      {7, u32(48000) + u32(100),
       "ConfigureStream: a payload of 8 bytes, expected 12 or more, a multiple of 4 (rate, frames, channels)"},
      {7, client::configure_payload(48000, 100, {0}), "ConfigureStream: no ASIO driver is open"},
      {8, u32(0), "SetupTestSignal: no ASIO driver is open"},
      {9, "", "GetFreeFrames: no stream is configured"},
      {10, std::string(16, '\0'), "WriteSamples: no stream is configured"},
      {11, "", "Start: no ASIO driver is open"},
      {12, "", "Stop: no ASIO driver is open"},
      {13, "x", "GetQueuedFrames: a payload of 1 bytes, expected none"},
      {0, "", "Unknown command 0"},
      {99, std::string(100, 'z'), "Unknown command 99"},
  };
  // One worker serves all rows. Later rows expect that no driver is open, so the failed OpenDriver
  // rows must leave nothing behind.
  lowpath::worker_client::WorkerProcess worker(settings());
  for (const Row& r : rows) {
    client::Reply reply = call(worker, static_cast<protocol::WorkerCommand>(r.command), r.payload);
    EXPECT_EQ(reply.status, 0u) << r.error;
    EXPECT_EQ(reply.payload, r.error);
    // A payload byte left unread would be taken for the start of the next header, so the ping
    // shows that the whole bad request was consumed.
    EXPECT_TRUE(call(worker, protocol::WorkerCommand::Ping).ok()) << "after: " << r.error;
  }
  // A request that wants no reply writes none, even when it fails.
  worker.send(protocol::WorkerCommand::GetFreeFrames, nullptr, 0, lowpath::worker_client::never_abort_signal());
  // Had the failed request written a reply, this ping would read that failure as its own answer.
  EXPECT_TRUE(call(worker, protocol::WorkerCommand::Ping).ok());
}

TEST_P(WorkerProtocol, AHugePayloadIsSkippedNotHeld) {
  // 256 << 20 is 268435456, the number the error text below must show.
  const size_t huge = size_t{256} << 20;
  // Committed but untouched pages: zeros that cost this process nothing.
  void* bytes = VirtualAlloc(nullptr, huge, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(bytes, nullptr);
  lowpath::worker_client::WorkerProcess worker(settings());
  corekit::byte_buffer reply;
  EXPECT_EQ(worker.call(protocol::WorkerCommand::GetQueuedFrames, bytes, huge, reply,
                        lowpath::worker_client::never_abort_signal()),
            0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()), reply.size()),
            "GetQueuedFrames: a payload of 268435456 bytes, expected none");
  // WriteSamples is tried as well because its payload may exceed the small limit that holds for
  // other commands. No stream is configured, so there is nowhere to put the samples.
  worker.send(protocol::WorkerCommand::WriteSamples, bytes, huge, lowpath::worker_client::never_abort_signal());
  VirtualFree(bytes, 0, MEM_RELEASE);
  // The answer also means that the worker has read past the second payload, so the peak measured
  // next covers both.
  EXPECT_EQ(client::queued_frames(worker), 0u);  // still in step
  PROCESS_MEMORY_COUNTERS counters{};
  ASSERT_TRUE(GetProcessMemoryInfo(worker.process(), &counters, sizeof(counters)));
  EXPECT_GT(counters.PeakPagefileUsage, 0u);
  // The peak of committed memory also catches a buffer that was already released. Holding either
  // payload whole would take 256 MiB, four times this bound.
  EXPECT_LT(counters.PeakPagefileUsage, size_t{64} << 20);
}

}  // namespace
