// What an exchange costs over the bare pipe: call(Ping) against a raw
// overlapped round trip, and send against raw pipe writes, to the same peer;
// then call(Ping) to the real workers, 64-bit and 32-bit, against the same raw
// round trip; and what each real worker adds to a call beside the echo peer: a
// request for the thread that owns the driver, and one answered where it is
// read, as the streaming requests of the pipe fallback are.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/unix_process.h"
#include "corekit/wide.h"
#include "corekit/win/handle.h"
#include "worker_client/pipe_io.h"
#include "worker_client/worker_process.h"

namespace {

// The tests' fake worker with no script: it answers every request that wants
// a reply with an empty success and swallows the rest.
constexpr const char* peer_name = "fake_worker.exe";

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
    std::wstring request_name = corekit::wide(lowpath::worker_client::make_pipe_name().c_str());
    std::wstring reply_name = corekit::wide(lowpath::worker_client::make_pipe_name().c_str());
    request_ = lowpath::worker_client::create_worker_pipe(request_name.c_str(), true, nullptr);
    reply_ = lowpath::worker_client::create_worker_pipe(reply_name.c_str(), false, nullptr);
    corekit::win::unique_file_handle in(
        CreateFileW(request_name.c_str(), GENERIC_READ, 3, &inherit, OPEN_EXISTING, 0, nullptr));
    corekit::win::unique_file_handle out(
        CreateFileW(reply_name.c_str(), GENERIC_WRITE, 3, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    PROCESS_INFORMATION created{};
    std::wstring path = corekit::wide(lowpath::worker_client::worker_executable_path("", peer_name).c_str());
    if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created)) {
      std::fprintf(stderr, "cannot start %s\n", peer_name);
      ExitProcess(1);
    }
    process_.reset(created.hProcess);
    corekit::win::unique_handle thread(created.hThread);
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
  corekit::win::unique_handle event_;
  corekit::win::unique_file_handle request_, reply_;
  corekit::win::unique_handle process_;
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

// One kind of call to one peer: its time and what it costs the peer's threads
// and the Wine server, per call.
struct CallCost {
  double us = 0, switches = 0, server_us = 0;
};

template <class F>
CallCost measure_calls(HANDLE peer, int count, F op) {
  std::string peer_stat = bench::unix_stat_of(peer);
  bench::CpuMeter server{nullptr, bench::wine_server_stat()};
  uint64_t switches = bench::context_switches(peer_stat);
  double cpu = server.seconds(), t0 = now_us();
  for (int i = 0; i < count; ++i) op();
  CallCost c;
  c.us = (now_us() - t0) / count;
  c.server_us = 1e6 * (server.seconds() - cpu) / count;
  c.switches = static_cast<double>(bench::context_switches(peer_stat) - switches) / count;
  return c;
}

void print_cost(const char* what, const CallCost& c, const CallCost& base) {
  std::printf("  %-36s %8.2f us %5.2f  %5.2f switches %5.2f  server %6.1f us %5.2f\n", what, c.us, c.us / base.us,
              c.switches, c.switches / base.switches, c.server_us, c.server_us / base.server_us);
}

// After the other peers have gone: a process is told by its start time and
// program, and two echo peers started together could be taken for each other.
// Each request is set beside the same request to the echo peer, which reads
// and answers alike: Ping goes to the thread that owns the driver, SetVolume
// is answered where the streaming requests are.
void real_worker_costs(const char* name) {
  lowpath::worker_client::WorkerProcess echo(lowpath::worker_client::WorkerSettings{peer_name, 10000, false});
  lowpath::worker_client::WorkerProcess real(lowpath::worker_client::WorkerSettings{name, 10000, false});
  corekit::byte_buffer reply;
  const float unity = 1.0f;
  auto call = [&](lowpath::worker_client::WorkerProcess& peer, protocol::WorkerCommand command) {
    bool volume = command == protocol::WorkerCommand::SetVolume;
    return [&peer, command, volume, &unity, &reply] {
      peer.call(command, volume ? &unity : nullptr, volume ? sizeof unity : 0, reply,
                lowpath::worker_client::never_abort_signal());
    };
  };
  struct Row {
    const char* what;
    protocol::WorkerCommand command;
    CallCost echo{1e300}, real{1e300};
  } rows[] = {{"call(Ping), on the driver's thread", protocol::WorkerCommand::Ping},
              {"call(SetVolume), where it is read", protocol::WorkerCommand::SetVolume}};
  measure_calls(real.process(), 300, call(real, protocol::WorkerCommand::Ping));
  auto keep_best = [](CallCost& best, const CallCost& c) {
    if (c.us < best.us) best = c;
  };
  constexpr int rounds = 5, calls = 2000;
  for (int r = 0; r < rounds; ++r) {  // interleaved, so drift hits all alike
    for (Row& row : rows) {
      keep_best(row.echo, measure_calls(echo.process(), calls, call(echo, row.command)));
      keep_best(row.real, measure_calls(real.process(), calls, call(real, row.command)));
    }
  }
  std::printf("%s per call, and as a ratio to the same call to %s (a peer that only answers):\n", name, peer_name);
  for (const Row& row : rows) print_cost(row.what, row.real, row.echo);
  std::printf("  (switches: context switches of the peer's threads; server: the Wine server's CPU)\n");
}

void pipe_costs() {
  lowpath::worker_client::WorkerProcess worker(lowpath::worker_client::WorkerSettings{peer_name, 10000, false});
  RawPeer raw;
  corekit::byte_buffer reply;
  auto call_ping = [&] {
    worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, lowpath::worker_client::never_abort_signal());
  };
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
    lowpath::worker_client::WorkerProcess real(lowpath::worker_client::WorkerSettings{name, 10000, false});
    auto real_ping = [&] {
      real.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, lowpath::worker_client::never_abort_signal());
    };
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
  auto send_block = [&] {
    worker.send(protocol::WorkerCommand::WriteSamples, block.data(), block.size(),
                lowpath::worker_client::never_abort_signal());
  };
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
}

}  // namespace

int main() {
  pipe_costs();
  for (const char* name : {"ASIOserv64.exe", "ASIOserv.exe"}) real_worker_costs(name);
  return 0;
}
