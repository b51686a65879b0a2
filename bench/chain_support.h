// chain_bench's files and processes: the test files, a program of bin/ run
// with its output caught, and (unix_process.h) the CPU time and memory of the
// Unix processes behind them.
#pragma once
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/unix_process.h"
#include "component_loader.h"
#include "corekit/win/handle.h"
#include "wav_file.h"

namespace chain {

// 24-bit samples of a fixed pattern; with `counting`, channel 0 holds the
// frame's number from 1 on, so a capture shows every gap and every lost or
// repeated frame.
inline void write_test_file(const std::wstring& path, uint32_t rate, uint32_t channels, uint32_t mask, double seconds,
                            bool counting = false) {
  twhost::WavFormat f = twhost::wav_format(rate, channels, 24, mask);
  std::vector<double> samples(static_cast<size_t>(seconds * rate) * channels);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>((i * 7919) % 2001) / 1000.0 - 1.0;
  if (counting)
    for (size_t frame = 0; frame * channels < samples.size(); ++frame)
      samples[frame * channels] = static_cast<double>(frame % 8388607 + 1) / 8388608.0;
  std::vector<uint8_t> bytes = twhost::encode_wav(f, samples);
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file) ok = std::fclose(file) == 0 && ok;
  if (!ok) throw std::runtime_error("the test file could not be written");
}

// A file of the temporary folder that goes when its last handle closes; the
// handle is inheritable, for a child's standard output or error.
inline corekit::win::unique_file_handle temporary_file() {
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"cbo", 0, path))
    throw std::runtime_error("no temporary file");
  corekit::win::unique_file_handle file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                    &inheritable, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file) throw std::runtime_error("no temporary file");
  return file;
}

inline std::string file_text(HANDLE file) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
  return text;
}

// A program started with its standard output and error going to files.
class Launched {
 public:
  explicit Launched(const std::wstring& command_line) : out_(temporary_file()), err_(temporary_file()) {
    std::wstring line = command_line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out_.get();
    si.hStdError = err_.get();
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // Process creation fails now and then with ERROR_INTERNAL_ERROR on a busy
    // machine (seen under Wine); once more, as the component tries.
    for (int retry = 0; !started && GetLastError() == ERROR_INTERNAL_ERROR && retry < 3; ++retry) {
      Sleep(50);
      started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    }
    if (!started)
      throw std::runtime_error("could not start " + twhost::utf8(command_line) + " (error " +
                               std::to_string(GetLastError()) + ")");
    process_.reset(pi.hProcess);
    corekit::win::unique_handle thread(pi.hThread);
    pid_ = pi.dwProcessId;
  }
  ~Launched() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 5000);
    }
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  HANDLE process() const { return process_.get(); }
  DWORD pid() const { return pid_; }
  // Waits for the end; false when it did not end in time.
  bool wait(DWORD timeout_ms) { return WaitForSingleObject(process_.get(), timeout_ms) == WAIT_OBJECT_0; }
  DWORD exit_code() const {
    DWORD code = 1;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  std::string out() const { return file_text(out_.get()); }
  std::string err() const { return file_text(err_.get()); }

 private:
  corekit::win::unique_file_handle out_, err_;
  corekit::win::unique_handle process_;
  DWORD pid_ = 0;
};

}  // namespace chain
