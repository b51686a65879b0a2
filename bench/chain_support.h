// What chain_bench and its in-process baseline share: the test file, and
// (unix_process.h) the CPU time of a process, of this one and of the Wine
// server that serves them.
#pragma once
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/unix_process.h"
#include "corekit/win/handle.h"
#include "wav_file.h"

namespace chain {

// Integer samples of a fixed pattern, as a 24-bit file.
inline void write_test_file(const std::wstring& path, uint32_t rate, uint32_t channels, uint32_t mask, double seconds) {
  twhost::WavFormat f = twhost::wav_format(rate, channels, 24, mask);
  std::vector<double> samples(static_cast<size_t>(seconds * rate) * channels);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>((i * 7919) % 2001) / 1000.0 - 1.0;
  std::vector<uint8_t> bytes = twhost::encode_wav(f, samples);
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file) ok = std::fclose(file) == 0 && ok;
  if (!ok) throw std::runtime_error("the test file could not be written");
}

inline std::unique_ptr<twhost::ByteSource> open_test_file(const std::wstring& path) {
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) throw std::runtime_error("the test file could not be opened");
  return twhost::open_file_source(file);
}

}  // namespace chain
