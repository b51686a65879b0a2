// PipeIO on a real overlapped pipe within the test process: deadlines, abort,
// cancellation, end of stream, and the message pump.
#include "worker_client/pipe_io.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "corekit/wide.h"
#include "corekit/win/handle.h"
#include "worker_client/worker_process.h"

namespace {

// An overlapped server end for PipeIO and a synchronous client end for the test.
struct PipePair {
  // The mode is the pipe's type and read mode: 0 makes a byte pipe, and the end-of-stream test
  // passes message mode. The server end has to be created first, because the client opens an
  // existing pipe by name.
  explicit PipePair(DWORD mode = 0) {
    std::wstring name = corekit::wide(lowpath::worker_client::make_pipe_name().c_str());
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is already taken, so the test
    // cannot join another process's pipe. Each direction gets a 64 KB buffer (0x10000), the size
    // that decides which writes below can finish with no reader.
    server.reset(CreateNamedPipeW(name.c_str(),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE, mode, 1,
                                  0x10000, 0x10000, 0, nullptr));
    // Opened without FILE_FLAG_OVERLAPPED, so the test's own writes through it block until done
    // and need no event.
    client.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(server && client);
  }
  void client_write(const std::string& bytes) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(client.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
  }
  // Peeks, so the bytes it counts stay in the pipe; n stays 0 if the peek fails.
  DWORD client_available() {
    DWORD n = 0;
    PeekNamedPipe(client.get(), nullptr, 0, nullptr, &n, nullptr);
    return n;
  }
  corekit::win::unique_file_handle server, client;
};

class TestAbort final : public AbortSignal {
 public:
  // A manual-reset event: once fired it stays signalled, so later waits on the same signal see the
  // abort too.
  TestAbort() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool is_aborted() override { return aborted_; }
  void* abort_event() override { return event_.get(); }
  void fire() {
    // The flag goes up before the event, so a waiter woken by the event already finds is_aborted()
    // true.
    aborted_ = true;
    SetEvent(event_.get());
  }

 private:
  std::atomic<bool> aborted_{false};
  corekit::win::unique_handle event_;
};

using Clock = std::chrono::steady_clock;
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(PipeIoRemaining, CountsFromTheStartTickAcrossTheWrap) {
  struct Row {
    uint32_t start, now, timeout, expected;
  } rows[] = {
      {1000, 1000, 500, 500},
      {1000, 1400, 500, 100},
      {1000, 1500, 500, 0},
      {1000, 1501, 500, 0},
      {0xFFFFFF00u, 0x10, 500, 500 - 0x110},  // started just before the wrap
      {0xFFFFFF00u, 0x200, 500, 0},
      {0xFFFFFF00u, 0x200, lowpath::worker_client::PipeIO::kNoDeadline, lowpath::worker_client::PipeIO::kNoDeadline},
      {5, 4000000000u, lowpath::worker_client::PipeIO::kNoDeadline, lowpath::worker_client::PipeIO::kNoDeadline},
  };
  for (const Row& r : rows)
    EXPECT_EQ(lowpath::worker_client::PipeIO::remaining(r.start, r.now, r.timeout), r.expected)
        << "start " << r.start << " now " << r.now << " timeout " << r.timeout;
}

TEST(PipeIo, ZeroLengthTransfersTouchNothingEvenWhenAborted) {
  TestAbort abort;
  abort.fire();
  lowpath::worker_client::PipeIO io(INVALID_HANDLE_VALUE, 0, false);  // any I/O on this would fail
  char byte = 0;
  EXPECT_NO_THROW(io.write(&byte, 0, &abort));
  EXPECT_EQ(io.read(&byte, 0, &abort), 0u);
  EXPECT_EQ(io.read_partial(&byte, 0, &abort), 0u);
}

// A read that delivers 0 bytes is the end of the stream. Wine drops zero-byte
// writes on byte-mode pipes, so a message-mode pipe with empty messages makes it.
TEST(PipeIo, ReadEndsShortWhenTheStreamEnds) {
  PipePair pipe(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE);
  // The empty message right behind "abc" is what ends the read: 3 of the 10 bytes arrive, then a
  // transfer of 0, and read returns the 3 instead of waiting for 7 more.
  pipe.client_write("abc");
  pipe.client_write("");
  lowpath::worker_client::PipeIO io(pipe.server.get(), 2000, false);
  char buffer[10] = {};
  EXPECT_EQ(io.read(buffer, sizeof(buffer), &lowpath::worker_client::never_abort_signal()), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  pipe.client_write("");
  EXPECT_EQ(io.read(buffer, sizeof(buffer), &lowpath::worker_client::never_abort_signal()), 0u);
  pipe.client_write("");
  // Where read reports a short count, read_object treats it as an error: one byte wanted, none
  // delivered.
  EXPECT_THROW(io.read_object(buffer, 1, &lowpath::worker_client::never_abort_signal()),
               tunewright_io::exception_io_data_truncation);
}

TEST(PipeIo, AfterTheDeadlineOnlyImmediateTransfersSucceed) {
  PipePair pipe;
  pipe.client_write("now");
  // With a timeout of 0 nothing may wait. The read succeeds because its bytes are already in the
  // pipe, the write because 3 bytes fit the pipe's buffer.
  lowpath::worker_client::PipeIO io(pipe.server.get(), 0, false);
  char buffer[3];
  EXPECT_EQ(io.read(buffer, 3, &lowpath::worker_client::never_abort_signal()), 3u);
  EXPECT_NO_THROW(io.write("out", 3, &lowpath::worker_client::never_abort_signal()));

  auto t0 = Clock::now();
  try {
    io.read(buffer, 3, &lowpath::worker_client::never_abort_signal());
    ADD_FAILURE() << "a pending read past its deadline must time out";
  } catch (const lowpath::worker_client::PipeIO::timeout& e) {
    EXPECT_STREQ(e.what(), "Timeout");
  }
  EXPECT_LT(ms_since(t0), 1000);

  // The cancelled read is finished with: later bytes stay in the pipe for the next reader.
  pipe.client_write("xyz");
  // Had the timed-out read stayed pending on this handle, it could take "xyz" into the old buffer
  // and leave this reader waiting.
  lowpath::worker_client::PipeIO next(pipe.server.get(), 2000, false);
  char again[3] = {};
  EXPECT_EQ(next.read(again, 3, &lowpath::worker_client::never_abort_signal()), 3u);
  EXPECT_EQ(std::string(again, 3), "xyz");
}

TEST(PipeIo, WithoutDeadlineWaitsUntilTheTransferCompletes) {
  PipePair pipe;
  std::thread late([&] {
    Sleep(300);
    pipe.client_write("late");
  });
  lowpath::worker_client::PipeIO io(pipe.server.get(), lowpath::worker_client::PipeIO::kNoDeadline, false);
  char buffer[4];
  EXPECT_EQ(io.read(buffer, 4, &lowpath::worker_client::never_abort_signal()), 4u);
  late.join();
}

TEST(PipeIo, AbortEndsAPendingTransferAsUserAbort) {
  PipePair pipe;
  TestAbort abort;
  std::thread aborter([&] {
    Sleep(150);
    abort.fire();
  });
  // No deadline is set, so the abort is the only thing that can end this read.
  lowpath::worker_client::PipeIO io(pipe.server.get(), lowpath::worker_client::PipeIO::kNoDeadline, false);
  char buffer[4];
  auto t0 = Clock::now();
  try {
    io.read(buffer, 4, &abort);
    ADD_FAILURE() << "no abort";
  } catch (const tunewright_io::exception_aborted& e) {
    EXPECT_STREQ(e.what(), "User abort");
  }
  EXPECT_LT(ms_since(t0), 5000);
  aborter.join();

  // read checks the signal before it starts; read_partial does not.
  pipe.client_write("ab");
  // The signal is still fired, so read throws before it takes a byte; that is why read_partial
  // then finds both "a" and "b".
  EXPECT_THROW(io.read(buffer, 1, &abort), tunewright_io::exception_aborted);
  EXPECT_EQ(io.read_partial(buffer, 2, &abort), 2u);
}

TEST(PipeIo, PendingWriteTimesOutWhenNobodyReads) {
  PipePair pipe;
  std::string big(1 << 20, 'x');  // far beyond the pipe's buffer
  lowpath::worker_client::PipeIO io(pipe.server.get(), 200, false);
  auto t0 = Clock::now();
  EXPECT_THROW(io.write(big.data(), big.size(), &lowpath::worker_client::never_abort_signal()),
               lowpath::worker_client::PipeIO::timeout);
  auto elapsed = ms_since(t0);
  // The lower bound sits 50 ms under the timeout to allow for coarse system ticks; the upper one
  // is wide for a busy machine.
  EXPECT_GE(elapsed, 150);
  EXPECT_LT(elapsed, 5000);
}

TEST(PipeIo, FailuresOfThePipeAreMapped) {
  {
    PipePair pipe;
    lowpath::worker_client::PipeIO io(pipe.server.get(), 2000, false);
    char byte = 0;
    // 2^32 is the first size a 32-bit transfer length cannot hold; cut to 32 bits it would be 0
    // and pass for an empty transfer. The buffer is a single byte, so the size must be refused
    // before any of it is used.
    EXPECT_THROW(io.write(&byte, size_t{1} << 32, &lowpath::worker_client::never_abort_signal()),
                 corekit::exception_overflow);
    EXPECT_THROW(io.read(&byte, size_t{1} << 32, &lowpath::worker_client::never_abort_signal()),
                 corekit::exception_overflow);
    EXPECT_EQ(pipe.client_available(), 0u);
  }
  {
    PipePair pipe;
    pipe.client.reset();
    lowpath::worker_client::PipeIO io(pipe.server.get(), 2000, false);
    try {
      io.write("x", 1, &lowpath::worker_client::never_abort_signal());
      ADD_FAILURE() << "write to a gone reader";
    } catch (const tunewright_io::exception_io_no_data& e) {
      EXPECT_STREQ(e.what(), "The process receiving or sending data has terminated");
    }
    char byte;
    EXPECT_THROW(io.read(&byte, 1, &lowpath::worker_client::never_abort_signal()), tunewright_io::exception_io_no_data);
  }
}

// A message-only window that counts what the pumped wait dispatches to it.
struct CountingWindow {
  // Static because a window procedure has no object to reach, and atomic because the peer thread
  // polls them while the window's thread counts.
  static inline std::atomic<int> timers{0}, posted{0};
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_TIMER) ++timers;
    if (m == WM_APP) {
      ++posted;
      PostQuitMessage(7);  // the thread's own loop must still see this after the wait
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  CountingWindow() {
    timers = 0;
    posted = 0;
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"lowpath_pump_test";
    // The result is not checked: when an earlier test in the process has registered the class,
    // this call fails and the window is created from that registration.
    RegisterClassW(&wc);
    window.reset(
        CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
    EXPECT_TRUE(window);
    SetTimer(window.get(), 1, 20, nullptr);
  }
  ~CountingWindow() { KillTimer(window.get(), 1); }
  corekit::win::unique_window window;
};

// Empties the calling thread's queue without dispatching, up to the first WM_QUIT; code is left
// alone when there is none.
bool take_quit(WPARAM& code) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) {
      code = msg.wParam;
      return true;
    }
  return false;
}

TEST(PipeIoPumping, TimersAndPostedMessagesRunDuringTheWait) {
  // Created on the thread that will read, since a window's messages and timers are delivered only
  // to the thread that made it.
  CountingWindow counter;
  PipePair pipe;
  // The peer answers once the wait has dispatched the posted message and a
  // few timers: waited for, not slept for (the read's deadline bounds it).
  std::thread peer([&] {
    Sleep(100);
    PostMessageW(counter.window.get(), WM_APP, 0, 0);
    // Gives up after 4000 turns and answers anyway, so missing messages show up as failed counts
    // below.
    for (int i = 0; i < 4000 && (CountingWindow::posted < 1 || CountingWindow::timers < 3); ++i) Sleep(1);
    pipe.client_write("done");
  });
  lowpath::worker_client::PipeIO io(pipe.server.get(), 10000, true);
  char buffer[4];
  EXPECT_EQ(io.read(buffer, 4, &lowpath::worker_client::never_abort_signal()), 4u);
  peer.join();
  EXPECT_EQ(CountingWindow::posted, 1);
  EXPECT_GE(CountingWindow::timers, 3);
  WPARAM code = 0;
  // The WM_QUIT posted during the wait must still be there, with its exit code, once the read has
  // returned.
  EXPECT_TRUE(take_quit(code));
  EXPECT_EQ(code, 7u);
}

TEST(PipeIoPumping, MessagesDoNotMoveTheDeadline) {
  CountingWindow counter;
  PipePair pipe;
  lowpath::worker_client::PipeIO io(pipe.server.get(), 500, true);
  char buffer[4];
  auto t0 = Clock::now();
  EXPECT_THROW(io.read(buffer, 4, &lowpath::worker_client::never_abort_signal()),
               lowpath::worker_client::PipeIO::timeout);
  auto elapsed = ms_since(t0);
  EXPECT_GE(elapsed, 450);
  // Messages came all along (a timer every 20 ms, as many as the machine let
  // the thread take): a deadline they moved would never have come.
  EXPECT_GE(CountingWindow::timers, 1);
  EXPECT_LT(elapsed, 3000);
}

}  // namespace
