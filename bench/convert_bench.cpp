// The buffer switch's conversion cost per frame and channel for each sample
// type, against a plain copy of the same source bytes; prints the figures.
// The copy is timed between the conversions, slice by slice, and each ratio is
// the median of its slices' ratios to the copy next to them, so a machine
// whose speed drifts (other work, clock changes) moves both alike. The 64-bit
// program runs the 32-bit one beside it (the 32-bit worker's conversion) after
// its own run and prints both sets of figures side by side, each as ratios to
// the copy of its own run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asioserv/sample_convert.h"
#include "drivers/asio/sample_types.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A typical buffer: 512 frames of interleaved stereo, converted per channel.
constexpr size_t frames = 512, channels = 2;
// Buffers per timed slice, and slices of each kind.
constexpr size_t buffers = 100, slices = 400;

volatile uint8_t sink;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Type {
  long code;
  const char* name;
};

struct Figures {
  double copy_ns = 0;
  size_t slices = 0;
  std::vector<double> ns, ratio;
};

Figures measure(const Type* types, size_t n) {
  std::vector<double> src(frames * channels);
  for (size_t i = 0; i < src.size(); ++i) src[i] = 0.9 * std::sin(0.01 * static_cast<double>(i));
  std::vector<uint8_t> dest(frames * 8);

  // Seconds of one slice: the plain copy (code -1) or a conversion.
  auto slice = [&](long code) {
    auto start = Clock::now();
    for (size_t r = 0; r < buffers; ++r)
      for (size_t c = 0; c < channels; ++c) {
        if (code < 0)
          std::memcpy(dest.data(), src.data() + c * frames / 2, frames * sizeof(double));
        else
          asioserv::convert_samples(src.data() + c, channels, frames, 0.8, code, dest.data());
        sink = dest[r % dest.size()];
      }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  std::vector<std::vector<double>> ns(n), ratio(n);
  std::vector<double> copy_ns;
  const double per_sample = 1e9 / (buffers * frames * channels);
  for (size_t s = 0; s < slices; ++s)
    for (size_t t = 0; t < n; ++t) {
      // A copy right before each conversion: the pair sees the same machine.
      double copy = slice(-1);
      double convert = slice(types[t].code);
      copy_ns.push_back(copy * per_sample);
      ns[t].push_back(convert * per_sample);
      ratio[t].push_back(convert / copy);
    }
  Figures f{median(copy_ns), copy_ns.size(), {}, {}};
  for (size_t t = 0; t < n; ++t) {
    f.ns.push_back(median(ns[t]));
    f.ratio.push_back(median(ratio[t]));
  }
  return f;
}

#ifdef _WIN32
// The figures of the 32-bit build, run beside this program with --figures;
// nothing when it is not there or fails.
bool run_x86(size_t n, Figures& f) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring exe(path, length);
  exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"convert_bench32.exe";
  if (exe == std::wstring(path, length) || GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + exe + L"\" --figures";
  BOOL started =
      CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(write);
  std::string text;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(read);
  // One line of copy ns and slices, then ns and ratio of each type.
  const char* at = text.c_str();
  char* end = nullptr;
  f.copy_ns = std::strtod(at, &end);
  f.slices = static_cast<size_t>(std::strtoull(end, &end, 10));
  for (size_t t = 0; t < n; ++t) {
    f.ns.push_back(std::strtod(end, &end));
    f.ratio.push_back(std::strtod(end, &end));
  }
  return started && f.slices > 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Every PCM type, the little-endian ones first.
  std::vector<Type> types;
  for (bool big_endian : {false, true})
    for (const asio::SampleTypeInfo& t : asio::kSampleTypes)
      if (!t.dsd && t.big_endian == big_endian) types.push_back({t.code, t.name});
  const size_t n = types.size();
  Figures own = measure(types.data(), n);
  if (argc > 1 && std::string(argv[1]) == "--figures") {
    std::printf("%.6f %zu\n", own.copy_ns, own.slices);
    for (size_t t = 0; t < n; ++t) std::printf("%.6f %.6f\n", own.ns[t], own.ratio[t]);
    return 0;
  }
  const char* bits = sizeof(void*) == 8 ? "64-bit" : "32-bit";
  Figures x86;
  bool both = false;
#ifdef _WIN32
  if (sizeof(void*) == 8) {
    both = run_x86(n, x86);
    if (!both) std::printf("(convert_bench32.exe gave no figures: the 64-bit ones only)\n");
  }
#endif
  std::printf("plain copy of 8 bytes a sample, ns per frame and channel (median of %zu slices): %.3f %s", own.slices,
              own.copy_ns, bits);
  if (both) std::printf(", %.3f 32-bit", x86.copy_ns);
  std::printf("\n");
  if (both) {
    std::printf("%-12s %12s %8s %12s %8s\n", "type", "64 ns/fr/ch", "ratio", "32 ns/fr/ch", "ratio");
    for (size_t t = 0; t < n; ++t)
      std::printf("%-12s %12.3f %8.2f %12.3f %8.2f\n", types[t].name, own.ns[t], own.ratio[t], x86.ns[t], x86.ratio[t]);
  } else {
    std::printf("%-12s %12s %8s\n", "type", "ns/frame/ch", "ratio");
    for (size_t t = 0; t < n; ++t) std::printf("%-12s %12.3f %8.2f\n", types[t].name, own.ns[t], own.ratio[t]);
  }
  return 0;
}
