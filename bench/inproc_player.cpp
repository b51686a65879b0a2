// The benchmarks' yardstick: a player of its own that loads the driver into
// its process. It shares nothing with twhost or the component but the driver's
// binary interface: its own file reading, ring, conversion and feeding loop,
// which sleeps with a plain Sleep while the ring is full, as players do.
//   inproc_player CLSID FILE [--buffer SECONDS] [--poll MS]
// FILE is 16- or 24-bit integer PCM; the driver's channels take 32-bit
// integers (little-endian). Prints one line: the audio and wall seconds (from
// the first frame read to the end of the drain), the performance counter at
// which it began opening the driver and its frequency, and the underruns.
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/asio/asio_abi.h"

namespace {

// Ticks, not seconds: a difference of two readings is divided by counter_frequency(). The counter
// is shared by the whole machine, so another process can compare its own readings with it.
int64_t counter() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

int64_t counter_frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

// Puts the lowest byte first, for up to 4 bytes: 34 12 gives 0x1234. The result is not
// sign-extended; PcmFile::read does that.
uint32_t le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// The integer PCM of a WAV file, read a block at a time.
class PcmFile {
 public:
  // Walks the chunks until "data" and leaves the file pointer on the first sample byte, where
  // read() goes on.
  explicit PcmFile(const wchar_t* path) {
    file_ =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) throw std::runtime_error("the file cannot be opened");
    uint8_t riff[12];
    read_all(riff, sizeof riff);
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
      throw std::runtime_error("not a WAV file");
    for (;;) {
      uint8_t chunk[8];
      read_all(chunk, sizeof chunk);
      uint32_t size = le(chunk + 4, 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        // Still 0 when no "fmt " chunk came first; the check also keeps the division below from
        // dividing by zero.
        if (bytes_per_sample_ == 0) throw std::runtime_error("no format before the data");
        // The division drops an incomplete last frame: 1001 bytes of 16-bit stereo make 250
        // frames.
        frames_ = size / (bytes_per_sample_ * channels_);
        return;
      }
      // RIFF pads chunks to an even length, so a chunk of 5 bytes takes 6; without the pad byte
      // the next header would be read one byte off.
      std::vector<uint8_t> body(size + (size & 1));
      read_all(body.data(), body.size());
      if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
        uint32_t tag = le(&body[0], 2);
        channels_ = le(&body[2], 2);
        rate_ = le(&body[4], 4);
        uint32_t bits = le(&body[14], 2);
        if ((tag != 1 && tag != 0xFFFE) || (bits != 16 && bits != 24) || channels_ == 0)
          throw std::runtime_error("only 16- and 24-bit integer PCM is played");
        bytes_per_sample_ = bits / 8;
      }
    }
  }
  ~PcmFile() { CloseHandle(file_); }
  PcmFile(const PcmFile&) = delete;
  PcmFile& operator=(const PcmFile&) = delete;

  uint32_t channels() const { return channels_; }
  uint32_t rate() const { return rate_; }
  uint64_t frames() const { return frames_; }

  // Up to `frames` frames as samples in [-1, 1); 0 at the end.
  size_t read(double* out, size_t frames) {
    // Held to what the data chunk has left, so chunks behind it are never read as sound.
    frames = static_cast<size_t>(std::min<uint64_t>(frames, frames_ - done_));
    raw_.resize(frames * channels_ * bytes_per_sample_);
    read_all(raw_.data(), raw_.size());
    const double scale = bytes_per_sample_ == 2 ? 1.0 / 32768 : 1.0 / 8388608;
    // Moves the sample's sign bit to bit 31, so that the shift back down extends it. For 24 bits
    // the shift is 8: FF FF FF becomes 0xFFFFFF00, then -1, then -1/8388608.
    const int shift = 32 - 8 * static_cast<int>(bytes_per_sample_);
    for (size_t i = 0; i < frames * channels_; ++i) {
      auto v = static_cast<int32_t>(le(&raw_[i * bytes_per_sample_], static_cast<int>(bytes_per_sample_)) << shift);
      out[i] = static_cast<double>(v >> shift) * scale;
    }
    done_ += frames;
    return frames;
  }

 private:
  void read_all(void* to, size_t n) {
    DWORD got = 0;
    if (n && (!ReadFile(file_, to, static_cast<DWORD>(n), &got, nullptr) || got != n))
      throw std::runtime_error("the file ends early");
  }

  HANDLE file_;
  uint32_t channels_ = 0, rate_ = 0, bytes_per_sample_ = 0;
  uint64_t frames_ = 0, done_ = 0;
  std::vector<uint8_t> raw_;
};

// Interleaved frames between the feeding loop and the driver's thread.
class Ring {
 public:
  // For one producer and one consumer. in_ and out_ count all frames ever put and dropped and are
  // reduced modulo frames_ only to find a place, so full and empty stay distinct: with 1000
  // frames, in_ 2300 and out_ 1500, 800 are filled and there is room for 200.
  Ring(size_t frames, size_t channels) : samples_(frames * channels), frames_(frames), channels_(channels) {}
  // The acquire pairs with the release in drop(): the producer reuses a place only after the
  // consumer has finished reading it.
  size_t room() const { return frames_ - static_cast<size_t>(in_.load() - out_.load(std::memory_order_acquire)); }
  size_t filled() const { return static_cast<size_t>(in_.load(std::memory_order_acquire) - out_.load()); }
  // Producer: `frames` frames that fit the room.
  void put(const double* from, size_t frames) {
    size_t at = static_cast<size_t>(in_.load() % frames_);
    // Splits a block that passes the end: 300 frames put at 900 of 1000 go 100 to the end and 200
    // to the start.
    size_t first = std::min(frames, frames_ - at);
    std::memcpy(&samples_[at * channels_], from, first * channels_ * sizeof(double));
    std::memcpy(&samples_[0], from + first * channels_, (frames - first) * channels_ * sizeof(double));
    // Stored after both copies, so a consumer that sees the new count also sees the samples. Only
    // the producer writes in_, so a load and a store are enough.
    in_.store(in_.load() + frames, std::memory_order_release);
  }
  // Consumer: where the oldest frame lies, and how many follow it before the end.
  const double* oldest(size_t& until_end) const {
    size_t at = static_cast<size_t>(out_.load() % frames_);
    until_end = frames_ - at;
    return &samples_[at * channels_];
  }
  const double* start() const { return samples_.data(); }
  void drop(size_t frames) { out_.store(out_.load() + frames, std::memory_order_release); }

 private:
  std::vector<double> samples_;
  size_t frames_, channels_;
  std::atomic<uint64_t> in_{0}, out_{0};
};

// What the feeding loop shares with the driver's callbacks. The ring, halves and frames are set
// before the driver starts and then stay as they are; after that only the atomics and the ring's
// contents change.
struct Playing {
  Ring* ring = nullptr;
  std::vector<int32_t*> halves[2];
  long frames = 0;
  std::atomic<bool> fed_all{false};
  std::atomic<uint64_t> underruns{0};
};
// Global because the callbacks get no pointer of the caller's. play() appends to halves without
// clearing them, so it is good for one call per process.
Playing g_playing;

// Clamps before the cast, since converting a double outside the range is undefined: 1.0 scales to
// 2147483648, one too many, and becomes 2147483647, while -1.0 fits exactly.
int32_t to_int32(double sample) {
  double v = sample * 2147483648.0;
  v = v < -2147483648.0 ? -2147483648.0 : v > 2147483647.0 ? 2147483647.0 : v;
  return static_cast<int32_t>(v);
}

// Frames of the ring into each channel's half from `offset` on.
void convert(const double* from, size_t frames, std::vector<int32_t*>& halves, size_t offset) {
  const size_t channels = halves.size();
  for (size_t c = 0; c < channels; ++c) {
    int32_t* to = halves[c] + offset;
    for (size_t i = 0; i < frames; ++i) to[i] = to_int32(from[i * channels + c]);
  }
}

// Fills half `index` from the ring in up to two pieces, then with silence. With 512 frames wanted,
// 300 filled and 100 before the ring's end, it takes 100 from there, 200 from the start and zeroes
// 212.
void on_switch(long index, asio::Bool) {
  Playing& p = g_playing;
  const auto frames = static_cast<size_t>(p.frames);
  size_t take = std::min(p.ring->filled(), frames);
  size_t until_end = 0;
  const double* oldest = p.ring->oldest(until_end);
  size_t first = std::min(take, until_end);
  convert(oldest, first, p.halves[index], 0);
  convert(p.ring->start(), take - first, p.halves[index], first);
  // Without this the half would repeat what an earlier switch left in it.
  for (int32_t* half : p.halves[index]) std::memset(half + take, 0, (frames - take) * sizeof(int32_t));
  // Only after both conversions, as the producer may overwrite the frames from here on.
  p.ring->drop(take);
  // Counts short halves, not missing frames. Once everything is fed, a short half is just the end
  // of the file.
  if (take < frames && !p.fed_all.load()) p.underruns.fetch_add(1);
}

asio::Time* on_switch_time(asio::Time* time, long index, asio::Bool direct) {
  on_switch(index, direct);
  return time;
}

void on_rate(asio::SampleRate) {}

long on_message(long selector, long value, void*, double*) {
  switch (selector) {
    case asio::kAsioSelectorSupported:
      return value == asio::kAsioEngineVersion || value == asio::kAsioSupportsTimeInfo;
    case asio::kAsioEngineVersion:
      return 2;
    case asio::kAsioSupportsTimeInfo:
      return 1;
    default:
      return 0;
  }
}

// The driver gets a pointer to this table, so it has static storage and outlives every call of the
// driver.
asio::Callbacks g_callbacks{on_switch, on_rate, on_message, on_switch_time};

void check(asio::Error e, const char* call) {
  if (e != asio::ASE_OK) throw std::runtime_error(std::string("ASIO ") + call + " failed (" + std::to_string(e) + ")");
}

struct Figures {
  double audio = 0, wall = 0;
  int64_t opened = 0;
  uint64_t underruns = 0;
};

// Opens the file, sets up the driver, feeds the ring until the file ends, drains it and takes the
// figures. The file comes first, so a bad one fails before the driver is loaded and its parsing
// stays out of `opened`.
Figures play(const CLSID& clsid, const wchar_t* path, double buffer_seconds, DWORD poll_ms) {
  PcmFile file(path);
  Figures out;
  out.opened = counter();
  asio::Driver* driver = nullptr;
  // ASIO drivers have no common interface id; the class id serves as both.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&driver))))
    throw std::runtime_error("the driver cannot be created");
  // Releases the driver on every way out, also when a check below throws.
  struct Release {
    asio::Driver* d;
    ~Release() { d->Release(); }
  } release{driver};
  if (!driver->init(GetDesktopWindow())) throw std::runtime_error("the driver's init failed");
  long inputs = 0, outputs = 0;
  check(driver->getChannels(&inputs, &outputs), "getChannels");
  const uint32_t channels = file.channels();
  if (static_cast<uint32_t>(outputs) < channels) throw std::runtime_error("the driver has too few channels");
  for (uint32_t c = 0; c < channels; ++c) {
    asio::ChannelInfo info{};
    info.channel = static_cast<long>(c);
    check(driver->getChannelInfo(&info), "getChannelInfo");
    if (info.type != asio::Int32LSB) throw std::runtime_error("a channel takes other samples than Int32LSB");
  }
  check(driver->setSampleRate(file.rate()), "setSampleRate");
  long min = 0, max = 0, preferred = 0, granularity = 0;
  check(driver->getBufferSize(&min, &max, &preferred, &granularity), "getBufferSize");
  std::vector<asio::BufferInfo> buffers(channels);
  // Asks for output channels; createBuffers fills in the two null pointers, one per half.
  for (uint32_t c = 0; c < channels; ++c) buffers[c] = {0, static_cast<long>(c), {nullptr, nullptr}};
  check(driver->createBuffers(buffers.data(), static_cast<long>(channels), preferred, &g_callbacks), "createBuffers");
  // At least two halves, however small the option: 0.5 s at 48000 Hz gives 24000 frames, but 0.01
  // s gives 480, raised to 1024 when a half has 512.
  const auto ring_frames = std::max<size_t>(static_cast<size_t>(std::llround(buffer_seconds * file.rate())),
                                            2 * static_cast<size_t>(preferred));
  Ring ring(ring_frames, channels);
  g_playing.ring = &ring;
  g_playing.frames = preferred;
  for (int h = 0; h < 2; ++h)
    for (uint32_t c = 0; c < channels; ++c) g_playing.halves[h].push_back(static_cast<int32_t*>(buffers[c].buffers[h]));
  const bool output_ready = driver->outputReady() == asio::ASE_OK;
  (void)output_ready;

  constexpr size_t kBlock = 4096;
  std::vector<double> block(kBlock * channels);
  size_t block_frames = 0, block_used = 0;
  uint64_t fed = 0;
  bool started = false;
  const int64_t begin = counter();
  while (fed < file.frames()) {
    if (block_used == block_frames) {
      block_frames = file.read(block.data(), kBlock);
      block_used = 0;
    }
    // The ring may take only part of a block; the rest stays for the next rounds, and the file is
    // read again once the block is used up.
    size_t n = std::min(ring.room(), block_frames - block_used);
    if (n) {
      ring.put(&block[block_used * channels], n);
      block_used += n;
      fed += n;
    }
    // Starts with the ring half full, so the first switches find data. A file shorter than that
    // starts when it is wholly in the ring.
    if (!started && (ring.room() <= ring_frames / 2 || fed == file.frames())) {
      check(driver->start(), "start");
      started = true;
    }
    if (ring.room() == 0) Sleep(poll_ms);
  }
  g_playing.fed_all = true;
  // Reached only for a file without frames, where the loop above never ran.
  if (!started) check(driver->start(), "start");
  // The last frames are heard once the ring is empty and two more halves passed.
  while (ring.filled() > 0) Sleep(poll_ms);
  // Two halves in milliseconds, rounded up: 512 frames at 48000 Hz give 21.3, so 22.
  Sleep(static_cast<DWORD>(std::ceil(2000.0 * preferred / file.rate())));
  // Taken before the driver is stopped, so its teardown does not count.
  out.wall = static_cast<double>(counter() - begin) / static_cast<double>(counter_frequency());
  // The ring is a local of this function, so the driver has to stop switching before it returns.
  driver->stop();
  driver->disposeBuffers();
  out.audio = static_cast<double>(file.frames()) / file.rate();
  out.underruns = g_playing.underruns.load();
  return out;
}

}  // namespace

// Returns 0 after the line of figures, 1 when something failed and 2 for missing arguments.
int wmain(int argc, wchar_t** argv) {
  double buffer = 0.5;
  DWORD poll = 5;
  if (argc < 3) {
    std::fprintf(stderr, "usage: inproc_player CLSID FILE [--buffer SECONDS] [--poll MS]\n");
    return 2;
  }
  // Options go in pairs: an unknown name is skipped with its value, as is a last name without one.
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--buffer") == 0) buffer = _wtof(argv[i + 1]);
    if (std::wcscmp(argv[i], L"--poll") == 0) poll = static_cast<DWORD>(_wtoi(argv[i + 1]));
  }
  try {
    CLSID clsid;
    if (FAILED(CLSIDFromString(argv[1], &clsid))) throw std::runtime_error("not a class id");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Figures f = play(clsid, argv[2], buffer, poll);
    // play() has released the driver by now, as COM needs before it is shut down.
    CoUninitialize();
    std::printf("audio %.6f wall %.6f opened %" PRId64 " frequency %" PRId64 " underruns %" PRIu64 "\n", f.audio,
                f.wall, f.opened, counter_frequency(), f.underruns);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "inproc_player: %s\n", e.what());
    return 1;
  }
}
