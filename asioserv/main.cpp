// ASIOserv64.exe, and ASIOserv.exe for 32-bit drivers: hosts ASIO drivers for
// the component. Requests arrive on standard input, replies leave on standard
// output, in order; the driver lives on this thread, a single-threaded
// apartment with a hidden window.
#include <objbase.h>
#include <windows.h>

#include <cwchar>
#include <thread>

#include "asioserv/request_loop.h"
#include "asioserv/request_reader.h"
#include "asioserv/windows_ports.h"
#include "asioserv/worker.h"
#include "asioserv/worker_name.h"
#include "corekit/win/com_init.h"
#include "corekit/win/handle.h"

namespace {

using namespace asioserv;

// The time the driver has to release once the component has ended.
constexpr DWORD kHostGoneDeadlineMs = 1500;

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

// The component's process, from "--host=PID" on the command line. The input
// ends when the component's end of the request pipe closes, but a copy of that
// end that another process inherited keeps it open: the worker also ends with
// the process itself. None for a number that names no process created before
// this one (it was reused, or the component has ended already).
corekit::win::unique_handle host_process() {
  const wchar_t* at = wcsstr(GetCommandLineW(), L"--host=");
  if (!at) return {};
  wchar_t* end = nullptr;
  const unsigned long pid = wcstoul(at + 7, &end, 10);
  if (end == at + 7 || pid == 0 || pid == GetCurrentProcessId()) return {};
  corekit::win::unique_handle host(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME host_created{}, created{}, unused[3];
  if (!host || !GetProcessTimes(host.get(), &host_created, &unused[0], &unused[1], &unused[2]) ||
      !GetProcessTimes(GetCurrentProcess(), &created, &unused[0], &unused[1], &unused[2]) ||
      CompareFileTime(&host_created, &created) > 0)
    return {};
  return host;
}

// Replies leave on standard output.
class StandardOutput final : public ReplySink {
 public:
  explicit StandardOutput(HANDLE out) : out_(out) {}
  bool write(const uint8_t* bytes, size_t size) override {
    size_t done = 0;
    while (done < size) {
      DWORD written = 0;
      if (!WriteFile(out_, bytes + done, static_cast<DWORD>(size - done), &written, nullptr)) return false;
      done += written;
    }
    return true;
  }

 private:
  HANDLE out_;
};

// The section handle the component gave on the command line, null without one.
HANDLE call_page_handle() {
  const wchar_t* line = GetCommandLineW();
  const wchar_t* at = line ? wcsstr(line, protocol::kDriverCallOption) : nullptr;
  if (!at) return nullptr;
  wchar_t* end = nullptr;
  unsigned long long value = wcstoull(at + wcslen(protocol::kDriverCallOption), &end, 10);
  if (value == 0 || value > UINTPTR_MAX) return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

}  // namespace

int main() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(on_fatal_exception);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  StandardOutput out(GetStdHandle(STD_OUTPUT_HANDLE));
  corekit::win::unique_com_init com;
  if (!com) {
    report("COM could not be initialised");
    return 1;
  }
  corekit::win::unique_window window(create_window());
  // Constructed here, so its first use is never inside a driver's callback.
  callback_shared();
  ComDriverHost drivers(window.get(), call_page_handle());
  MappedSections sections;
  WorkerOptions options;
  // Tests turn it off to drive the pipe exchanges through the real worker.
  options.shared_stream = GetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", nullptr, 0) == 0;
  corekit::win::unique_handle host = host_process();
  {
    RequestReader reader(in);
    Worker worker(drivers, sections, options);
    {
      RequestLoop loop(worker, out);
      reader.start(loop);
      // Only a request for the driver, a message, the watch or the
      // component's end wakes this thread: with nothing pending it waits
      // without a timeout, and while a pause plays out it looks itself every
      // few ms, so that the driver stops once it has played out, whenever the
      // watch sleeps.
      HANDLE waits[] = {reader.ready_event(), loop.wake_event().native(), host.get()};
      const DWORD count = host ? 3 : 2;
      while (!loop.failed()) {
        const uint32_t wait = loop.driver_wait_ms();
        DWORD w = MsgWaitForMultipleObjects(count, waits, FALSE, wait == UINT32_MAX ? INFINITE : wait, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) {
          if (reader.ended()) break;
          loop.answer_here(reader.request());
          reader.next();
          continue;
        }
        if (count == 3 && w == WAIT_OBJECT_0 + 2) {
          report("the component's process ended; ending");
          // As when the input ends: a driver that hangs in its release must
          // not keep the worker alive.
          std::thread([] {
            Sleep(kHostGoneDeadlineMs);
            TerminateProcess(GetCurrentProcess(), 2);
          }).detach();
          break;
        }
        if (w == WAIT_OBJECT_0 + count) {
          MSG msg;
          while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
          }
        }
        loop.poll();
      }
      if (loop.failed()) {
        // The reader may still be inside a read or a request: the driver is
        // released here and the process ends around it.
        {
          WorkerGuard hold(worker.lock());
          worker.release();
        }
        window.reset();
        com.reset();
        ExitProcess(3);
      }
    }
    WorkerGuard hold(worker.lock());
    worker.report_underruns();
  }
  return 0;
}
