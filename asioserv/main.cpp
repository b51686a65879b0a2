// ASIOserv64.exe, and ASIOserv.exe for 32-bit drivers: hosts ASIO drivers for
// the component. Requests arrive on standard input, replies leave on standard
// output, in order; the driver lives on this thread, a single-threaded
// apartment with a hidden window.
#include <objbase.h>
#include <windows.h>

#include <string>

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

// How often the request loop looks at what the driver's callbacks asked for
// (they may run where no system call is safe, so they cannot wake it).
constexpr DWORD kPollMs = 20;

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

bool write_all(HANDLE out, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) return false;
    done += written;
  }
  return true;
}

void answer(HANDLE out, RequestReader& reader, Worker& worker) {
  const protocol::RequestHeader& h = reader.header();
  std::vector<uint8_t> reply;
  bool success = false;
  try {
    if (!reader.payload_read()) worker.refuse_skipped(h.command, h.length);
    reply = worker.execute(h.command, reader.payload().data(), reader.payload().size());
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
  if (h.wants_reply()) {
    write_all(out, protocol::reply_frame(success, reply.data(), reply.size()));
  } else if (!success) {
    report(std::string(reply.begin(), reply.end()));
  }
}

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
  SetTimer(window, 1, 1000, nullptr);
  {
    RequestReader reader(in);
    Worker worker(window);
    HANDLE ready = reader.ready_event();
    for (;;) {
      DWORD w = MsgWaitForMultipleObjects(1, &ready, FALSE, worker.wants_poll() ? kPollMs : INFINITE, QS_ALLINPUT);
      if (w == WAIT_OBJECT_0) {
        if (reader.ended()) break;
        answer(out, reader, worker);
        reader.next(worker.ring_bytes());
      } else if (w != WAIT_TIMEOUT) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          if (msg.message == WM_TIMER && msg.hwnd == window) worker.report_underruns();
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
      worker.poll();
    }
    worker.report_underruns();
  }
  DestroyWindow(window);
  CoUninitialize();
  return 0;
}
