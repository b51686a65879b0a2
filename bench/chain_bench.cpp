// What playing through Lowpath costs beside a player that loads the driver
// itself: twhost.exe plays through lowpath.dll and its worker, and
// inproc_player.exe, which shares nothing with them but the virtual driver,
// plays the same file into the same profile. Every figure is a ratio to the
// in-process player's in the same run, the rounds of both interleaved, the
// median of the rounds printed with their range. Passes or fails nothing.
//   chain_bench [--rounds N] [--only cpu,speed,start] [--load [ROUNDS]] [--chain DIR] [--compare DIR]
// --chain: the folder of twhost.exe, lowpath.dll and the workers to measure
// (another build's), the rest from this one's; --compare: one more such
// folder, measured in the same rounds. --load: the load test only.
//
// The driver sets a named event at the first sample that is not silent, so
// the time to first sound and the CPU window are the same for both players:
// CPU is counted over a window of steady playing, per thread of the Unix
// processes, the Wine server's included.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/chain_support.h"
#include "component_loader.h"
#include "config_file.h"
#include "corekit/audio_chunk.h"
#include "corekit/win/handle.h"
#include "drivers/virtual/capture_file.h"
#include "host_core.h"
#include "player.h"
#include "stored_mapping.h"
#include "tunewright/guids.h"
#include "worker_child.h"

namespace {

// Given to the registration tool and the in-process player as text and, through bench_driver, to
// the mapping as a Guid, so all three must mean the same driver. The load test builds ids of its
// own, one per player.
const char* kClsid = "{6C1F0D10-0001-4E2E-9A3B-0000000000BE}";
const char* kProfile = "bench Chain";
const char* kMapping = "bench mapping";
// The driver clock of the speed table, as a multiple of real time; the CPU and start-up plays
// register the profile with 1 instead.
constexpr unsigned kFastClock = 1000;

// Read when a command line is built or a Chain is constructed, so it has to be set before either.
// File names are appended to it directly: it must end in a separator.
std::wstring g_chain_dir;  // twhost.exe, lowpath.dll and the workers of the chain measured now
// The chains measured, each beside the same in-process plays, and their names.
std::vector<std::wstring> g_chains;
// Same length and order as g_chains: one index serves both.
std::vector<std::string> g_chain_names;
std::wstring g_bin_dir;  // everything else
// Handed to the driver as the profile's SoundEvent value; the process id in it keeps two benchmark
// runs from signalling each other.
std::wstring g_sound_name;
// A manual-reset event: once set it stays set, so whoever waits for a first sound must reset it
// before starting the play.
corekit::win::unique_handle g_sound;

// Seconds on the performance counter, which all processes of the machine share. run_player depends
// on that when it subtracts a counter value that the in-process player printed. The frequency is
// fixed while the system runs, so one query is enough.
double now_seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

// Escapes nothing: the text must hold no quotation mark and must not end in a backslash, which
// would swallow the closing quote in the usual argument parsing.
std::wstring quoted(const std::wstring& s) {
  return L"\"" + s + L"\"";
}

// False both when the tool is still running after 30 s and when it ends with a nonzero code.
bool register_tool(const std::string& args) {
  chain::Launched tool(quoted(g_bin_dir + L"vasio_register.exe") + L" " + twhost::wide(args));
  return tool.wait(30000) && tool.exit_code() == 0;
}

// The profile registered while it lives, in one registry view.
class Registered {
 public:
  // Each value becomes one quoted argument, as in: add "bench Chain" {clsid} --view 64
  // "Channels=2" "ClockSpeed=1".
  Registered(const std::string& name, const std::string& clsid, const char* view,
             const std::vector<std::string>& values)
      : name_(name) {
    // A run that was cut short may have left the profile behind. The result is ignored, since
    // usually there is nothing to remove.
    register_tool("remove \"" + name + "\"");
    std::string args = "add \"" + name + "\" " + clsid + " --view " + view;
    for (const std::string& v : values) args += " \"" + v + "\"";
    if (!register_tool(args)) throw std::runtime_error("vasio_register.exe could not add " + name);
  }
  // Removes by name alone, whatever the view. Two objects of one name must therefore not overlap:
  // the first to go would take the other's registration with it.
  ~Registered() { register_tool("remove \"" + name_ + "\""); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  std::string name_;
};

struct Format {
  const char* name;
  // The mask has one bit per channel, and their number must equal channels: 0x63F has bits 0 to 5,
  // 9 and 10 set, which makes 8.
  uint32_t rate, channels, mask;
};

// How Lowpath is measured: the worker of a registry view, through shared
// memory or the pipe alone.
struct Path {
  const char* name;
  const char* view;
  // Carried out by run_player, which sets LOWPATH_PIPE_STREAM for the launch of the player.
  bool pipe;
};
const Path kShared64{"ASIOserv64", "64", false};
const Path kPipe{"pipe fallback", "64", true};
// cpu_table recognises this path by its address, so rows must point at this object and not at a
// copy.
const Path kShared32{"ASIOserv", "32", false};

// The numbers of the set bits, ascending: 0x3 gives {0, 1}, 0x63F gives {0, 1, 2, 3, 4, 5, 9, 10}.
// The position in the result is the driver channel, which is what keeps the stream's channels in
// order.
std::vector<uint32_t> speakers_of(uint32_t mask) {
  std::vector<uint32_t> map;
  for (uint32_t bit = 0; bit < 32; ++bit)
    if (mask >> bit & 1) map.push_back(bit);
  return map;
}

Guid bench_driver() {
  Guid driver{};
  twhost::parse_guid(kClsid, driver);
  return driver;
}

// A configuration file with one mapping onto the bench profile: every channel
// of the stream on its own driver channel, in order.
std::wstring write_mapping_config(uint32_t mask) {
  Guid device{0xbe4c0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // One path for all calls: a play must be done with the file before the next one writes it.
  // Deleting it is left to the caller.
  std::wstring path = g_bin_dir + L"chain_bench.cfg";
  twhost::write_config_file(path,
                            e2e::mapping_configuration(bench_driver(), kProfile, kMapping, device, speakers_of(mask)));
  return path;
}

std::vector<std::string> profile_values(const Format& f, unsigned clock) {
  return {"Channels=" + std::to_string(f.channels), "ClockSpeed=" + std::to_string(clock),
          "SoundEvent=" + twhost::utf8(g_sound_name)};
}

// One play, by either player.
struct Play {
  // Stays NAN when the player ended, or 60 s passed, without a sound; figures computed from it are
  // then NAN too instead of a plausible zero.
  double launch_to_sound = NAN;
  double opened_to_sound = NAN;  // the in-process player's open
  // All in seconds, and filled only for a play with a window. Without one, window stays 0 and
  // cpu_ms has no meaning.
  double host_cpu = 0, worker_cpu = 0, server_cpu = 0, window = 0;
  // The sum of the processes' own peaks, which need not have fallen at the same moment.
  double peak_mib = 0;
  double host_peak_mib = 0;  // the player's own; the rest are its workers'
  size_t workers = 0;        // workers alive in the window
  double wakeups = 0;        // per second of the window, the Wine server's included
  // Seconds of audio played and seconds it took, as the player itself reports them.
  double audio = 0, wall = 0;
  uint64_t underruns = 0;
  // Milliseconds of CPU per second of the window. With 0.08 s in the host, 0.04 s in the worker
  // and 0.04 s in the server over 8 s, this is 1000 * 0.16 / 8 = 20.
  double cpu_ms() const { return 1000 * (host_cpu + worker_cpu + server_cpu) / window; }
  double speed() const { return audio / wall; }
};

// The most the worker's underrun lines counted ("N in all").
uint64_t worker_underruns(const std::string& err) {
  // The number in brackets is a running total, so the largest one is the count; adding them up
  // would count early underruns again and again.
  uint64_t most = 0;
  for (size_t at = err.find("underrun: "); at != std::string::npos; at = err.find("underrun: ", at + 1)) {
    // In "underrun: 3 buffers (7 in all)" this finds the end of the total, the next line finds its
    // bracket, and the number parsed between them is 7. A bracket that lies before the current
    // match belongs to earlier text and is refused.
    size_t all = err.find(" in all)", at);
    size_t open = err.rfind('(', all);
    if (all != std::string::npos && open != std::string::npos && open > at)
      most = std::max<uint64_t>(most, std::strtoull(err.c_str() + open + 1, nullptr, 10));
  }
  return most;
}

// The Unix processes of one player while it plays: the player and its workers.
struct Watched {
  // The player comes first and its workers after it; run_player tells host from worker by that
  // position.
  std::vector<std::string> stats;
  std::string server = bench::wine_server_stat();
  // One map per process in the order of stats, the Wine server's appended last. Two looks are
  // compared index by index, so both must come from the same Watched.
  std::vector<std::map<std::string, uint64_t>> runtimes() const {
    std::vector<std::map<std::string, uint64_t>> out;
    for (const std::string& s : stats) out.push_back(bench::thread_runtimes(s));
    out.push_back(bench::thread_runtimes(server));
    return out;
  }
  std::vector<std::map<std::string, uint64_t>> wakeups() const {
    std::vector<std::map<std::string, uint64_t>> out;
    for (const std::string& s : stats) out.push_back(bench::thread_wakeups(s));
    out.push_back(bench::thread_wakeups(server));
    return out;
  }
};

// The wake-ups of the threads seen at both looks (a thread that came and went
// between them is missed; there are none while a player plays steadily).
uint64_t wakeups_between(const std::vector<std::map<std::string, uint64_t>>& before,
                         const std::vector<std::map<std::string, uint64_t>>& after) {
  // A thread going from 100 to 160 adds 60; one absent from the first look adds nothing. The test
  // for an increase also keeps the unsigned subtraction from wrapping round.
  uint64_t n = 0;
  for (size_t k = 0; k < before.size() && k < after.size(); ++k)
    for (const auto& [tid, now] : after[k]) {
      auto was = before[k].find(tid);
      if (was != before[k].end() && now > was->second) n += now - was->second;
    }
  return n;
}

// Takes the list of processes once. A worker that starts later is not in it, so the call belongs
// after the first sound, when the play has settled.
Watched watch(const chain::Launched& child, bool with_workers) {
  Watched w;
  w.stats.push_back(bench::unix_stat_of(child.process()));
  if (with_workers)
    for (DWORD pid : e2e::workers_of(child.pid())) {
      // A worker may have ended since it was listed; it is then left out. The handle is needed
      // only to find the Unix process, which is read by its stat entry from then on.
      corekit::win::unique_handle worker(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      if (worker) w.stats.push_back(bench::unix_stat_of(worker.get()));
    }
  return w;
}

// Runs one player to its end; with a window, its CPU is counted over that
// many seconds of playing, from `settle` seconds after its first sound.
Play run_player(const std::wstring& line, bool lowpath, bool pipe, double settle, double window) {
  // The event still stands from the play before; without the reset this one would seem to sound at
  // once.
  ResetEvent(g_sound.get());
  // A child copies its parent's environment when it is created, so the variable is needed just
  // around the launch. It is cleared on both ways out, or later plays meant for shared memory
  // would inherit it.
  if (pipe) SetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", L"1");
  // Taken before the process is created, so that creating it counts towards the time to first
  // sound.
  const double launched = now_seconds();
  std::optional<chain::Launched> child;
  try {
    child.emplace(line);
  } catch (...) {
    SetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", nullptr);
    throw;
  }
  SetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", nullptr);
  Play p;
  // The sound stands first because the wait reports the lowest signalled index: a player that has
  // both sounded and ended still counts as having sounded.
  HANDLE waits[] = {g_sound.get(), child->process()};
  if (WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0) p.launch_to_sound = now_seconds() - launched;
  // NAN without a sound, and opened_to_sound then becomes NAN through it.
  const double sound = launched + p.launch_to_sound;
  if (window > 0 && !std::isnan(p.launch_to_sound)) {
    Sleep(static_cast<DWORD>(1000 * settle));
    Watched w = watch(*child, lowpath);
    // The wake-up looks enclose the CPU looks, so reading the wake-ups is kept out of the CPU
    // window.
    auto woken = w.wakeups();
    auto before = w.runtimes();
    const double start = now_seconds();
    Sleep(static_cast<DWORD>(1000 * window));
    auto after = w.runtimes();
    // Sleep may last longer than asked, so the rates are divided by the time measured, not by the
    // time requested.
    p.window = now_seconds() - start;
    p.wakeups = static_cast<double>(wakeups_between(woken, w.wakeups())) / p.window;
    // All watched processes but the player; 0 for an in-process play.
    p.workers = w.stats.size() - 1;
    // Runs over the processes alone. The maps hold one entry more, the Wine server's, which is
    // taken from their back afterwards.
    for (size_t k = 0; k < w.stats.size(); ++k) {
      double cpu = bench::runtime_between(before[k], after[k]);
      (k == 0 ? p.host_cpu : p.worker_cpu) += cpu;
      const double peak = bench::peak_resident_mib(w.stats[k]);
      p.peak_mib += peak;
      if (k == 0) p.host_peak_mib = peak;
    }
    p.server_cpu = bench::runtime_between(before.back(), after.back());
  }
  // The window covers part of the play; the summary parsed below is complete only once the player
  // has ended.
  if (!child->wait(300000)) throw std::runtime_error("a player did not end: " + twhost::utf8(line));
  std::string out = child->out(), err = child->err();
  if (child->exit_code() != 0) throw std::runtime_error("a player failed: " + twhost::utf8(line) + "\n" + out + err);
  if (lowpath) {
    unsigned long long frames = 0;
    // Expects a line such as "played 5292000 frames (120.0 s) in 0.8 s", which gives 120 s of
    // audio in 0.8 s, a speed of 150. Fewer than three numbers read is a failure, since the ratios
    // would rest on zeros.
    size_t at = out.find("played ");
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "played %llu frames (%lf s) in %lf s", &frames, &p.audio, &p.wall) != 3)
      throw std::runtime_error("twhost gave no summary: " + out);
    p.underruns = worker_underruns(err);
  } else {
    // The player's counter value at its open and the counter's frequency, both in ticks.
    long long opened = 0, frequency = 1;
    unsigned long long underruns = 0;
    // Parsed from the very start of the output, so the player must print nothing before its
    // figures.
    if (std::sscanf(out.c_str(), "audio %lf wall %lf opened %lld frequency %lld underruns %llu", &p.audio, &p.wall,
                    &opened, &frequency, &underruns) != 5)
      throw std::runtime_error("inproc_player gave no figures: " + out + err);
    p.underruns = underruns;
    // Both times lie on the shared performance counter. With the sound at 1000.25 s and an open at
    // 10002000000 ticks of a 10 MHz counter, or 1000.20 s, the result is 0.05 s.
    p.opened_to_sound = sound - static_cast<double>(opened) / static_cast<double>(frequency);
  }
  return p;
}

// Uses the chain selected in g_chain_dir at this moment; a caller that loops over chains must
// switch it first.
std::wstring twhost_line(const std::wstring& file, const std::wstring& config, const std::string& device,
                         double buffer) {
  return quoted(g_chain_dir + L"twhost.exe") + L" --config " + quoted(config) + L" play " + quoted(file) +
         L" --device " + quoted(twhost::wide(device)) + L" --buffer " + std::to_wstring(buffer) + L" --quiet";
}

std::wstring inproc_line(const std::string& clsid, const std::wstring& file, double buffer,
                         const wchar_t* player = L"inproc_player.exe") {
  // Taken from this build's folder whichever chain is being measured, so all chains are held
  // against the same player.
  return quoted(g_bin_dir + player) + L" " + twhost::wide(clsid) + L" " + quoted(file) + L" --buffer " +
         std::to_wstring(buffer);
}

// A file of a format, written once.
class TestFile {
 public:
  // The file must outlive the players that read it. The tables keep one object for all plays of a
  // format in a round, so both sides read identical data.
  TestFile(const Format& f, double seconds, const std::wstring& name) : path_(g_bin_dir + name) {
    chain::write_test_file(path_, f.rate, f.channels, f.mask, seconds);
  }
  ~TestFile() { DeleteFileW(path_.c_str()); }
  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

Play play_inproc(const Format& f, unsigned clock, const std::wstring& file, double buffer, double settle,
                 double window) {
  // A local that outlives the call below: the profile is registered before the player starts and
  // removed after it has ended.
  Registered profile(kProfile, kClsid, "64", profile_values(f, clock));
  return run_player(inproc_line(kClsid, file, buffer), false, false, settle, window);
}

// The 32-bit driver in a 32-bit player: what any 32-bit host of it costs under
// this system, the yardstick of the 32-bit worker beside the 64-bit one.
Play play_inproc32(const Format& f, double buffer, double settle, double window, const std::wstring& file) {
  // The clock is fixed at real time, as this play serves the CPU table alone.
  Registered profile(kProfile, kClsid, "32", profile_values(f, 1));
  return run_player(inproc_line(kClsid, file, buffer, L"inproc_player32.exe"), false, false, settle, window);
}

Play play_lowpath(const Format& f, unsigned clock, const Path& path, const std::wstring& file, double buffer,
                  double settle, double window) {
  Registered profile(kProfile, kClsid, path.view, profile_values(f, clock));
  std::wstring config = write_mapping_config(f.mask);
  // Kept in a variable, not returned at once, so that the configuration is deleted after the
  // player is done with it.
  Play p = run_player(twhost_line(file, config, kMapping, buffer), true, path.pipe, settle, window);
  DeleteFileW(config.c_str());
  return p;
}

// Takes a copy, because sorting the caller's vector would destroy the round order that ratios
// pairs by. An even count averages the middle two: {4, 1, 2, 3} gives 2.5. Empty input gives NAN.
double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "median (lowest-highest)" of per-round values.
std::string spread(const std::vector<double>& v, const char* format = "%.2f") {
  // {1.2, 1.5, 1.3} prints as "1.30 (1.20-1.50)"; a single round has no range to show. The format
  // must consume exactly one double.
  if (v.empty()) return "-";
  char m[32], lo[32], hi[32];
  std::snprintf(m, sizeof m, format, median(v));
  if (v.size() == 1) return m;
  std::snprintf(lo, sizeof lo, format, *std::min_element(v.begin(), v.end()));
  std::snprintf(hi, sizeof hi, format, *std::max_element(v.begin(), v.end()));
  return std::string(m) + " (" + lo + "-" + hi + ")";
}

template <class T, class F>
std::vector<double> each(const std::vector<T>& items, F f) {
  std::vector<double> out;
  for (const T& item : items) out.push_back(f(item));
  return out;
}

// Divides round by round, so a machine that was slow during one round slows both sides of that
// quotient. {10, 30} over {5, 10} gives {2, 3} with a median of 2.5, where dividing the medians
// would give 2.67. Surplus entries of the longer vector are dropped.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

// The worst round, not the sum over the rounds.
uint64_t most_underruns(const std::vector<Play>& plays) {
  uint64_t most = 0;
  for (const Play& p : plays) most = std::max(most, p.underruns);
  return most;
}

// The tables key their results by the addresses of these formats, so rows and format lists must
// point at these very objects.
const Format k44{"44.1 kHz / 2 ch", 44100, 2, 0x3};
const Format k96{"96 kHz / 2 ch", 96000, 2, 0x3};
const Format k192x8{"192 kHz / 8 ch", 192000, 8, 0x63F};
const Format k48x8{"48 kHz / 8 ch", 48000, 8, 0x63F};
const Format k48x32{"48 kHz / 32 ch", 48000, 32, 0xFFFFFFFF};

struct Row {
  const Format* format;
  const Path* path;
};

// CPU per audio second at real time, and the start-up and memory of the
// same plays.
void cpu_table(int rounds) {
  // Later code picks rows by position: rows[0] for the start-up and memory lines, rows[6] for the
  // 32-bit comparison. A new row belongs at the end, or those two indices must change with it.
  const Row rows[] = {{&k44, &kShared64},    {&k96, &kShared64}, {&k192x8, &kShared64}, {&k48x8, &kShared64},
                      {&k48x32, &kShared64}, {&k44, &kPipe},     {&k44, &kShared32}};
  // Has to contain each format used in rows: the loop below plays a row when its format comes up,
  // and a row without one would stay empty.
  const Format* formats[] = {&k44, &k96, &k192x8, &k48x8, &k48x32};
  // The window closes 9 s after the first sound, 1 s of settling plus 8 s of counting, which an 11
  // s file outlasts; the player is still feeding when the last look is taken.
  constexpr double kSeconds = 11, kSettle = 1, kWindow = 8, kBuffer = 0.5;
  std::map<const Format*, std::vector<Play>> inproc;
  std::vector<Play> inproc32;
  // Keyed by the row's address and the chain's index. Each vector gains one play per round, so
  // index i is round i here and in inproc alike.
  std::map<std::pair<const Row*, size_t>, std::vector<Play>> lowpath;
  for (int r = 0; r < rounds; ++r) {
    for (const Format* f : formats) {
      TestFile file(*f, kSeconds, L"chain_bench.wav");
      // Played next to the Lowpath plays of the same format and round, so both sides meet much the
      // same load on a shared machine.
      inproc[f].push_back(play_inproc(*f, 1, file.path(), kBuffer, kSettle, kWindow));
      if (f == &k44) inproc32.push_back(play_inproc32(*f, kBuffer, kSettle, kWindow, file.path()));
      for (const Row& row : rows)
        for (size_t c = 0; c < g_chains.size() && row.format == f; ++c) {
          g_chain_dir = g_chains[c];
          lowpath[{&row, c}].push_back(play_lowpath(*f, 1, *row.path, file.path(), kBuffer, kSettle, kWindow));
        }
    }
    std::fprintf(stderr, "chain_bench: CPU round %d of %d done\n", r + 1, rounds);
  }
  std::printf(
      "CPU per second of audio at real time, ms (host + worker + Wine server; in-process: player + Wine "
      "server):\n");
  std::printf("  %-16s %-14s %-8s %-26s %-22s %s\n", "format", "path", "chain", "lowpath", "in-process", "ratio");
  for (const Row& row : rows)
    for (size_t c = 0; c < g_chains.size(); ++c) {
      const std::vector<Play>& l = lowpath[{&row, c}];
      const std::vector<Play>& b = inproc[row.format];
      char lowpath_text[64], inproc_text[64];
      // The total and its three parts are medians taken separately and may come from different
      // rounds, so the parts need not add up to the total exactly.
      std::snprintf(lowpath_text, sizeof lowpath_text, "%.1f (%.1f + %.1f + %.1f)",
                    median(each(l, [](const Play& p) { return p.cpu_ms(); })),
                    median(each(l, [](const Play& p) { return 1000 * p.host_cpu / p.window; })),
                    median(each(l, [](const Play& p) { return 1000 * p.worker_cpu / p.window; })),
                    median(each(l, [](const Play& p) { return 1000 * p.server_cpu / p.window; })));
      std::snprintf(inproc_text, sizeof inproc_text, "%.1f (%.1f + %.1f)",
                    median(each(b, [](const Play& p) { return p.cpu_ms(); })),
                    median(each(b, [](const Play& p) { return 1000 * p.host_cpu / p.window; })),
                    median(each(b, [](const Play& p) { return 1000 * p.server_cpu / p.window; })));
      std::string note;
      // Underruns are shown only when there were some: CPU figures of a play that missed buffers
      // do not describe the same work.
      if (uint64_t u = most_underruns(l)) note += "; lowpath underran " + std::to_string(u) + " buffers";
      if (uint64_t u = most_underruns(b)) note += "; in-process underran " + std::to_string(u) + " buffers";
      std::printf("  %-16s %-14s %-8s %-26s %-22s %s%s\n", row.format->name, row.path->name, g_chain_names[c].c_str(),
                  lowpath_text, inproc_text,
                  spread(ratios(each(l, [](const Play& p) { return p.cpu_ms(); }),
                                each(b, [](const Play& p) { return p.cpu_ms(); })))
                      .c_str(),
                  note.c_str());
    }
  std::printf(
      "wake-ups per second while playing (voluntary context switches; host + workers + Wine server, "
      "in-process: player + Wine server):\n");
  for (const Row& row : rows)
    for (size_t c = 0; c < g_chains.size(); ++c) {
      const std::vector<Play>& l = lowpath[{&row, c}];
      // Here the 32-bit worker is set against the 32-bit player, while the CPU table above holds
      // all rows against the 64-bit one.
      const std::vector<Play>& b = row.path == &kShared32 ? inproc32 : inproc[row.format];
      auto wakeups = [](const Play& p) { return p.wakeups; };
      std::vector<double> extra;
      // A difference, not a ratio, again taken within a round before the median; the format prints
      // its sign.
      for (size_t i = 0; i < l.size() && i < b.size(); ++i) extra.push_back(l[i].wakeups - b[i].wakeups);
      std::printf("  %-16s %-14s %-8s %s against %s%s: %s more a second\n", row.format->name, row.path->name,
                  g_chain_names[c].c_str(), spread(each(l, wakeups), "%.0f").c_str(),
                  spread(each(b, wakeups), "%.0f").c_str(), row.path == &kShared32 ? " (32-bit in-process)" : "",
                  spread(extra, "%+.0f").c_str());
    }
  auto cpu = [](const Play& p) { return p.cpu_ms(); };
  for (size_t c = 0; c < g_chains.size(); ++c)
    std::printf("  44.1 kHz / 2 ch, the 32-bit worker against a 32-bit in-process player, %s: %.1f / %.1f, ratio %s\n",
                g_chain_names[c].c_str(), median(each(lowpath[{&rows[6], c}], cpu)), median(each(inproc32, cpu)),
                spread(ratios(each(lowpath[{&rows[6], c}], cpu), each(inproc32, cpu))).c_str());
  for (size_t c = 0; c < g_chains.size(); ++c) {
    const std::vector<Play>& l = lowpath[{&rows[0], c}];
    const std::vector<Play>& b = inproc[&k44];
    auto launch = [](const Play& p) { return 1000 * p.launch_to_sound; };
    std::printf("launch to first sound, 44.1 kHz / 2 ch, ms, %s: twhost play %s, inproc_player %s; ratio %s\n",
                g_chain_names[c].c_str(), spread(each(l, launch), "%.0f").c_str(),
                spread(each(b, launch), "%.0f").c_str(), spread(ratios(each(l, launch), each(b, launch))).c_str());
    auto peak = [](const Play& p) { return p.peak_mib; };
    auto host_peak = [](const Play& p) { return p.host_peak_mib; };
    // What remains of the summed peaks without the player's own, so host and workers add up within
    // a play.
    auto workers_peak = [](const Play& p) { return p.peak_mib - p.host_peak_mib; };
    auto workers = [](const Play& p) { return static_cast<double>(p.workers); };
    std::printf(
        "peak memory, 44.1 kHz / 2 ch, MiB, %s: host + workers %s (host %s, workers %s, workers alive %s), "
        "in-process player %s; ratio %s\n",
        g_chain_names[c].c_str(), spread(each(l, peak), "%.1f").c_str(), spread(each(l, host_peak), "%.1f").c_str(),
        spread(each(l, workers_peak), "%.1f").c_str(), spread(each(l, workers), "%.0f").c_str(),
        spread(each(b, peak), "%.1f").c_str(), spread(ratios(each(l, peak), each(b, peak))).c_str());
  }
}

// Speed with a driver clock too fast to limit it.
void speed_table(int rounds) {
  const Row rows[] = {{&k44, &kShared64}, {&k44, &kPipe}, {&k44, &kShared32}, {&k192x8, &kShared64}};
  const Format* formats[] = {&k44, &k192x8};
  std::map<const Format*, std::vector<Play>> inproc;
  std::map<std::pair<const Row*, size_t>, std::vector<Play>> lowpath;
  for (int r = 0; r < rounds; ++r) {
    for (const Format* f : formats) {
      // The lengths differ because the formats do: 120 s of stereo at 44.1 kHz is about 10.6
      // million samples, 20 s of 8 channels at 192 kHz about 30.7 million.
      TestFile file(*f, f == &k44 ? 120 : 20, L"chain_bench.wav");
      // No settling and no window: this table reads speed() and the underruns, and both come from
      // the player's output, not from watching its processes.
      inproc[f].push_back(play_inproc(*f, kFastClock, file.path(), 2.0, 0, 0));
      for (const Row& row : rows)
        for (size_t c = 0; c < g_chains.size() && row.format == f; ++c) {
          g_chain_dir = g_chains[c];
          lowpath[{&row, c}].push_back(play_lowpath(*f, kFastClock, *row.path, file.path(), 2.0, 0, 0));
        }
    }
    std::fprintf(stderr, "chain_bench: speed round %d of %d done\n", r + 1, rounds);
  }
  std::printf("speed at a %ux driver clock, audio seconds per wall second (most underrun buffers of a round):\n",
              kFastClock);
  for (const Row& row : rows)
    for (size_t c = 0; c < g_chains.size(); ++c) {
      const std::vector<Play>& l = lowpath[{&row, c}];
      const std::vector<Play>& b = inproc[row.format];
      auto speed = [](const Play& p) { return p.speed(); };
      std::printf("  %-16s %-14s %-8s %7.1fx (%llu) / %7.1fx (%llu) = %s\n", row.format->name, row.path->name,
                  g_chain_names[c].c_str(), median(each(l, speed)), static_cast<unsigned long long>(most_underruns(l)),
                  median(each(b, speed)), static_cast<unsigned long long>(most_underruns(b)),
                  spread(ratios(each(l, speed), each(b, speed))).c_str());
    }
}

// lowpath.dll loaded into this process as a player loads it, its devices listed.
struct Chain {
  // Declared before the component, and so destroyed after it: the component is loaded with this
  // host's registry and must be gone first.
  twhost::StandardHost host{false};
  std::optional<twhost::LoadedComponent> component;
  // Made by the component's own factory and usable only while the component is loaded.
  OutputEntry* entry = nullptr;
  twhost::OutputDevice target;

  explicit Chain(uint32_t mask) {
    std::wstring config = write_mapping_config(mask);
    // Two clocks are read at the start: this one can be compared with the creation time of a
    // process, the performance counter below with the other measurements.
    FILETIME began;
    GetSystemTimePreciseAsFileTime(&began);
    const double load = now_seconds();
    component.emplace(g_chain_dir + L"lowpath.dll", host.registry);
    loaded_seconds = now_seconds() - load;
    std::string error;
    // Precedes the listing because the device looked for is the mapping defined in this
    // configuration. The file is deleted before the result is checked, so a failure does not leave
    // it behind.
    bool loaded = twhost::load_component_configuration(component->client(), config, error);
    DeleteFileW(config.c_str());
    if (!loaded) throw std::runtime_error("configuration: " + error);
    ServiceBase* s = nullptr;
    component->factory(tw_guids::output_entry_class)->create(&s);
    entry = static_cast<OutputEntry*>(s);
    const double start = now_seconds();
    target = twhost::find_device(twhost::list_devices(*entry), kMapping);
    listing_seconds = now_seconds() - start;
    listed_seconds = now_seconds() - load;
    // Asked after the listing, when a worker started for it exists; NAN remains if none is found.
    worker_created_seconds = worker_created_since(began);
  }
  // From the start of the component's load: loaded (set_services_ready
  // included), its 64-bit worker created, the devices listed.
  double loaded_seconds = 0, worker_created_seconds = NAN, listed_seconds = 0;
  // The part of listed_seconds spent on finding the device, without loading the component or its
  // configuration.
  double listing_seconds = 0;

 private:
  static double worker_created_since(const FILETIME& began) {
    for (const e2e::WorkerChild& w : e2e::worker_children(GetCurrentProcessId())) {
      if (_wcsicmp(w.executable.c_str(), L"ASIOserv64.exe") != 0) continue;
      corekit::win::unique_handle worker(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, w.pid));
      FILETIME created, unused[3];
      // A worker that cannot be opened or queried is passed over, and the next child is tried.
      if (!worker || !GetProcessTimes(worker.get(), &created, &unused[0], &unused[1], &unused[2])) continue;
      auto ticks = [](const FILETIME& f) {
        // The high half is widened before the shift, which would otherwise lose it. Present file
        // times exceed 2^53, so the double rounds them by a microsecond or two, far below the
        // tenths of a millisecond printed.
        return static_cast<double>(uint64_t{f.dwHighDateTime} << 32 | f.dwLowDateTime);
      };
      // File times count steps of 100 ns: a difference of 2500000 is 0.25 s.
      return (ticks(created) - ticks(began)) / 1e7;
    }
    return NAN;
  }
};

// From instantiate to the driver's first sound, fed as a player feeds it, in
// ms: when the output was there (its driver open), when its stream was
// configured and first written, and the first sound.
struct ToSound {
  // All three count from the same start, just before the output is created, so they are points in
  // time and not durations to be added. configured stays 0 if the sound is noticed before the
  // update that would set it.
  double instantiated = 0, configured = 0, sound = 0;
  double released = 0;  // how long the release took
};

// The workers of this process, by executable.
struct Workers {
  int x64 = 0, x86 = 0;
  std::string text() const { return std::to_string(x64) + "+" + std::to_string(x86); }
};

Workers workers_now() {
  Workers n;
  for (const e2e::WorkerChild& w : e2e::worker_children(GetCurrentProcessId()))
    ++(_wcsicmp(w.executable.c_str(), L"ASIOserv64.exe") == 0 ? n.x64 : n.x86);
  return n;
}

// Plays through the loaded component in this process: it alternates update and push_block until
// the driver signals a sound. The profile must be registered with g_sound's name, or the loop runs
// into its 30 s limit.
ToSound instantiate_to_sound(Chain& chain, Workers* playing = nullptr) {
  ResetEvent(g_sound.get());
  corekit::AlignedAudioChunk block;
  block.set_sample_rate(44100);
  block.set_channels(2, 0x3);
  // Counted in samples: 4096 frames of 2 channels.
  block.set_capacity(2 * 4096);
  // A constant that is not silence, so the first sample of the block to reach the driver sets the
  // event.
  for (size_t i = 0; i < block.capacity(); ++i) block.data_mutable()[i] = 0.25;
  block.set_frames(4096);
  ToSound t;
  const double start = now_seconds();
  std::optional<twhost::OutputRef> output;
  // The half second of buffer is 22050 frames, room for five whole blocks of about 93 ms.
  output.emplace(*chain.entry, chain.target.id, 0.5);
  t.instantiated = 1000 * (now_seconds() - start);
  bool pushed = false;
  // A wait of zero merely looks at the event, since the output has to be updated between looks.
  while (WaitForSingleObject(g_sound.get(), 0) != WAIT_OBJECT_0) {
    if (now_seconds() - start > 30) throw std::runtime_error("no sound within 30 s of instantiate");
    const size_t room = (*output)->update();
    // The update after the first block configures the stream and writes it.
    if (pushed && t.configured == 0) t.configured = 1000 * (now_seconds() - start);
    if (room != 0) {
      (*output)->push_block(block);
      pushed = true;
    } else {
      // Gives up the processor when there is no room. The time to first sound is thus known to
      // about one pass of this loop.
      Sleep(1);
    }
  }
  t.sound = 1000 * (now_seconds() - start);
  // Counted before the release below, while the output still holds its worker.
  if (playing) *playing = workers_now();
  const double release = now_seconds();
  output.reset();
  t.released = 1000 * (now_seconds() - release);
  return t;
}

// The spare worker a listing leaves while no output is open: CPU per second
// of its Unix process and, beside it, of the Wine server (what the server
// spends then less what it spends in a window without a component loaded:
// it serves every process of the prefix); its working set and peak memory.
struct IdleSpare {
  // NAN rather than 0, so that a spare that was not found cannot pass for one that costs nothing.
  double worker_ms = NAN, server_ms = NAN, resident_mib = NAN, peak_mib = NAN;
};

IdleSpare idle_spare(double seconds) {
  const std::string server = bench::wine_server_stat();
  // Sleeps through the period itself and returns the server's CPU in ms per second of it.
  auto server_cpu_ms = [&] {
    auto before = bench::thread_runtimes(server);
    const double start = now_seconds();
    Sleep(static_cast<DWORD>(1000 * seconds));
    return 1000 * bench::runtime_between(before, bench::thread_runtimes(server)) / (now_seconds() - start);
  };
  // Has to run before the component is loaded; it is the share the server spends on everything
  // else, subtracted below.
  const double server_alone = server_cpu_ms();
  Chain chain(k44.mask);
  std::string stat;
  for (const e2e::WorkerChild& w : e2e::worker_children(GetCurrentProcessId())) {
    if (_wcsicmp(w.executable.c_str(), L"ASIOserv64.exe") != 0) continue;
    corekit::win::unique_handle worker(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, w.pid));
    if (worker) stat = bench::unix_stat_of(worker.get());
  }
  IdleSpare idle;
  if (stat.empty()) return idle;
  auto before = bench::thread_runtimes(stat);
  const double start = now_seconds();
  // The sleep inside this call is also the period over which the worker is counted, which is why
  // the worker's first look and its start time are taken before it. The component stays loaded
  // until the function returns.
  idle.server_ms = server_cpu_ms() - server_alone;
  idle.worker_ms = 1000 * bench::runtime_between(before, bench::thread_runtimes(stat)) / (now_seconds() - start);
  idle.resident_mib = bench::resident_mib(stat);
  idle.peak_mib = bench::peak_resident_mib(stat);
  return idle;
}

void start_table(int rounds) {
  const size_t n = g_chains.size();
  constexpr double kIdleSeconds = 5;
  std::vector<Play> inproc;
  // The same play in three situations: right after the listing, right after the first output was
  // released, and a second after the second one was.
  std::vector<std::vector<ToSound>> first(n), next(n), later(n);
  std::vector<std::vector<double>> listing(n);
  // Where a launch's time goes: the component loaded, its worker created, the devices listed, from the load.
  std::vector<std::vector<double>> loaded(n), created(n), listed(n);
  std::vector<std::vector<IdleSpare>> idle(n);
  // The workers after the listing, while the first output plays, right after
  // it was released, and right after the component was unloaded.
  std::vector<std::vector<Workers>> counts(n, std::vector<Workers>(4));
  TestFile file(k44, 2, L"chain_bench.wav");
  for (int r = 0; r < rounds; ++r) {
    // Its CPU and memory over a second of playing, for the idle spare's ratios.
    inproc.push_back(play_inproc(k44, 1, file.path(), 0.5, 0.2, 1));
    Registered profile(kProfile, kClsid, "64", profile_values(k44, 1));
    for (size_t c = 0; c < n; ++c) {
      g_chain_dir = g_chains[c];
      {
        // The block ends the component's life, so that the count after it shows what an unload
        // leaves, and idle_spare starts without a component loaded.
        Chain chain(k44.mask);
        listing[c].push_back(1000 * chain.listing_seconds);
        loaded[c].push_back(1000 * chain.loaded_seconds);
        created[c].push_back(1000 * chain.worker_created_seconds);
        listed[c].push_back(1000 * chain.listed_seconds);
        // The first round alone supplies the worker counts; later rounds add timings.
        if (r == 0) counts[c][0] = workers_now();
        first[c].push_back(instantiate_to_sound(chain, r == 0 ? &counts[c][1] : nullptr));
        if (r == 0) counts[c][2] = workers_now();
        // Follows the release directly; the second of sleep after it separates this case from the
        // next.
        next[c].push_back(instantiate_to_sound(chain));
        Sleep(1000);
        later[c].push_back(instantiate_to_sound(chain));
      }
      if (r == 0) counts[c][3] = workers_now();
      // Loads a component of its own, and so needs the profile that is still registered here.
      idle[c].push_back(idle_spare(kIdleSeconds));
    }
  }
  // The base of the ratios below: it starts at the player's open, not its launch, to match plays
  // that start at instantiate. One value per round, in round order.
  const std::vector<double> opened = each(inproc, [](const Play& p) { return 1000 * p.opened_to_sound; });
  std::printf("to first sound, 44.1 kHz / 2 ch, ms; in-process: open to first sound %s\n",
              spread(opened, "%.1f").c_str());
  auto steps = [](const std::vector<ToSound>& v) {
    return "output there " + spread(each(v, [](const ToSound& t) { return t.instantiated; }), "%.1f") +
           ", stream configured " + spread(each(v, [](const ToSound& t) { return t.configured; }), "%.1f") +
           "; then released in " + spread(each(v, [](const ToSound& t) { return t.released; }), "%.1f");
  };
  auto sound = [](const ToSound& t) { return t.sound; };
  for (size_t c = 0; c < n; ++c) {
    const char* chain = g_chain_names[c].c_str();
    std::printf("  %s: listing the devices before: %s\n", chain, spread(listing[c], "%.1f").c_str());
    std::printf("  %s: from the component's load: loaded %s, its worker created %s, the devices listed %s\n", chain,
                spread(loaded[c], "%.1f").c_str(), spread(created[c], "%.1f").c_str(),
                spread(listed[c], "%.1f").c_str());
    std::printf(
        "  %s: workers (64-bit + 32-bit) after the listing %s, while the first output plays %s, right after it was "
        "released %s, right after the unload %s\n",
        chain, counts[c][0].text().c_str(), counts[c][1].text().c_str(), counts[c][2].text().c_str(),
        counts[c][3].text().c_str());
    const std::pair<const char*, const std::vector<ToSound>*> cases[] = {{"right after the listing:     ", &first[c]},
                                                                         {"right after an output closed:", &next[c]},
                                                                         {"1 s after an output closed:  ", &later[c]}};
    for (const auto& [when, plays] : cases)
      std::printf("  %s: instantiate %s %s, ratio %s (%s)\n", chain, when, spread(each(*plays, sound), "%.1f").c_str(),
                  spread(ratios(each(*plays, sound), opened)).c_str(), steps(*plays).c_str());
    const std::vector<IdleSpare>& s = idle[c];
    // CPU of the idle worker in ms per second, the same unit as cpu_ms, so the two can be divided.
    auto worker_ms = each(s, [](const IdleSpare& i) { return i.worker_ms; });
    auto resident = each(s, [](const IdleSpare& i) { return i.resident_mib; });
    auto peak = each(s, [](const IdleSpare& i) { return i.peak_mib; });
    std::printf(
        "  %s: idle spare after a listing, no output open, over %.0f s: CPU %s ms/s (ratio to the in-process "
        "player's while playing %s), Wine server %s ms/s beyond its own idle; working set %s MiB, peak %s MiB "
        "(ratio to the in-process player's peak %s)\n",
        chain, kIdleSeconds, spread(worker_ms, "%.3f").c_str(),
        spread(ratios(worker_ms, each(inproc, [](const Play& p) { return p.cpu_ms(); })), "%.4f").c_str(),
        spread(each(s, [](const IdleSpare& i) { return i.server_ms; }), "%.3f").c_str(),
        spread(resident, "%.1f").c_str(), spread(peak, "%.1f").c_str(),
        spread(ratios(peak, each(inproc, [](const Play& p) { return p.peak_mib; }))).c_str());
  }
}

// ---- the load test

// Gaps in a capture whose channel 0 counts frames: runs of anything but the
// next number between the first frame heard and the last.
struct Gaps {
  // gaps counts runs of silence; the others count frames. A jump from one number to another
  // without silence between them raises lost or repeated but not gaps.
  uint64_t gaps = 0, lost = 0, repeated = 0, longest = 0;
};

Gaps capture_gaps(const std::wstring& folder) {
  Gaps g;
  WIN32_FIND_DATAW d;
  // Takes the first capture found, so the folder must hold just the one to be examined; load_test
  // empties it before a run.
  HANDLE find = FindFirstFileW((folder + L"\\capture-*.wav").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) throw std::runtime_error("no capture in " + twhost::utf8(folder));
  std::wstring name = d.cFileName;
  FindClose(find);
  vasio::Capture capture = vasio::read_capture(folder + L"\\" + name);
  std::vector<int64_t> count = vasio::channel_integers(capture, 0);
  int64_t last = 0;
  uint64_t silent = 0;
  for (int64_t v : count) {
    int64_t frame = v >> 8;  // 24 bits of a 32-bit container
    // Zero is silence. Before the first frame it is ignored, and at the end it is never added to
    // g, as that happens when a later frame is met.
    if (frame == 0) {
      if (last) ++silent;
      continue;
    }
    // The sequence 5, 0, 0, 6 is one gap of 2 with nothing lost.
    if (last && silent) {
      ++g.gaps;
      g.longest = std::max(g.longest, silent);
    }
    // 5 followed by 8 has lost 6 and 7, so 8 - 5 - 1 = 2.
    if (last && frame > last + 1) g.lost += static_cast<uint64_t>(frame - last - 1);
    // 6 followed by 5 plays 5 and 6 again, so 6 - 5 + 1 = 2. Counting then goes on from the lower
    // number, and the frames after it are in sequence.
    if (last && frame <= last) g.repeated += static_cast<uint64_t>(last - frame + 1);
    last = frame;
    silent = 0;
  }
  return g;
}

void remove_captures(const std::wstring& folder) {
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW((folder + L"\\capture-*.wav").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return;
  do DeleteFileW((folder + L"\\" + d.cFileName).c_str());
  while (FindNextFileW(find, &d));
  FindClose(find);
}

// Processes that keep the machine busy while they live.
class Load {
 public:
  // Starts this same program with --busy or --hog. Neither ends by itself, so the load lasts until
  // the Launched objects are destroyed.
  Load(unsigned busy, unsigned hog_mib) {
    for (unsigned i = 0; i < busy; ++i) add(L"--busy");
    if (hog_mib) add(L"--hog " + std::to_wstring(hog_mib));
  }

 private:
  void add(const std::wstring& what) {
    processes_.push_back(std::make_unique<chain::Launched>(quoted(g_bin_dir + L"chain_bench.exe") + L" " + what));
  }
  std::vector<std::unique_ptr<chain::Launched>> processes_;
};

struct LoadCase {
  const char* name;
  // In halves so that a whole number can express one process per two cores: on 8 cores, 2 starts 8
  // processes and 4 starts 16.
  unsigned busy_per_core_x2, hog_mib;  // busy processes per two cores
};

void load_test(int rounds) {
  constexpr int kPlayers = 6;
  constexpr double kSeconds = 20, kBuffer = 0.1;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const unsigned cores = si.dwNumberOfProcessors;
  const LoadCase loads[] = {{"one busy process per core", 2, 0},
                            {"two busy processes per core", 4, 0},
                            {"one per core and a memory hog", 2, 2048}};
  const Format format{"48 kHz / 2 ch", 48000, 2, 0x3};
  std::wstring file = g_bin_dir + L"chain_bench_load.wav";
  // The last argument asks for the counting signal that capture_gaps reads. 20 s at 48 kHz reach
  // 960000, well within 24 bits.
  chain::write_test_file(file, format.rate, format.channels, format.mask, kSeconds, true);
  std::vector<std::unique_ptr<Registered>> profiles;
  std::vector<std::string> clsids, names;
  std::vector<std::wstring> folders;
  // Each player has a driver id, a profile and a capture folder of its own, so a gap can be put
  // down to one player and the captures do not mix.
  for (int k = 0; k < kPlayers; ++k) {
    char clsid[64];
    std::snprintf(clsid, sizeof clsid, "{6C1F0D10-0001-4E2E-9A3B-0000000001%02X}", k);
    clsids.push_back(clsid);
    names.push_back("bench Load " + std::to_string(k + 1));
    folders.push_back(g_bin_dir + L"chain_bench_load" + std::to_wstring(k + 1));
    profiles.push_back(std::make_unique<Registered>(
        names.back(), clsid, "64",
        std::vector<std::string>{"Channels=2", "BufferSize=64", "CaptureFolder=" + twhost::utf8(folders.back())}));
  }
  struct Tally {
    int runs = 0, with_gaps = 0;
    Gaps all;
  };
  // Each chain through shared memory, the first one's pipe fallback too, then the in-process player.
  struct Side {
    std::string name;
    int chain;  // -1: the in-process player
    bool pipe;
  };
  std::vector<Side> sides;
  for (size_t c = 0; c < g_chains.size(); ++c) {
    sides.push_back({"lowpath " + g_chain_names[c], static_cast<int>(c), false});
    if (c == 0) sides.push_back({"pipe " + g_chain_names[c], 0, true});
  }
  sides.push_back({"in-process", -1, false});
  std::map<std::string, std::vector<Tally>> tallies;
  for (int r = 0; r < rounds; ++r) {
    for (const LoadCase& load : loads) {
      // Keeps what earlier rounds tallied: from the second round on the size is already right.
      tallies[load.name].resize(sides.size());
      for (size_t side = 0; side < sides.size(); ++side) {
        const Side& who = sides[side];
        if (who.chain >= 0) g_chain_dir = g_chains[static_cast<size_t>(who.chain)];
        // Must precede the players: a capture left from the side before would be taken for this
        // one's.
        for (const std::wstring& f : folders) remove_captures(f);
        // Started before the pipe variable is set and alive to the end of this pass, so the load
        // covers the players' whole run.
        Load busy(cores * load.busy_per_core_x2 / 2, load.hog_mib);
        Sleep(1000);
        std::vector<std::unique_ptr<chain::Launched>> players;
        std::vector<std::wstring> configs;
        if (who.pipe) SetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", L"1");
        for (int k = 0; k < kPlayers; ++k) {
          // A separate configuration path for each player, as they run at the same time. No
          // mapping is written to it here; the device asked for is the profile's own name.
          configs.push_back(g_bin_dir + L"chain_bench_load" + std::to_wstring(k + 1) + L".cfg");
          players.push_back(std::make_unique<chain::Launched>(who.chain >= 0
                                                                  ? twhost_line(file, configs.back(), names[k], kBuffer)
                                                                  : inproc_line(clsids[k], file, kBuffer)));
        }
        // After the last launch, as the players have their copies by now; the sides that follow
        // must not inherit it.
        SetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", nullptr);
        // All players are launched before the first is waited for, so that they compete with one
        // another, and all have ended before a capture is read.
        for (auto& p : players)
          if (!p->wait(300000)) throw std::runtime_error("a player of the load test did not end");
        for (int k = 0; k < kPlayers; ++k) {
          DeleteFileW(configs[k].c_str());
          if (players[k]->exit_code() != 0)
            throw std::runtime_error("a player of the load test failed: " + players[k]->out() + players[k]->err());
          Gaps g = capture_gaps(folders[k]);
          Tally& t = tallies[load.name][side];
          ++t.runs;
          if (g.gaps) ++t.with_gaps;
          t.all.gaps += g.gaps;
          t.all.lost += g.lost;
          t.all.repeated += g.repeated;
          t.all.longest = std::max(t.all.longest, g.longest);
        }
      }
    }
    std::fprintf(stderr, "chain_bench: load round %d of %d done\n", r + 1, rounds);
  }
  DeleteFileW(file.c_str());
  std::printf(
      "load test: %d players at once, %.0f s of %s each, 64-frame driver buffers, --buffer %.1f; "
      "runs with gaps (gaps, longest in ms, frames lost or repeated):\n",
      kPlayers, kSeconds, format.name, kBuffer);
  for (const LoadCase& load : loads) {
    const std::vector<Tally>& t = tallies[load.name];
    auto text = [&](const Tally& x) {
      char buf[128];
      // The longest gap is converted from frames: 96 frames at 48 kHz are 2.0 ms.
      std::snprintf(buf, sizeof buf, "%d of %d (%llu, %.1f ms, %llu)", x.with_gaps, x.runs,
                    static_cast<unsigned long long>(x.all.gaps), 1000.0 * x.all.longest / format.rate,
                    static_cast<unsigned long long>(x.all.lost + x.all.repeated));
      return std::string(buf);
    };
    std::printf("  %s:\n", load.name);
    for (size_t side = 0; side < sides.size(); ++side)
      std::printf("    %-18s %s\n", sides[side].name.c_str(), text(t[side]).c_str());
  }
  for (const std::wstring& f : folders) {
    // RemoveDirectoryW removes only an empty folder, so the captures go first.
    remove_captures(f);
    RemoveDirectoryW(f.c_str());
  }
}

[[noreturn]] void busy() {
  // Volatile makes each step an access the compiler must keep; a loop without effects could be
  // optimised away.
  volatile uint64_t x = 0;
  for (;;) x = x + 1;
}

[[noreturn]] void hog(size_t mib) {
  std::vector<uint8_t> memory(mib << 20);
  // Writes one byte in every 64 over the whole block, pass after pass: for 2048 MiB that is
  // 33554432 writes a pass. The value changes with the pass, and its wrap after 255 does no harm.
  for (uint8_t n = 0;; ++n)
    for (size_t i = 0; i < memory.size(); i += 64) memory[i] = n;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, load_rounds = 0;
  std::string only = "cpu,speed,start";
  g_bin_dir = g_chain_dir = twhost::executable_directory();
  // Entry 0 exists before the arguments are read, so --chain can replace it and --compare append,
  // in whichever order they are given.
  g_chains.push_back(g_bin_dir);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Handled first, as these make the process one of the load test's helpers: neither call
    // returns.
    if (a == "--busy") busy();
    if (a == "--hog" && i + 1 < argc) hog(std::strtoull(argv[i + 1], nullptr, 10));
    // An option that is last on the line and lacks its value is ignored, here and in the options
    // below.
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    if ((a == "--chain" || a == "--compare") && i + 1 < argc) {
      std::wstring dir = twhost::wide(argv[++i]);
      // The folders are joined to file names directly, and the naming loop below drops exactly one
      // character, so each must end in one separator.
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      if (a == "--chain" && !g_chains.empty())
        g_chains[0] = dir;
      else
        g_chains.push_back(dir);
    }
    // The number is optional: "--load 3" runs 3 rounds, while in "--load --chain X" the next word
    // is no positive number, so one round is run and --chain is still read as an option.
    if (a == "--load") load_rounds = i + 1 < argc && std::atoi(argv[i + 1]) > 0 ? std::atoi(argv[++i]) : 1;
  }
  for (const std::wstring& dir : g_chains) {
    // Example: "C:\src\main\build\win\bin\" loses its separator, then the build part, and its last
    // component gives the name "main".
    std::wstring name = dir.substr(0, dir.size() - 1);
    // A build's bin folder is named by the tree it was built from.
    const std::wstring build = L"\\build\\win\\bin";
    if (name.size() > build.size() && _wcsicmp(name.c_str() + name.size() - build.size(), build.c_str()) == 0)
      name.resize(name.size() - build.size());
    // Without a separator the search gives npos, and adding 1 wraps to 0, so the whole text is the
    // name.
    g_chain_names.push_back(twhost::utf8(name.substr(name.find_last_of(L"\\/") + 1)));
  }
  g_chain_dir = g_chains[0];
  g_sound_name = L"Local\\lowpath_chain_bench_" + std::to_wstring(GetCurrentProcessId());
  // Created before any play and held to the end of the program, so the name exists whenever a
  // driver looks for it.
  g_sound.reset(CreateEventW(nullptr, TRUE, FALSE, g_sound_name.c_str()));
  try {
    std::printf("Lowpath against inproc_player.exe in the same run; median of the rounds (range); chains:");
    for (size_t c = 0; c < g_chains.size(); ++c)
      std::printf(" %s = %s", g_chain_names[c].c_str(), twhost::utf8(g_chains[c]).c_str());
    std::printf("\n");
    // The load test stands alone: with it, --only and --rounds have no effect.
    if (load_rounds) {
      load_test(load_rounds);
      return 0;
    }
    // The machine may be shared: its load beside the figures.
    auto load = [](const char* when) { std::printf("load average %s: %s\n", when, bench::load_average().c_str()); };
    load("at the start");
    // A plain search for the word, so the order and the separators in --only do not matter.
    if (only.find("cpu") != std::string::npos) {
      cpu_table(rounds);
      load("after the CPU table");
    }
    if (only.find("speed") != std::string::npos) {
      speed_table(rounds);
      load("after the speed table");
    }
    if (only.find("start") != std::string::npos) {
      start_table(rounds);
      load("after the start table");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chain_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
