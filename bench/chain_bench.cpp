// The whole chain's speed and cost: the host's player drives lowpath.dll, its
// worker and the virtual driver, and baseline_host.exe plays the same file
// into the same driver profile in-process; every figure is printed beside the
// baseline's of the same run, as a ratio. Passes or fails nothing.
//   speed: audio seconds per wall second, the driver's clock too fast to limit it
//   cost:  CPU seconds of host, worker and Wine server per second of audio, at real time
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audio_block.h"
#include "bench/chain_support.h"
#include "component_loader.h"
#include "config_file.h"
#include "corekit/win/handle.h"
#include "host_core.h"
#include "player.h"
#include "stored_mapping.h"
#include "tunewright/guids.h"
#include "worker_child.h"

namespace {

const char* kClsid = "{6C1F0D10-0001-4E2E-9A3B-0000000000BE}";
const char* kProfile = "bench Chain";

bool register_tool(const std::string& args) {
  std::wstring line = L"\"" + twhost::executable_directory() + L"vasio_register.exe\" " + twhost::wide(args);
  // Its lines would break up the table; its exit code says all.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  corekit::unique_handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  return code == 0;
}

// The worker's standard error, which it inherits from ours, into a file while
// a case runs: its underrun lines are counted, the rest passed on.
class ErrorCapture {
 public:
  ErrorCapture() : saved_(GetStdHandle(STD_ERROR_HANDLE)) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"cbe", 0, path))
      throw std::runtime_error("no temporary file for the worker's messages");
    file_.reset(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inheritable, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file_) throw std::runtime_error("no temporary file for the worker's messages");
    SetStdHandle(STD_ERROR_HANDLE, file_.get());
  }
  ~ErrorCapture() { SetStdHandle(STD_ERROR_HANDLE, saved_); }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // Once the worker has exited: the most its underrun lines counted ("N in all").
  uint64_t underruns() {
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN);
    while (ReadFile(file_.get(), buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
    uint64_t most = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      size_t all = line.find(" in all)");
      size_t open = line.rfind('(', all);
      if (line.find("underrun: ") != std::string::npos && all != std::string::npos && open != std::string::npos)
        most = std::max<uint64_t>(most, std::strtoull(line.c_str() + open + 1, nullptr, 10));
      else if (!line.empty())
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return most;
  }

 private:
  HANDLE saved_;
  corekit::unique_file_handle file_;
};

HANDLE open_worker() {
  DWORD pid = e2e::worker_of_this_process();
  return pid ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr;
}

struct Case {
  const char* what;
  uint32_t rate, channels, mask;
  double seconds, buffer;
  unsigned clock_speed;
};

struct Figures {
  double audio = 0, wall = 0, host_cpu = 0, worker_cpu = 0, server_cpu = 0;
  uint64_t underruns = 0;
  double speed() const { return audio / wall; }
  double cpu() const { return host_cpu + worker_cpu + server_cpu; }
};

unsigned poll_ms(const Case& c) {
  return c.clock_speed > 1 ? 1 : 5;
}

// lowpath.dll loaded with one mapping onto the bench profile, every channel of
// the stream on its own driver channel, in order.
struct Chain {
  twhost::StandardHost host{false};
  std::optional<twhost::LoadedComponent> component;
  OutputEntry* entry = nullptr;
  twhost::OutputDevice target;

  explicit Chain(uint32_t mask) {
    Guid driver{}, device{0xbe4c0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    twhost::parse_guid(kClsid, driver);
    std::vector<uint32_t> map;
    for (uint32_t bit = 0; bit < 32; ++bit)
      if (mask >> bit & 1) map.push_back(bit);
    std::wstring config = twhost::executable_directory() + L"chain_bench.cfg";
    twhost::write_config_file(config, e2e::mapping_configuration(driver, kProfile, "bench mapping", device, map));
    component.emplace(twhost::executable_directory() + L"lowpath.dll", host.registry);
    std::string error;
    bool loaded = twhost::load_component_configuration(component->client(), config, error);
    DeleteFileW(config.c_str());
    if (!loaded) throw std::runtime_error("configuration: " + error);
    ServiceBase* s = nullptr;
    component->factory(tw_guids::output_entry_class)->create(&s);
    entry = static_cast<OutputEntry*>(s);
    target = twhost::find_device(twhost::list_devices(*entry), "bench mapping");
  }
};

Figures play_lowpath(const Case& c, const std::wstring& file) {
  Chain loaded(c.mask);
  OutputEntry& entry = *loaded.entry;
  const twhost::OutputDevice& target = loaded.target;
  twhost::WavReader reader(chain::open_test_file(file));

  ErrorCapture messages;
  Figures out;
  corekit::unique_handle worker;
  {
    twhost::OutputRef output(entry, target.id, c.buffer);
    worker.reset(open_worker());
    if (!worker) throw std::runtime_error("the worker could not be found");
    std::vector<twhost::PlaySource> sources = {{c.what, &reader}};
    twhost::PlayOptions options;
    options.buffer_seconds = c.buffer;
    options.lines = nullptr;
    options.progress = nullptr;
    options.poll_ms = poll_ms(c);
    bench::CpuMeter host_meter = bench::own_meter(), worker_meter{worker.get(), bench::unix_stat_of(worker.get())},
                    server_meter{nullptr, bench::wine_server_stat()};
    if (worker_meter.unix_stat.empty() && !server_meter.unix_stat.empty())
      std::fprintf(stderr, "chain_bench: the worker's Unix process was not found; its CPU is the system's figure\n");
    double host_before = host_meter.seconds(), worker_before = worker_meter.seconds(),
           server_before = server_meter.seconds();
    twhost::PlayResult r = twhost::play(output.get(), target.name, sources, options);
    out.audio = r.audio_seconds;
    out.wall = r.wall_seconds;
    out.host_cpu = host_meter.seconds() - host_before;
    out.worker_cpu = worker_meter.seconds() - worker_before;
    out.server_cpu = server_meter.seconds() - server_before;
  }
  // Its last underrun line comes as it exits.
  WaitForSingleObject(worker.get(), 10000);
  out.underruns = messages.underruns();
  return out;
}

Figures play_baseline(const Case& c, const std::wstring& file) {
  std::wstring line = L"\"" + twhost::executable_directory() + L"baseline_host.exe\" " + twhost::wide(kClsid) + L" " +
                      std::to_wstring(c.buffer) + L" " + std::to_wstring(poll_ms(c)) + L" \"" + file + L"\"";
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) throw std::runtime_error("no pipe for baseline_host.exe");
  corekit::unique_handle read(read_end), write(write_end);
  SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write.get();
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  write.reset();
  if (!started) throw std::runtime_error("baseline_host.exe could not be started");
  std::string text;
  char buffer[512];
  DWORD n = 0;
  while (ReadFile(read.get(), buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
  corekit::unique_handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  Figures f;
  unsigned long long underruns = 0;
  if (std::sscanf(text.c_str(), "audio %lf wall %lf cpu %lf server %lf underruns %llu", &f.audio, &f.wall, &f.host_cpu,
                  &f.server_cpu, &underruns) != 5)
    throw std::runtime_error("baseline_host.exe gave no figures");
  f.underruns = underruns;
  return f;
}

// The worker each chain is measured through: the profile is registered in
// the view whose worker plays it.
struct Worker {
  const char* name;
  const char* view;
  const wchar_t* empty_program;  // of the same bitness, for the start-up figure
};
const Worker kWorkers[] = {{"ASIOserv64", "64", L"bench_echo.exe"}, {"ASIOserv", "32", L"bench_echo32.exe"}};

struct CaseFigures {
  Figures baseline;
  Figures lowpath[std::size(kWorkers)];
};

void register_profile(const Case& c, const char* view) {
  register_tool(std::string("remove \"") + kProfile + "\"");
  std::string args = std::string("add \"") + kProfile + "\" " + kClsid + " --view " + view +
                     " Channels=" + std::to_string(c.channels) + " ClockSpeed=" + std::to_string(c.clock_speed);
  if (!register_tool(args)) throw std::runtime_error("vasio_register.exe could not add the profile");
}

// Every chain on the same profile and file, the baseline (in-process, 64-bit) first.
CaseFigures run_case(const Case& c) {
  struct Cleanup {
    std::wstring file;
    ~Cleanup() {
      register_tool(std::string("remove \"") + kProfile + "\"");
      DeleteFileW(file.c_str());
    }
  } cleanup{twhost::executable_directory() + L"chain_bench.wav"};
  chain::write_test_file(cleanup.file, c.rate, c.channels, c.mask, c.seconds);
  CaseFigures out;
  register_profile(c, "64");
  out.baseline = play_baseline(c, cleanup.file);
  for (size_t w = 0; w < std::size(kWorkers); ++w) {
    register_profile(c, kWorkers[w].view);
    out.lowpath[w] = play_lowpath(c, cleanup.file);
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Instantiate to the first Start, against starting and ending an empty
// program (the echo peer, whose standard input is already at its end).
std::pair<double, double> startup_seconds(const Worker& worker) {
  Case stereo{"", 44100, 2, 0x3, 0, 0.5, 1};
  register_profile(stereo, worker.view);
  struct Unregister {
    ~Unregister() { register_tool(std::string("remove \"") + kProfile + "\""); }
  } unregister;
  Chain loaded(0x3);
  std::vector<double> start, spawn;
  for (int i = 0; i < 5; ++i) {
    auto t = std::chrono::steady_clock::now();
    {
      twhost::OutputRef output(*loaded.entry, loaded.target.id, 0.5);
      twhost::AudioBlock block;
      block.set_sample_rate(44100);
      block.set_channels(2, 0x3);
      block.set_capacity(2 * 4096);
      block.set_frames(4096);
      output->push_block(block);
      output->update();  // configures and writes
      output->force_play();
      output->update();  // starts
      start.push_back(seconds_since(t));
    }
    std::wstring line = L"\"" + twhost::executable_directory() + worker.empty_program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    t = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      throw std::runtime_error("the empty program could not be started");
    corekit::unique_handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    spawn.push_back(seconds_since(t));
  }
  return {median(start), median(spawn)};
}

std::string underrun_note(uint64_t n) {
  return n ? " (underran: " + std::to_string(n) + " buffers)" : std::string();
}

}  // namespace

int main() {
  // A clock a thousand times real time: the driver's own loop or the chain sets the pace.
  const Case speed[] = {
      {"44.1 kHz stereo", 44100, 2, 0x3, 120, 2.0, 1000},
      {"192 kHz 8 channels", 192000, 8, 0x63F, 20, 2.0, 1000},
  };
  const Case cost[] = {
      {"44.1 kHz stereo", 44100, 2, 0x3, 10, 0.5, 1},
      {"192 kHz 8 channels", 192000, 8, 0x63F, 10, 0.5, 1},
  };
  try {
    std::printf("chain speed in audio seconds per wall second (driver clock not limiting), lowpath / in-process:\n");
    for (const Case& c : speed) {
      CaseFigures r = run_case(c);
      const Figures& b = r.baseline;
      for (size_t w = 0; w < std::size(kWorkers); ++w) {
        const Figures& f = r.lowpath[w];
        std::printf("  %-20s %-11s %7.1fx%s / %7.1fx%s = %5.2f\n", w ? "" : c.what, kWorkers[w].name, f.speed(),
                    underrun_note(f.underruns).c_str(), b.speed(), underrun_note(b.underruns).c_str(),
                    f.speed() / b.speed());
      }
    }
    std::printf("  (a run that did not underrun was paced by the driver's own loop, not by the chain)\n");
    std::printf("CPU per second of audio at real time, %u ms updates, lowpath / in-process:\n", poll_ms(cost[0]));
    for (const Case& c : cost) {
      CaseFigures r = run_case(c);
      const Figures& b = r.baseline;
      auto ms = [](double cpu, const Figures& x) { return 1000 * cpu / x.audio; };
      std::printf("  %-20s in-process: host %.2f + Wine server %.2f = %.2f ms%s\n", c.what, ms(b.host_cpu, b),
                  ms(b.server_cpu, b), ms(b.cpu(), b), underrun_note(b.underruns).c_str());
      for (size_t w = 0; w < std::size(kWorkers); ++w) {
        const Figures& f = r.lowpath[w];
        std::printf(
            "  %-20s %-11s host %.2f + worker %.2f + Wine server %.2f = %.2f ms%s; ratio %.2f with the Wine "
            "server, %.2f without\n",
            "", kWorkers[w].name, ms(f.host_cpu, f), ms(f.worker_cpu, f), ms(f.server_cpu, f), ms(f.cpu(), f),
            underrun_note(f.underruns).c_str(), ms(f.cpu(), f) / ms(b.cpu(), b),
            ms(f.host_cpu + f.worker_cpu, f) / ms(b.host_cpu, b));
      }
    }
    for (const Worker& w : kWorkers) {
      auto [start, spawn] = startup_seconds(w);
      std::printf(
          "instantiate to first Start, %-11s %.1f ms, spawning and ending an empty program of its bitness "
          "%.1f ms: %.2f\n",
          w.name, 1000 * start, 1000 * spawn, start / spawn);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chain_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
