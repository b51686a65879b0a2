// What an exchange costs over the bare pipe: call(Ping) against a raw
// overlapped round trip, and send against raw pipe writes, to the same peer;
// then call(Ping) to the real workers, 64-bit and 32-bit, against the same raw
// round trip.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "corekit/wide.h"
#include "corekit/win/handle.h"
#include "worker_client/pipe_io.h"
#include "worker_client/worker_process.h"

namespace {

constexpr const char* peer_name = "bench_echo.exe";

double now_us() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1e6 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The same peer on hand-made pipes, driven with nothing but overlapped calls.
class RawPeer {
 public:
  RawPeer() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    std::wstring request_name = corekit::wide(make_pipe_name().c_str());
    std::wstring reply_name = corekit::wide(make_pipe_name().c_str());
    request_ = create_worker_pipe(request_name.c_str(), true, nullptr);
    reply_ = create_worker_pipe(reply_name.c_str(), false, nullptr);
    corekit::unique_file_handle in(
        CreateFileW(request_name.c_str(), GENERIC_READ, 3, &inherit, OPEN_EXISTING, 0, nullptr));
    corekit::unique_file_handle out(
        CreateFileW(reply_name.c_str(), GENERIC_WRITE, 3, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    PROCESS_INFORMATION created{};
    std::wstring path = corekit::wide(worker_executable_path("", peer_name).c_str());
    if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created)) {
      std::fprintf(stderr, "cannot start %s\n", peer_name);
      ExitProcess(1);
    }
    process_.reset(created.hProcess);
    corekit::unique_handle thread(created.hThread);
  }
  ~RawPeer() {
    request_.reset();
    reply_.reset();
    WaitForSingleObject(process_.get(), 2000);
  }

  void transfer(HANDLE pipe, bool write, void* bytes, DWORD n) {
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ResetEvent(ov.hEvent);
    BOOL ok = write ? WriteFile(pipe, bytes, n, nullptr, &ov) : ReadFile(pipe, bytes, n, nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) WaitForSingleObject(ov.hEvent, INFINITE);
    DWORD done = 0;
    GetOverlappedResult(pipe, &ov, &done, TRUE);
  }
  void round_trip() {
    uint32_t request[3] = {0, 1, 0};
    uint8_t reply[8];
    transfer(request_.get(), true, request, sizeof(request));
    transfer(reply_.get(), false, reply, sizeof(reply));
  }
  void send(std::vector<uint8_t>& payload) {
    uint32_t request[3] = {1, 10, static_cast<uint32_t>(payload.size())};
    transfer(request_.get(), true, request, sizeof(request));
    transfer(request_.get(), true, payload.data(), static_cast<DWORD>(payload.size()));
  }

 private:
  corekit::unique_handle event_;
  corekit::unique_file_handle request_, reply_;
  corekit::unique_handle process_;
};

template <class F>
double best_us_per_op(int rounds, int count, F op) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    double t0 = now_us();
    for (int i = 0; i < count; ++i) op();
    best = std::min(best, (now_us() - t0) / count);
  }
  return best;
}

}  // namespace

int main() {
  WorkerProcess worker(WorkerSettings{peer_name, 10000, false});
  RawPeer raw;
  corekit::byte_buffer reply;
  auto call_ping = [&] { worker.call(WorkerCommand::Ping, nullptr, 0, reply, never_abort_signal()); };
  auto raw_ping = [&] { raw.round_trip(); };
  best_us_per_op(1, 500, call_ping);
  best_us_per_op(1, 500, raw_ping);

  constexpr int rounds = 5, pings = 3000;
  double call_us = 1e300, raw_us = 1e300;
  for (int r = 0; r < rounds; ++r) {  // interleaved, so drift hits both alike
    call_us = std::min(call_us, best_us_per_op(1, pings, call_ping));
    raw_us = std::min(raw_us, best_us_per_op(1, pings, raw_ping));
  }
  std::printf("call(Ping) round trip:          %8.2f us\n", call_us);
  std::printf("raw overlapped round trip:      %8.2f us\n", raw_us);
  std::printf("ratio call / raw:               %8.3f\n", call_us / raw_us);

  for (const char* name : {"ASIOserv64.exe", "ASIOserv.exe"}) {
    WorkerProcess real(WorkerSettings{name, 10000, false});
    auto real_ping = [&] { real.call(WorkerCommand::Ping, nullptr, 0, reply, never_abort_signal()); };
    best_us_per_op(1, 500, real_ping);
    double real_us = 1e300, raw_again_us = 1e300;
    for (int r = 0; r < rounds; ++r) {
      real_us = std::min(real_us, best_us_per_op(1, pings, real_ping));
      raw_again_us = std::min(raw_again_us, best_us_per_op(1, pings, raw_ping));
    }
    std::printf("call(Ping) to %-16s %8.2f us, ratio to raw %6.3f\n", name, real_us, real_us / raw_again_us);
  }

  std::vector<uint8_t> block(64 * 1024, 0x5A);
  constexpr int sends = 2000;
  auto send_block = [&] { worker.send(WorkerCommand::WriteSamples, block.data(), block.size(), never_abort_signal()); };
  auto raw_block = [&] { raw.send(block); };
  double send_us = 1e300, write_us = 1e300;
  for (int r = 0; r < rounds; ++r) {
    send_us = std::min(send_us, best_us_per_op(1, sends, send_block));
    write_us = std::min(write_us, best_us_per_op(1, sends, raw_block));
  }
  double mb = static_cast<double>(block.size()) / 1e6;
  std::printf("send %zu-byte blocks:          %8.1f MB/s\n", block.size(), mb / (send_us / 1e6));
  std::printf("raw pipe writes:                %8.1f MB/s\n", mb / (write_us / 1e6));
  std::printf("ratio send / raw (throughput):  %8.3f\n", write_us / send_us);
  return 0;
}
