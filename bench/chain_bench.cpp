// The whole chain's speed and cost: the host's player drives lowpath.dll, its
// worker and the virtual driver. Prints figures; passes or fails nothing.
//   speed: audio seconds per wall second with the driver's clock accelerated
//   cost:  CPU seconds of host plus worker per second of audio, at real time
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  corekit::unique_handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  return code == 0;
}

double system_cpu_seconds(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
  auto s = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7; };
  return s(kernel) + s(user);
}

// Under Wine the system's process times leave out threads that are still
// running, so the figures would be near zero. The kernel's own accounting of
// the process is reachable through the drive that maps the Unix root.
std::string read_small_file(const std::string& path) {
  corekit::unique_file_handle f(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return std::string();
  char buffer[4096];
  DWORD n = 0;
  std::string text;
  while (ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
  return text;
}

// utime + stime of a /proc/PID/stat text, and its start time; false if unreadable.
bool unix_times(const std::string& stat, double& cpu, unsigned long long& start) {
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::vector<unsigned long long> fields;
  const char* p = stat.c_str() + close + 2;
  while (*p) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    fields.push_back(end == p ? 0 : v);
    p = end == p ? p + 1 : end;
    while (*p == ' ') ++p;
  }
  // Fields after the name, from the state on: utime is the 12th, stime the 13th, starttime the 20th.
  if (fields.size() < 20) return false;
  const double ticks = 100.0;  // the kernel's USER_HZ
  cpu = static_cast<double>(fields[11] + fields[12]) / ticks;
  start = fields[19];
  return true;
}

// The Unix process behind a running Windows program of that name, the newest if several.
std::string unix_stat_path(const char* program) {
  WIN32_FIND_DATAA d;
  HANDLE find = FindFirstFileA("Z:\\proc\\*", &d);
  if (find == INVALID_HANDLE_VALUE) return std::string();
  std::string best;
  unsigned long long best_start = 0;
  do {
    if (d.cFileName[0] < '1' || d.cFileName[0] > '9') continue;
    std::string dir = std::string("Z:\\proc\\") + d.cFileName;
    std::string cmdline = read_small_file(dir + "\\cmdline");
    if (cmdline.find(program) == std::string::npos) continue;
    double cpu = 0;
    unsigned long long start = 0;
    if (unix_times(read_small_file(dir + "\\stat"), cpu, start) && start >= best_start) {
      best = dir + "\\stat";
      best_start = start;
    }
  } while (FindNextFileA(find, &d));
  FindClose(find);
  return best;
}

// CPU seconds of a process: the kernel's figure where there is one, else the system's.
struct CpuMeter {
  HANDLE process;
  std::string unix_stat;
  double seconds() const {
    double cpu = 0;
    unsigned long long start = 0;
    if (!unix_stat.empty() && unix_times(read_small_file(unix_stat), cpu, start)) return cpu;
    return system_cpu_seconds(process);
  }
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
  double audio, wall, host_cpu, worker_cpu;
};

Figures run_case(const Case& c) {
  std::string profile_args = std::string("add \"") + kProfile + "\" " + kClsid +
                             " Channels=" + std::to_string(c.channels) + " ClockSpeed=" + std::to_string(c.clock_speed);
  if (!register_tool(profile_args)) throw std::runtime_error("vasio_register.exe could not add the profile");
  struct Unregister {
    ~Unregister() { register_tool(std::string("remove \"") + kProfile + "\""); }
  } unregister;

  // Every channel of the stream on its own driver channel, in order.
  Guid driver{}, device{0xbe4c0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  twhost::parse_guid(kClsid, driver);
  std::vector<uint32_t> map;
  for (uint32_t bit = 0; bit < 32; ++bit)
    if (c.mask >> bit & 1) map.push_back(bit);
  std::wstring config = twhost::executable_directory() + L"chain_bench.cfg";
  twhost::write_config_file(config, e2e::mapping_configuration(driver, kProfile, "bench mapping", device, map));

  twhost::StandardHost host(false);
  twhost::LoadedComponent component(twhost::executable_directory() + L"lowpath.dll", host.registry);
  std::string error;
  bool loaded = twhost::load_component_configuration(component.client(), config, error);
  DeleteFileW(config.c_str());
  if (!loaded) throw std::runtime_error("configuration: " + error);
  ServiceBase* s = nullptr;
  component.factory(tw_guids::output_entry_class)->create(&s);
  OutputEntry& entry = *static_cast<OutputEntry*>(s);
  const twhost::OutputDevice target = twhost::find_device(twhost::list_devices(entry), "bench mapping");

  twhost::WavFormat f = twhost::wav_format(c.rate, c.channels, 24, c.mask);
  std::vector<double> samples(static_cast<size_t>(c.seconds * c.rate) * c.channels);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = ((i * 7919) % 2001) / 1000.0 - 1.0;
  twhost::WavReader reader(twhost::memory_source(twhost::encode_wav(f, samples)));
  samples.clear();
  samples.shrink_to_fit();

  twhost::OutputRef output(entry, target.id, c.buffer);
  corekit::unique_handle owned_worker(open_worker());
  HANDLE worker = owned_worker.get();
  if (!worker) throw std::runtime_error("the worker could not be found");
  std::vector<twhost::PlaySource> sources = {{c.what, &reader}};
  twhost::PlayOptions options;
  options.buffer_seconds = c.buffer;
  options.lines = nullptr;
  options.progress = nullptr;
  options.poll_ms = c.clock_speed > 1 ? 1 : 5;
  CpuMeter host_meter{GetCurrentProcess(), unix_stat_path("chain_bench.exe")};
  CpuMeter worker_meter{worker, unix_stat_path("ASIOserv64.exe")};
  double host_before = host_meter.seconds(), worker_before = worker_meter.seconds();
  twhost::PlayResult r = twhost::play(output.get(), target.name, sources, options);
  Figures out{r.audio_seconds, r.wall_seconds, host_meter.seconds() - host_before,
              worker_meter.seconds() - worker_before};
  return out;
}

}  // namespace

int main() {
  const Case speed[] = {
      {"44.1 kHz stereo", 44100, 2, 0x3, 30, 2.0, 100},
      {"44.1 kHz stereo", 44100, 2, 0x3, 60, 2.0, 400},
  };
  const Case cost[] = {
      {"44.1 kHz stereo", 44100, 2, 0x3, 4, 0.5, 1},
      {"192 kHz 8 channels", 192000, 8, 0x63F, 4, 0.5, 1},
  };
  try {
    std::printf("chain speed against real time (driver clock accelerated):\n");
    for (const Case& c : speed) {
      Figures f = run_case(c);
      std::printf("  %-20s clock %4ux: %6.1f s of audio in %6.3f s = %6.1fx real time\n", c.what, c.clock_speed,
                  f.audio, f.wall, f.audio / f.wall);
    }
    std::printf("CPU time of host plus worker per second of audio (real-time clock):\n");
    for (const Case& c : cost) {
      Figures f = run_case(c);
      std::printf("  %-20s host %6.2f ms + worker %6.2f ms = %6.2f ms per audio second (%.1f%% of one core)\n", c.what,
                  1000 * f.host_cpu / f.audio, 1000 * f.worker_cpu / f.audio,
                  1000 * (f.host_cpu + f.worker_cpu) / f.audio, 100 * (f.host_cpu + f.worker_cpu) / f.wall);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chain_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
