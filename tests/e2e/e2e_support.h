// The end-to-end setting: virtual driver profiles in the registry, a folder of
// inputs and captures, twhost run as a process, and the captures read back.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wav_compare.h"
#include "wav_file.h"

namespace e2e {

// Empty when the chain's binaries are all beside the test; else what is missing.
std::string missing_pieces();

// A folder of its own under %TEMP%, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& stem);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// A driver profile of the virtual driver, registered while it lives.
class Profile {
 public:
  // values: "Key=Value" as vasio_register.exe takes them.
  Profile(const std::string& name, const std::string& clsid, const std::vector<std::string>& values);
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
