// Test support: scripts for the fake worker, its request log, and the host
// console that captures the transport's lines.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corekit/host_link.h"
#include "corekit/win/handle.h"
#include "host_core.h"
#include "worker_client/worker_process.h"

namespace fake {

inline constexpr const char* executable = "fake_worker.exe";

inline lowpath::worker_client::WorkerSettings settings(uint32_t timeout_ms = 2000, bool pump = false) {
  return {executable, timeout_ms, pump};
}

inline std::wstring temp_path(const wchar_t* stem) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  static unsigned counter = 0;
  return std::wstring(dir) + stem + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
}

// Sets the fake's script for the workers launched while it lives, and for
// the spare workers the component launched before, from their next request.
class Script {
 public:
  explicit Script(const char* script, const char* on_eof = "") : log_(temp_path(L"lowpath_fake_log_")) {
    // Empty, whatever an earlier test process of the same id left there.
    corekit::win::unique_file_handle(CreateFileW(log_.c_str(), GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 CREATE_ALWAYS, 0, nullptr));
    SetEnvironmentVariableA("LOWPATH_FAKE_SCRIPT", script);
    SetEnvironmentVariableA("LOWPATH_FAKE_ON_EOF", on_eof);
    SetEnvironmentVariableW(L"LOWPATH_FAKE_LOG", log_.c_str());
    control(script, on_eof, log_);
  }
  ~Script() {
    SetEnvironmentVariableA("LOWPATH_FAKE_SCRIPT", nullptr);
    SetEnvironmentVariableA("LOWPATH_FAKE_ON_EOF", nullptr);
    SetEnvironmentVariableA("LOWPATH_FAKE_LOG", nullptr);
    control("", "", L"");
    DeleteFileW(log_.c_str());
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Every byte the workers received so far.
  std::string log() const {
    corekit::win::unique_file_handle f(CreateFileW(log_.c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, 0, nullptr));
    if (!f) return std::string();
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f.get(), buffer, sizeof(buffer), &n, nullptr) && n) bytes.append(buffer, n);
    return bytes;
  }

 private:
  // One file for the whole test process, named in every fake's environment.
  static void control(const char* script, const char* on_eof, const std::wstring& log) {
    const std::wstring& path = control_path();
    static unsigned generation = 0;
    SetEnvironmentVariableA("LOWPATH_FAKE_GENERATION", std::to_string(++generation).c_str());
    std::string text =
        std::to_string(generation) + "\n" + script + "\n" + on_eof + "\n" + std::string(log.begin(), log.end()) + "\n";
    corekit::win::unique_file_handle f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                   nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (f) WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  std::wstring log_;

 public:
  // Named from the start of the test process: a component starts a spare
  // worker as it loads, before any script is set.
  static const std::wstring& control_path() {
    static const std::wstring path = [] {
      std::wstring p = temp_path(L"lowpath_fake_control_");
      SetEnvironmentVariableW(L"LOWPATH_FAKE_CONTROL", p.c_str());
      return p;
    }();
    return path;
  }
};
inline const bool kControlNamed = !Script::control_path().empty();

inline std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The bytes of one request as the component must frame it.
inline std::string request(uint32_t no_reply, uint32_t command, const std::string& payload = std::string()) {
  return u32(no_reply) + u32(command) + u32(static_cast<uint32_t>(payload.size())) + payload;
}

// The host's console, wired up as the component sees it, for one test.
class Console {
 public:
  Console() : host_(false) {
    corekit::set_host_core(&host_.registry);
    corekit::set_services_ready(true);
  }
  ~Console() {
    corekit::set_services_ready(false);
    corekit::set_host_core(nullptr);
  }
  std::vector<std::string> lines() const { return host_.console.lines(); }

 private:
  twhost::StandardHost host_;
};

// A second handle to a worker process, to see its end after its owner let go.
class ProcessWatch {
 public:
  explicit ProcessWatch(HANDLE process) {
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), handle_.put(),
                    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0);
  }
  bool ended() const { return WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0; }
  DWORD exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(handle_.get(), &code);
    return code;
  }

 private:
  corekit::win::unique_handle handle_;
};

}  // namespace fake
