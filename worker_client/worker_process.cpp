// Starting the worker on two fresh named pipes, and stopping it: pipes closed
// first, then a bounded wait, then termination.
#include "worker_client/worker_process.h"

#include <objbase.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "corekit/console.h"
#include "corekit/format.h"
#include "corekit/host_link.h"
#include "corekit/lock.h"
#include "corekit/platform.h"
#include "corekit/wide.h"

namespace lowpath::worker_client {

namespace {

constexpr DWORD kExitGraceMs = 2000;

// Any address inside this module identifies the module for the path lookup.
const char kModuleAnchor = 0;

// Every process created with inheritance on inherits every inheritable handle
// of ours, also the client ends another thread is launching with at that
// moment; a stray copy of a reply pipe's client end would keep the pipe from
// breaking when its worker dies. One launch at a time closes that window.
corekit::Lock& inheritance_lock() {
  static corekit::Lock lock;
  return lock;
}

corekit::utf8_string own_module_path() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module))
    corekit::throw_last_error();
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) corekit::throw_last_error();
    if (n < path.size()) return corekit::narrow(path.data(), n);
    path.resize(path.size() * 2);  // truncated: a long path
  }
}

// One pipe: the server end (kept, not inheritable) and the client end (for the worker).
corekit::win::unique_file_handle open_pipe(bool outbound, SECURITY_ATTRIBUTES& inheritable,
                                           corekit::win::unique_file_handle& client) {
  std::wstring name = corekit::wide(make_pipe_name().c_str());
  // Never inheritable, not even for a moment: a copy of it that a process
  // the host starts meanwhile inherited would keep the worker's input open
  // after the host ended.
  corekit::win::unique_file_handle server = create_worker_pipe(name.c_str(), outbound, nullptr);
  client.reset(CreateFileW(name.c_str(), outbound ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!client) corekit::throw_last_error();
  return server;
}

}  // namespace

corekit::utf8_string path_directory(const char* path) {
  size_t keep = 0;
  for (size_t i = std::strlen(path); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\' || c == ':' || c == '|') {
      keep = i;
      break;
    }
  }
  return corekit::utf8_string(path, keep);
}

corekit::utf8_string worker_executable_path(const char* component_path, const char* executable_name) {
  corekit::utf8_string directory = path_directory(component_path);
  // A bare name would be resolved against the current directory, which anyone
  // may have filled; the worker lies beside the module that holds this code.
  if (directory.empty()) directory = path_directory(own_module_path().c_str());
  directory += executable_name;
  return directory;
}

corekit::utf8_string make_pipe_name() {
  GUID id;
  HRESULT hr = CoCreateGuid(&id);
  if (FAILED(hr)) throw exception_win32(static_cast<uint32_t>(hr));
  Guid guid;
  static_assert(sizeof(guid) == sizeof(id), "GUID layout");
  std::memcpy(&guid, &id, sizeof(guid));
  corekit::utf8_string name("\\\\.\\pipe\\");
  name += corekit::format_guid(guid);
  return name;
}

corekit::win::unique_file_handle create_worker_pipe(const wchar_t* name, bool outbound, SECURITY_ATTRIBUTES* security) {
  DWORD open_mode =
      FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE | (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND);
  corekit::win::unique_file_handle pipe(CreateNamedPipeW(name, open_mode, 0, 1, 0x10000, 0x10000, 0, security));
  if (!pipe) corekit::throw_last_error();
  return pipe;
}

WorkerProcess::WorkerProcess(Kind kind)
    : WorkerProcess(kind == Kind::dialog ? WorkerSettings::dialog() : WorkerSettings::playback()) {}

WorkerProcess::WorkerProcess(const WorkerSettings& settings)
    : pump_messages_(false),
      timeout_(settings.timeout_ms),
      executable_name_(settings.executable_name),
      request_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      reply_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!request_event_ || !reply_event_) corekit::throw_last_error();
  launch();
  pump_messages_ = settings.pump_messages;
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pump_messages_(other.pump_messages_),
      timeout_(other.timeout_),
      request_pipe_(std::move(other.request_pipe_)),
      reply_pipe_(std::move(other.reply_pipe_)),
      process_(std::move(other.process_)),
      executable_name_(std::move(other.executable_name_)),
      request_event_(std::move(other.request_event_)),
      reply_event_(std::move(other.reply_event_)),
      due_commands_(std::move(other.due_commands_)),
      subject_(std::move(other.subject_)),
      pipes_closed_tick_(other.pipes_closed_tick_),
      call_page_(std::move(other.call_page_)) {
  if (other.in_exchange_) corekit::bug_check("WorkerProcess moved during its own exchange");
  other.due_commands_.clear();
}

WorkerProcess::~WorkerProcess() {
  // Only a message handler nested in one of our own waits can get here while
  // an exchange is pending; that exchange's frame would then outlive us.
  if (in_exchange_) corekit::bug_check("WorkerProcess destroyed during its own exchange");
  stop();
}

void WorkerProcess::launch() {
  if (in_exchange_) throw busy();
  stop();
  try {
    corekit::utf8_string path = worker_executable_path(corekit::component_path().c_str(), executable_name_.c_str());
    std::wstring wide_path = corekit::wide(path.c_str());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

    corekit::LockGuard one_launch(inheritance_lock());
    corekit::win::unique_file_handle request_client, reply_client;
    request_pipe_ = open_pipe(true, inheritable, request_client);
    reply_pipe_ = open_pipe(false, inheritable, reply_client);

    // A small section for the driver call in flight; the worker inherits its
    // handle and finds the value on its command line. Without one it plays on.
    corekit::win::unique_handle page(CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                                        sizeof(protocol::DriverCallPage), nullptr));
    call_page_ = page ? corekit::win::map_view<protocol::DriverCallPage>(page.get(), sizeof(protocol::DriverCallPage))
                      : corekit::win::unique_view<protocol::DriverCallPage>();
    // The worker ends with this process too (see asioserv/main.cpp).
    std::wstring command_line =
        L"\"" + wide_path + L"\" --host=" + std::to_wstring(static_cast<unsigned long>(GetCurrentProcessId()));
    if (call_page_)
      command_line += std::wstring(L" ") + protocol::kDriverCallOption +
                      std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(page.get())));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
    startup.hStdInput = request_client.get();
    startup.hStdOutput = reply_client.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    BOOL started = CreateProcessW(wide_path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &created);
    // Process creation fails now and then with ERROR_INTERNAL_ERROR on a busy
    // machine (seen under Wine); a second try costs nothing where it works.
    if (!started && GetLastError() == ERROR_INTERNAL_ERROR) {
      Sleep(50);
      started = CreateProcessW(wide_path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &created);
    }
    if (!started) {
      exception_win32 cause(GetLastError());
      throw std::runtime_error(std::string("Could not start the worker process - ") + cause.what());
    }
    process_.reset(created.hProcess);
    corekit::win::unique_handle thread(created.hThread);
    // The client ends close here: only the worker holds them now, so the pipes
    // break as soon as it exits.
  } catch (...) {
    stop();
    throw;
  }
}

void WorkerProcess::shutdown() noexcept {
  // Closing the pipes under a pending exchange of ours would leave its frame
  // with handles that may already name something else: it ends first.
  if (in_exchange_) {
    shutdown_deferred_ = true;
    return;
  }
  stop();
}

void WorkerProcess::close_pipes() noexcept {
  // Closing the request pipe ends the worker's standard input: its cue to exit.
  if (request_pipe_ || reply_pipe_) pipes_closed_tick_ = GetTickCount();
  request_pipe_.reset();
  reply_pipe_.reset();
  due_commands_.clear();
}

void WorkerProcess::let_go() noexcept {
  if (in_exchange_) corekit::bug_check("WorkerProcess let go during its own exchange");
  close_pipes();
  process_.reset();
}

void WorkerProcess::end_idle() noexcept {
  if (process_) TerminateProcess(process_.get(), 0);
  let_go();
}

bool WorkerProcess::alive() const {
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

void WorkerProcess::stop() noexcept {
  close_pipes();
  if (!process_) return;
  DWORD since_closed = GetTickCount() - pipes_closed_tick_;
  DWORD grace = since_closed < kExitGraceMs ? kExitGraceMs - since_closed : 0;
  if (WaitForSingleObject(process_.get(), grace) != WAIT_OBJECT_0) {
    try {
      corekit::utf8_string line(executable_name_);
      line += " unresponsive - terminating";
      if (!subject_.empty()) line += (" (the worker of " + subject_ + ")").c_str();
      corekit::console_print(line.c_str());
    } catch (...) {
      // Reporting is best effort; the worker goes regardless.
    }
    TerminateProcess(process_.get(), 0xFFFFFFFF);
    // Termination completes asynchronously; the worker must be gone when we return.
    WaitForSingleObject(process_.get(), kExitGraceMs);
  }
  process_.reset();
}

}  // namespace lowpath::worker_client
