// ASIOserv64.exe, and ASIOserv.exe for 32-bit drivers: hosts ASIO drivers for
// the component. Requests arrive on standard input, replies leave on standard
// output, in order; the driver lives on this thread, a single-threaded
// apartment with a hidden window.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "asioserv/request_reader.h"
#include "asioserv/worker.h"
#include "asioserv/worker_name.h"
#include "protocol/commands.h"

namespace {

using namespace asioserv;

// A driver that crashes ends this process at once: a crash dialog or a
// debugger would keep the pipes open and the component waiting.
LONG WINAPI on_fatal_exception(EXCEPTION_POINTERS* info) {
  char line[96];
  wsprintfA(line, ASIOSERV_NAME ": fatal exception 0x%08lX; ending\n",
            static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err && err != INVALID_HANDLE_VALUE) WriteFile(err, line, lstrlenA(line), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

HWND create_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"" ASIOSERV_NAME "Window";
  RegisterClassW(&wc);
  // A hidden top-level window rather than a message-only one: drivers use it
  // as the owner of their dialogs.
  return CreateWindowExW(0, wc.lpszClassName, L"" ASIOSERV_NAME, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

// How often the watch looks at what the driver's callbacks asked for while a
// stream plays (they may run where no system call is safe, so they cannot
// wake anyone), and while a driver is open but silent, where a rebuild is not
// heard and the component only needs the beat; and how often it reports
// underruns.
constexpr DWORD kPollMs = 20;
constexpr DWORD kSilentPollMs = 100;
constexpr uint64_t kUnderrunReportMs = 1000;

class Guard {
 public:
  explicit Guard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~Guard() { ReleaseSRWLockExclusive(&lock_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  SRWLOCK& lock_;
};

// The worker's state is touched by three threads, one at a time under one
// lock: the reader answers the streaming requests itself, so they cost no
// hand-off; the driver's thread executes the rest and does what the driver
// asked; a watch thread keeps the beat and notices requests from the driver
// without waking the driver's thread, whose message wait makes the window
// system look at its connection at every wake-up. The driver's callbacks
// never take the lock.
class RequestLoop final : public RequestHandler {
 public:
  RequestLoop(Worker& worker, HANDLE out)
      : worker_(worker),
        out_(out),
        wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        resume_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        watch_([this] { watch(); }) {}
  ~RequestLoop() {
    stopping_.store(true);
    SetEvent(resume_.get());
    watch_.join();
  }
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

  size_t payload_limit(uint32_t command) override {
    Guard hold(lock_);
    return payload_read_limit(command, worker_.ring_bytes());
  }

  bool answered_here(const Request& request) override {
    if (Worker::needs_driver_thread(request.header.command)) return false;
    answer(request, [this] { return worker_.watch(); });
    return true;
  }

  // Signalled when the driver's thread should poll.
  HANDLE wake_event() const { return wake_.get(); }

  // On the driver's thread.
  void answer_here(const Request& request) {
    answer(request, [this] {
      worker_.poll();
      return false;
    });
  }
  void poll() {
    Guard hold(lock_);
    worker_.poll();
    resume_watch();
  }

 private:
  // Executes under the lock, then after runs there too; its true wakes the
  // driver's thread. The reply is written without the lock.
  template <class After>
  void answer(const Request& request, After after) {
    const protocol::RequestHeader& h = request.header;
    std::vector<uint8_t> reply;
    bool success = false;
    bool wake = false;
    {
      Guard hold(lock_);
      try {
        if (!request.payload_read) worker_.refuse_skipped(h.command, h.length);
        reply = worker_.execute(h.command, request.payload.data(), request.payload.size());
        success = true;
      } catch (const std::exception& e) {
        std::string text = e.what();
        reply.assign(text.begin(), text.end());
      } catch (...) {
        // A driver may throw what is no std::exception; the request fails, the worker goes on.
        const char* name = protocol::command_name(h.command);
        std::string text =
            (name ? std::string(name) : "command " + std::to_string(h.command)) + " failed with an unknown exception";
        reply.assign(text.begin(), text.end());
      }
      wake = after();
      resume_watch();
    }
    if (wake) SetEvent(wake_.get());
    if (h.wants_reply()) {
      write_all(protocol::reply_frame(success, reply.data(), reply.size()));
    } else if (!success) {
      report(std::string(reply.begin(), reply.end()));
    }
  }

  bool write_all(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(out_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr))
        return false;
      done += written;
    }
    return true;
  }

  // Under the lock: a watch that found no driver open waits until there is one.
  void resume_watch() {
    if (watch_idle_ && worker_.wants_poll()) {
      watch_idle_ = false;
      SetEvent(resume_.get());
    }
  }

  void watch() {
    uint64_t reported = GetTickCount64();
    while (!stopping_.load()) {
      bool idle = false, wake = false;
      DWORD pause = kPollMs;
      {
        Guard hold(lock_);
        idle = watch_idle_ = !worker_.wants_poll();
        if (!worker_.playing()) pause = kSilentPollMs;
        if (!idle) wake = worker_.watch();
        uint64_t now = GetTickCount64();
        if (idle || now - reported >= kUnderrunReportMs) {
          worker_.report_underruns();
          reported = now;
        }
      }
      if (wake) SetEvent(wake_.get());
      if (idle) {
        WaitForSingleObject(resume_.get(), INFINITE);
      } else {
        // A plain sleep: no wait on a kernel object, no message queue.
        Sleep(pause);
      }
    }
  }

  Worker& worker_;
  HANDLE out_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  corekit::unique_handle wake_;
  corekit::unique_handle resume_;
  bool watch_idle_ = false;
  std::atomic<bool> stopping_{false};
  std::thread watch_;
};

}  // namespace

int main() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(on_fatal_exception);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (FAILED(CoInitialize(nullptr))) {
    report("COM could not be initialised");
    return 1;
  }
  HWND window = create_window();
  // Constructed here, so its first use is never inside a driver's callback.
  callback_shared();
  {
    RequestReader reader(in);
    Worker worker(window);
    {
      RequestLoop loop(worker, out);
      reader.start(loop);
      // Only a request for the driver, a message or the watch wakes this
      // thread: with nothing pending it waits without a timeout.
      HANDLE waits[] = {reader.ready_event(), loop.wake_event()};
      for (;;) {
        DWORD w = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) {
          if (reader.ended()) break;
          loop.answer_here(reader.request());
          reader.next();
          continue;
        }
        if (w == WAIT_OBJECT_0 + 2) {
          MSG msg;
          while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
          }
        }
        loop.poll();
      }
    }
    worker.report_underruns();
  }
  DestroyWindow(window);
  CoUninitialize();
  return 0;
}
