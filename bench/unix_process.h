// The kernel's own accounting of the Unix processes behind this Wine prefix's
// programs: CPU time, and the context switches of each thread.
#pragma once
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corekit/win/handle.h"

namespace bench {

// Under Wine the system's process times leave out threads that are still
// running, so the figures would be near zero. The kernel's own accounting of
// the process is reachable through the drive that maps the Unix root.
inline std::string read_small_file(const std::string& path) {
  corekit::win::unique_file_handle f(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return std::string();
  char buffer[4096];
  DWORD n = 0;
  std::string text;
  while (ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
  return text;
}

constexpr double kTicks = 100.0;  // the kernel's USER_HZ

// utime + stime of a /proc/PID/stat text in seconds, and its start time in
// clock ticks since boot; false if unreadable.
inline bool unix_times(const std::string& stat, double& cpu, unsigned long long& start) {
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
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
  cpu = static_cast<double>(fields[11] + fields[12]) / kTicks;
  start = fields[19];
  return true;
}
// The Unix processes of this Wine prefix: their folder under Z:\proc and
// their command line's first word. Another prefix has its own server and its
// own programs of the same names (other builds on the same machine), so the
// prefix is told by the environment the process was started with.
inline void for_each_prefix_process(const std::function<void(const std::string& dir, const std::string& argv0)>& f) {
  char prefix[1024];
  DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  if (n == 0 || n >= sizeof prefix) return;
  std::string want = std::string("WINEPREFIX=") + prefix;
  while (want.size() > 11 && want.back() == '/') want.pop_back();
  WIN32_FIND_DATAA d;
  HANDLE find = FindFirstFileA("Z:\\proc\\*", &d);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (d.cFileName[0] < '1' || d.cFileName[0] > '9') continue;
    std::string dir = std::string("Z:\\proc\\") + d.cFileName;
    std::string environment = read_small_file(dir + "\\environ");
    bool ours = false;
    for (size_t at = 0; at < environment.size() && !ours; at = environment.find('\0', at) + 1) {
      size_t end = environment.find('\0', at);
      std::string entry = environment.substr(at, end == std::string::npos ? std::string::npos : end - at);
      while (entry.size() > 11 && entry.back() == '/') entry.pop_back();
      ours = entry == want;
      if (end == std::string::npos) break;
    }
    if (!ours) continue;
    std::string cmdline = read_small_file(dir + "\\cmdline");
    f(dir, cmdline.substr(0, cmdline.find('\0')));
  } while (FindNextFileA(find, &d));
  FindClose(find);
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The server every process of this prefix talks to; empty when not under Wine.
inline std::string wine_server_stat() {
  std::string found;
  for_each_prefix_process([&](const std::string& dir, const std::string& argv0) {
    std::string name = argv0.substr(argv0.find_last_of("/\\") + 1);
    if (name.rfind("wineserver", 0) == 0) found = dir + "\\stat";
  });
  return found;
}

// From the system's 1601 to the kernel's 1970.
constexpr double kEpochDifference = 11644473600.0;

inline double filetime_seconds(FILETIME t) {
  return static_cast<double>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
}

// Seconds since 1970 at which the kernel booted, to the hundredth: a Unix
// start time in ticks since boot plus this is on the system's clock.
inline double boot_time() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  double uptime = std::strtod(read_small_file("Z:\\proc\\uptime").c_str(), nullptr);
  return filetime_seconds(now) - kEpochDifference - uptime;
}

// The Unix process behind a Windows process of this prefix: of those running
// its program, the one the kernel started when the system says it created
// it. Empty if none is within a second. (The kernel resolves a path opened
// here in the Wine server, so even this process's own is found this way.)
inline std::string unix_stat_of(HANDLE process) {
  FILETIME created, unused[3];
  wchar_t image[MAX_PATH];
  DWORD length = MAX_PATH;
  if (!GetProcessTimes(process, &created, &unused[0], &unused[1], &unused[2]) ||
      !QueryFullProcessImageNameW(process, 0, image, &length))
    return std::string();
  std::wstring wide_name(image, length);
  wide_name = wide_name.substr(wide_name.find_last_of(L"\\/") + 1);
  std::string name = lower(std::string(wide_name.begin(), wide_name.end()));
  const double expected = filetime_seconds(created) - kEpochDifference - boot_time();
  std::string best;
  double best_distance = 1.0;
  for_each_prefix_process([&](const std::string& dir, const std::string& argv0) {
    std::string candidate = lower(argv0.substr(argv0.find_last_of("/\\") + 1));
    double cpu = 0;
    unsigned long long start = 0;
    if (candidate != name || !unix_times(read_small_file(dir + "\\stat"), cpu, start)) return;
    double distance = std::abs(static_cast<double>(start) / kTicks - expected);
    if (distance <= best_distance) {
      best = dir + "\\stat";
      best_distance = distance;
    }
  });
  return best;
}

// CPU seconds of a process: the kernel's figure where there is one, else the
// system's; a meter with neither reads 0.
struct CpuMeter {
  HANDLE process = nullptr;
  std::string unix_stat;
  double seconds() const {
    double cpu = 0;
    unsigned long long start = 0;
    if (!unix_stat.empty() && unix_times(read_small_file(unix_stat), cpu, start)) return cpu;
    FILETIME created, ended, kernel, user;
    if (!process || !GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
    return filetime_seconds(kernel) + filetime_seconds(user);
  }
};

// The context switches, voluntary and not, of every thread of the Unix process
// of this /proc/PID/stat so far; 0 when unreadable.
inline uint64_t context_switches(const std::string& unix_stat) {
  std::string dir = unix_stat.substr(0, unix_stat.rfind('\\')) + "\\task\\";
  uint64_t sum = 0;
  WIN32_FIND_DATAA d;
  HANDLE find = FindFirstFileA((dir + "*").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (d.cFileName[0] < '1' || d.cFileName[0] > '9') continue;
    std::string status = read_small_file(dir + d.cFileName + "\\status");
    for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      size_t at = status.find(std::string("\n") + field);
      if (at != std::string::npos) sum += std::strtoull(status.c_str() + at + 1 + std::strlen(field), nullptr, 10);
    }
  } while (FindNextFileA(find, &d));
  FindClose(find);
  return sum;
}

// The time on a CPU of each thread of the Unix process of a /proc/PID/stat,
// in nanoseconds, by thread id: finer than the process's ticks.
inline std::map<std::string, uint64_t> thread_runtimes(const std::string& unix_stat) {
  std::map<std::string, uint64_t> out;
  if (unix_stat.empty()) return out;
  std::string dir = unix_stat.substr(0, unix_stat.rfind('\\')) + "\\task\\";
  WIN32_FIND_DATAA d;
  HANDLE find = FindFirstFileA((dir + "*").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    if (d.cFileName[0] < '1' || d.cFileName[0] > '9') continue;
    std::string stat = read_small_file(dir + d.cFileName + "\\schedstat");
    if (!stat.empty()) out[d.cFileName] = std::strtoull(stat.c_str(), nullptr, 10);
  } while (FindNextFileA(find, &d));
  FindClose(find);
  return out;
}

// Seconds on a CPU between two looks at the same process: the threads seen
// both times, and the whole of those that started in between.
inline double runtime_between(const std::map<std::string, uint64_t>& before,
                              const std::map<std::string, uint64_t>& after) {
  uint64_t ns = 0;
  for (const auto& [tid, now] : after) {
    auto was = before.find(tid);
    uint64_t then = was == before.end() ? 0 : was->second;
    if (now > then) ns += now - then;
  }
  return static_cast<double>(ns) / 1e9;
}

// A kB field of the process's status (such as "VmHWM") in MiB; 0 when unreadable.
inline double status_mib(const std::string& unix_stat, const std::string& field) {
  if (unix_stat.empty()) return 0;
  std::string status = read_small_file(unix_stat.substr(0, unix_stat.rfind('\\')) + "\\status");
  size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return 0;
  return static_cast<double>(std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 10)) / 1024;
}

// The most resident memory the process has had.
inline double peak_resident_mib(const std::string& unix_stat) {
  return status_mib(unix_stat, "VmHWM");
}

// Its resident memory now: the working set.
inline double resident_mib(const std::string& unix_stat) {
  return status_mib(unix_stat, "VmRSS");
}

}  // namespace bench
