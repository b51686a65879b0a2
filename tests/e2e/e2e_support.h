// The end-to-end setting: virtual driver profiles in the registry, a folder of
// inputs and captures, twhost run as a process, and the captures read back.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "corekit/win/handle.h"
#include "wav_compare.h"
#include "wav_file.h"

namespace e2e {

// Empty when the chain's binaries are all beside the test; else what is missing.
std::string missing_pieces();

// The two workers a driver can be played by: the registry view a profile is
// registered in (vasio_register's --view) decides which one plays it.
struct WorkerBitness {
  const char* name;
  const char* view;  // null: vasio_register's default, the 64-bit view
  const wchar_t* executable;
};
inline constexpr WorkerBitness kWorkerBitnesses[] = {
    {"x64", nullptr, L"ASIOserv64.exe"},
    {"x86", "32", L"ASIOserv.exe"},
};
// missing_pieces, and for the 32-bit worker its worker and driver too.
std::string missing_pieces(const WorkerBitness& bitness);
inline void PrintTo(const WorkerBitness& bitness, std::ostream* out) {
  *out << bitness.name;
}
// For the tests run against each worker: the instance's name.
inline std::string bitness_name(const ::testing::TestParamInfo<WorkerBitness>& info) {
  return info.param.name;
}

// A test run against each worker: skipped where that worker's pieces are not
// built; its profiles go in the view whose worker plays them.
class EachWorkerTest : public ::testing::TestWithParam<WorkerBitness> {
 protected:
  void SetUp() override {
    std::string missing = missing_pieces(GetParam());
    if (!missing.empty())
      GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  }
  const char* view() const { return GetParam().view; }
};

// A folder of its own under %TEMP%, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& stem);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }
  // Left on disk at the end, for a person to look at.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// A driver profile of the virtual driver, registered while it lives.
class Profile {
 public:
  // values: "Key=Value" as vasio_register.exe takes them; view: "64", "32"
  // or "both", the 64-bit view when not given.
  Profile(const std::string& name, const std::string& clsid, const std::vector<std::string>& values,
          const char* view = nullptr);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

struct Run {
  DWORD exit_code = 0;
  std::string out, err;
};
// Runs an executable of bin/ with arguments; fails the test on a hang.
Run run(const std::string& executable, const std::vector<std::string>& args, DWORD timeout_ms = 120000);

// An executable of bin/ running while the test acts on it; its standard
// output and error go to files. Terminated at the end if still running.
class Child {
 public:
  Child(const std::string& executable, const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // 0 when it could not be started (result() says why).
  DWORD pid() const { return pid_; }
  const std::string& command() const { return command_; }
  // True once it has ended; false when timeout_ms passed first.
  bool wait(DWORD timeout_ms);
  void terminate(DWORD exit_code);
  // What it has written to its standard output so far.
  std::string out_so_far() const;
  // Once it has ended: its exit code and everything it wrote.
  Run result() const;

 private:
  std::string command_;
  std::wstring out_path_, err_path_;
  corekit::win::unique_handle process_;
  DWORD pid_ = 0;
  std::string start_error_;
};

// The capture files of a folder, in the order the driver wrote them.
std::vector<std::string> captures(const TempFolder& folder);

// Writes a 16/24/32-bit integer or float WAV of the given samples.
void write_wav(const std::string& path, const twhost::WavFormat& format, const std::vector<double>& samples);

// A signal without a silent frame: every channel a different walk through the
// values of the depth, exact at that depth, never 0 on channel 0.
std::vector<double> signal(uint64_t frames, uint32_t channels, uint32_t bits, uint32_t seed = 1);

// Joins the captures of a folder into one (same rate and channels required).
twhost::DecodedWav joined_captures(const TempFolder& folder);

}  // namespace e2e
