// The end-to-end setting: profiles, folders, processes and captures.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "component_loader.h"
#include "corekit/win/handle.h"

namespace e2e {

namespace {

std::string quote(const std::string& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Before a quote the run of backslashes is doubled and one more escapes the quote itself, so
    // two become five. Before another character the run is literal and stays as it was.
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

// Binary mode keeps the bytes as written, carriage returns included. A file that cannot be opened
// reads as an empty string.
std::string read_file(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The handle must be inheritable for the child to write through it. The sharing flags let the file
// be read while the child still has it open.
HANDLE inheritable_file(const std::wstring& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {
std::string missing_of(std::initializer_list<const wchar_t*> names) {
  std::string missing;
  for (const wchar_t* name : names)
    if (GetFileAttributesW((twhost::executable_directory() + name).c_str()) == INVALID_FILE_ATTRIBUTES)
      missing += (missing.empty() ? "" : ", ") + twhost::utf8(name);
  return missing;
}
}  // namespace

std::string missing_pieces() {
  return missing_of({L"twhost.exe", L"wavtool.exe", L"lowpath.dll", L"ASIOserv64.exe", L"vasio_register.exe",
                     L"lowpath_virtual_asio.dll"});
}

// The 32-bit pieces come on top of the common set, so both lists are checked and joined by a comma
// only when neither is empty.
std::string missing_pieces(const WorkerBitness& bitness) {
  std::string missing = missing_pieces();
  if (!bitness.view || std::string(bitness.view) != "32") return missing;
  std::string more = missing_of({L"ASIOserv.exe", L"lowpath_virtual_asio32.dll"});
  return missing.empty() ? more : more.empty() ? missing : missing + ", " + more;
}

TempFolder::TempFolder(const std::string& stem) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  static unsigned counter = 0;
  // The process id keeps parallel test runs apart, and the counter keeps folders with the same
  // stem apart within one run.
  path_ = twhost::utf8(dir) + "lowpath_e2e_" + stem + "_" + std::to_string(GetCurrentProcessId()) + "_" +
          std::to_string(++counter);
  CreateDirectoryW(twhost::wide(path_).c_str(), nullptr);
}

TempFolder::~TempFolder() {
  if (kept_) return;
  WIN32_FIND_DATAW d;
  std::wstring base = twhost::wide(path_);
  HANDLE h = FindFirstFileW((base + L"\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      // The pattern also finds the entries . and .., which the directory flag leaves out.
      if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((base + L"\\" + d.cFileName).c_str());
    } while (FindNextFileW(h, &d));
    // The search handle is closed before the folder is removed, since an open search can keep the
    // directory in use.
    FindClose(h);
  }
  RemoveDirectoryW(base.c_str());
}

Profile::Profile(const std::string& name, const std::string& clsid, const std::vector<std::string>& values,
                 const char* view)
    : name_(name) {
  std::vector<std::string> args = {"add", name, clsid};
  // The view option goes ahead of the Key=Value pairs.
  if (view) args.insert(args.end(), {"--view", view});
  args.insert(args.end(), values.begin(), values.end());
  Run r = run("vasio_register.exe", args);
  // A failure is recorded without ending the test, as a constructor cannot use the fatal
  // assertions.
  if (r.exit_code != 0) ADD_FAILURE() << "vasio_register add " << name << ": " << r.out << r.err;
}

Profile::~Profile() {
  Run r = run("vasio_register.exe", {"remove", name_});
  if (r.exit_code != 0) ADD_FAILURE() << "vasio_register remove " << name_ << ": " << r.out << r.err;
}

Child::Child(const std::string& executable, const std::vector<std::string>& args) {
  std::wstring dir = twhost::executable_directory();
  command_ = quote(twhost::utf8(dir) + executable);
  for (const std::string& a : args) command_ += " " + quote(a);
  static unsigned counter = 0;
  std::wstring stem = dir + L"e2e_run_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  out_path_ = stem + L".out";
  err_path_ = stem + L".err";
  corekit::win::unique_file_handle out(inheritable_file(out_path_)), err(inheritable_file(err_path_));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it gets a buffer of its own, filled afresh
  // for the second try.
  std::wstring line = twhost::wide(command_);
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // Wine fails a process creation now and then on a busy machine (the
  // component retries ERROR_INTERNAL_ERROR for the same reason); a second try
  // succeeds. A missing program is not retried.
  if (!started && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
    Sleep(50);
    line = twhost::wide(command_);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  }
  if (started) {
    corekit::win::unique_handle thread(pi.hThread);
    // Keeping the process handle lets the exit code be read after the process has ended.
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
  } else {
    start_error_ = "could not start " + command_ + " (error " + std::to_string(GetLastError()) + ")";
  }
}

Child::~Child() {
  // Ending the process first releases its output files, which can then be deleted.
  if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) terminate(99);
  DeleteFileW(out_path_.c_str());
  DeleteFileW(err_path_.c_str());
}

bool Child::wait(DWORD timeout_ms) {
  // A child that never started counts as ended, so callers go straight on to result() and find the
  // start error there.
  return !process_ || WaitForSingleObject(process_.get(), timeout_ms) == WAIT_OBJECT_0;
}

void Child::terminate(DWORD exit_code) {
  if (!process_) return;
  TerminateProcess(process_.get(), exit_code);
  // TerminateProcess only begins the ending, so this waits up to five seconds for it.
  WaitForSingleObject(process_.get(), 5000);
}

std::string Child::out_so_far() const {
  return read_file(out_path_);
}

// Call it after wait() has returned true: for a running process the exit code would be the
// still-active value, 259. A child that never started gives 0xFFFFFFFF and the start error as its
// err.
Run Child::result() const {
  Run r;
  if (!process_) {
    r.exit_code = 0xFFFFFFFF;
    r.err = start_error_;
    return r;
  }
  GetExitCodeProcess(process_.get(), &r.exit_code);
  r.out = read_file(out_path_);
  r.err = read_file(err_path_);
  return r;
}

Run run(const std::string& executable, const std::vector<std::string>& args, DWORD timeout_ms) {
  Child child(executable, args);
  // On a timeout the test is marked failed, yet the caller still gets the output so far, with 99
  // as the exit code when the termination took effect.
  if (!child.wait(timeout_ms)) {
    child.terminate(99);
    ADD_FAILURE() << child.command() << " did not end within " << timeout_ms << " ms";
  }
  return child.result();
}

std::vector<std::string> captures(const TempFolder& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(twhost::wide(folder.file("capture-*.wav")).c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do names.push_back(folder.file(twhost::utf8(d.cFileName)));
    while (FindNextFileW(h, &d));
    FindClose(h);
  }
  std::sort(names.begin(), names.end());  // capture-NNNN: the number's order
  return names;
}

void write_wav(const std::string& path, const twhost::WavFormat& f, const std::vector<double>& samples) {
  std::vector<uint8_t> bytes = twhost::encode_wav(f, samples);
  std::ofstream out(twhost::wide(path).c_str(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<double> signal(uint64_t frames, uint32_t channels, uint32_t bits, uint32_t seed) {
  std::vector<double> out(frames * channels);
  // Integers of the given depth are divided by half their range: at 16 bits the shift leaves
  // -32768 to 32767 and the scale is 32768, so samples run from -1 to just below 1. Depths above
  // 32 count as 32.
  const double scale = std::ldexp(1.0, static_cast<int>(std::min<uint32_t>(bits, 32)) - 1);
  uint32_t state = seed * 2654435761u + 1;
  for (uint64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      // One generator, wrapping at 32 bits, feeds the channels in turn, so the same seed and
      // channel count repeat the same signal.
      state = state * 1664525u + 1013904223u;
      // Full-range values, kept from 0 on channel 0 so no frame is silent.
      int64_t v = static_cast<int32_t>(state) >> (32 - std::min<uint32_t>(bits, 32));
      if (c == 0 && v == 0) v = 1;
      out[i * channels + c] = static_cast<double>(v) / scale;
    }
  return out;
}

twhost::DecodedWav joined_captures(const TempFolder& folder) {
  twhost::DecodedWav all;
  for (const std::string& path : captures(folder)) {
    twhost::DecodedWav one = twhost::decode_file(path);
    // The first capture supplies the format that the later ones are held to. A folder without
    // captures gives an empty result.
    if (all.frames == 0 && all.samples.empty()) {
      all = std::move(one);
      continue;
    }
    if (one.format.channels != all.format.channels || one.format.sample_rate != all.format.sample_rate)
      throw std::runtime_error(path + " has another format than the captures before it");
    // Samples are interleaved, so appending keeps the channels in place only because the channel
    // counts are equal.
    all.samples.insert(all.samples.end(), one.samples.begin(), one.samples.end());
    all.frames += one.frames;
  }
  return all;
}

}  // namespace e2e
