// The whole chain's speed and cost: the host's player drives lowpath.dll, its
// worker and the virtual driver. Prints figures; passes or fails nothing.
//   speed: audio seconds per wall second with the driver's clock accelerated
//   cost:  CPU seconds of host plus worker per second of audio, at real time
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "component_loader.h"
#include "config_file.h"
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
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}

double cpu_seconds(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
  auto s = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7; };
  return s(kernel) + s(user);
}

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
  HANDLE worker = open_worker();
  if (!worker) throw std::runtime_error("the worker could not be found");
  std::vector<twhost::PlaySource> sources = {{c.what, &reader}};
  twhost::PlayOptions options;
  options.buffer_seconds = c.buffer;
  options.lines = nullptr;
  options.progress = nullptr;
  options.poll_ms = c.clock_speed > 1 ? 1 : 5;
  double host_before = cpu_seconds(GetCurrentProcess()), worker_before = cpu_seconds(worker);
  twhost::PlayResult r = twhost::play(output.get(), target.name, sources, options);
  Figures out{r.audio_seconds, r.wall_seconds, cpu_seconds(GetCurrentProcess()) - host_before,
              cpu_seconds(worker) - worker_before};
  CloseHandle(worker);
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
