// Test support: the real ASIOserv64.exe beside the test, driven through the
// component's own WorkerProcess, with small helpers for payloads and replies.
#pragma once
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

inline WorkerSettings settings() {
  return {"ASIOserv64.exe", 10000, false};
}

inline std::string u32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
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

inline Reply call(WorkerProcess& worker, WorkerCommand command, const std::string& payload = std::string()) {
  corekit::byte_buffer reply;
  uint32_t status = worker.call(command, payload.data(), payload.size(), reply, never_abort_signal());
  return {status, std::string(reinterpret_cast<const char*>(reply.data()), reply.size())};
}

inline uint64_t queued_frames(WorkerProcess& worker) {
  Reply r = call(worker, WorkerCommand::GetQueuedFrames);
  uint64_t v = ~0ull;
  if (r.ok() && r.payload.size() == 8) std::memcpy(&v, r.payload.data(), 8);
  return v;
}

inline uint32_t free_frames(WorkerProcess& worker) {
  Reply r = call(worker, WorkerCommand::GetFreeFrames);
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
inline DWORD shutdown_exit_code(WorkerProcess& worker) {
  corekit::unique_handle copy;
  DuplicateHandle(GetCurrentProcess(), worker.process(), GetCurrentProcess(), copy.put(), 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  worker.shutdown();
  DWORD code = 12345;
  WaitForSingleObject(copy.get(), 5000);
  GetExitCodeProcess(copy.get(), &code);
  return code;
}

}  // namespace client
