// Test support: the real workers beside the test (ASIOserv64.exe, and
// ASIOserv.exe for 32-bit drivers), driven through the component's own
// WorkerProcess, with small helpers for payloads and replies.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corekit/byte_buffer.h"
#include "corekit/win/handle.h"
#include "worker_client/pipe_io.h"
#include "worker_client/worker_process.h"

namespace client {

// The workers the same tests run against, each with drivers of its bitness.
struct Worker {
  const char* name;  // as it names itself on standard error
  const char* executable;
  bool x86;  // its drivers are registered in the 32-bit registry view
};
inline constexpr Worker workers[] = {{"ASIOserv64", "ASIOserv64.exe", false}, {"ASIOserv", "ASIOserv.exe", true}};
inline std::string worker_test_name(const testing::TestParamInfo<Worker>& info) {
  return info.param.name;
}

inline lowpath::worker_client::WorkerSettings settings(const Worker& worker = workers[0]) {
  return {worker.executable, 10000, false};
}

// The workers' standard error, which they inherit from this process, into a
// file for the owner's lifetime.
class ErrorCapture {
 public:
  ErrorCapture() : saved_(GetStdHandle(STD_ERROR_HANDLE)) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (GetTempPathW(MAX_PATH, dir) && GetTempFileNameW(dir, L"wer", 0, path))
      file_.reset(CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file_) SetStdHandle(STD_ERROR_HANDLE, file_.get());
  }
  ~ErrorCapture() { SetStdHandle(STD_ERROR_HANDLE, saved_); }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // Everything written so far.
  std::string text() const {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN);
    while (file_ && ReadFile(file_.get(), buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
    return text;
  }

 private:
  HANDLE saved_;
  corekit::win::unique_file_handle file_;
};

inline std::string u32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
inline std::string u64(uint64_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 8);
}
inline std::string f32(float v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
inline std::string guid_bytes(const GUID& g) {
  return std::string(reinterpret_cast<const char*>(&g), 16);
}

struct Reply {
  uint32_t status;
  std::string payload;
  bool ok() const { return status != 0; }
};

inline Reply call(lowpath::worker_client::WorkerProcess& worker, protocol::WorkerCommand command,
                  const std::string& payload = std::string()) {
  corekit::byte_buffer reply;
  uint32_t status =
      worker.call(command, payload.data(), payload.size(), reply, lowpath::worker_client::never_abort_signal());
  return {status, std::string(reinterpret_cast<const char*>(reply.data()), reply.size())};
}

inline uint64_t queued_frames(lowpath::worker_client::WorkerProcess& worker) {
  Reply r = call(worker, protocol::WorkerCommand::GetQueuedFrames);
  uint64_t v = ~0ull;
  if (r.ok() && r.payload.size() == 8) std::memcpy(&v, r.payload.data(), 8);
  return v;
}

inline uint32_t free_frames(lowpath::worker_client::WorkerProcess& worker) {
  Reply r = call(worker, protocol::WorkerCommand::GetFreeFrames);
  uint32_t v = ~0u;
  if (r.ok() && r.payload.size() == 4) std::memcpy(&v, r.payload.data(), 4);
  return v;
}

inline std::string configure_payload(uint32_t rate, uint32_t frames, const std::vector<uint32_t>& channels) {
  std::string p = u32(rate) + u32(frames);
  for (uint32_t c : channels) p += u32(c);
  return p;
}

// Closes the worker's input and answers its exit code: 0 when it ended by
// itself, 0xFFFFFFFF when the component had to terminate it.
inline DWORD shutdown_exit_code(lowpath::worker_client::WorkerProcess& worker) {
  corekit::win::unique_handle copy;
  DuplicateHandle(GetCurrentProcess(), worker.process(), GetCurrentProcess(), copy.put(), 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  worker.shutdown();
  DWORD code = 12345;
  WaitForSingleObject(copy.get(), 5000);
  GetExitCodeProcess(copy.get(), &code);
  return code;
}

}  // namespace client
