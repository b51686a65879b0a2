// Seeded random sessions through the whole chain: twhost.exe plays drawn
// files with a drawn script of pause, resume, flush and volume into a drawn
// virtual driver profile, now and then losing its worker mid-play. Every
// session must end as the host promises, leave no worker behind, and, unless
// its worker was killed, have played exactly the input: in order, each frame
// once, at the gain in force, with jumps only where a flush landed.
//
//   random_sessions.exe                       the CI set (kCiSeeds)
//   random_sessions.exe --count N --seed S    sessions S .. S+N-1, by hand
//                       [--keep]              keep a failed session's files
//                       [--list]              only show what the seeds draw
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/speakers.h"
#include "component_loader.h"
#include "drivers/asio/asio_types.h"
#include "drivers/virtual/capture_file.h"
#include "e2e_support.h"
#include "worker_child.h"

namespace {

// splitmix64: the same sessions from the same seed on every machine and
// compiler, which the standard distributions do not promise.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53; }
  bool chance(double p) { return uniform(0, 1) < p; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(static_cast<uint32_t>(v.size()))];
  }

 private:
  uint64_t state_;
};

// A file's encoding and the bits its values are exact at.
struct SourceKind {
  uint32_t bits;
  twhost::SampleEncoding encoding;
  uint32_t depth;
};
const std::vector<SourceKind> kSources = {{16, twhost::SampleEncoding::integer, 16},
                                          {24, twhost::SampleEncoding::integer, 24},
                                          {32, twhost::SampleEncoding::integer, 32},
                                          {32, twhost::SampleEncoding::floating, 24},
                                          {64, twhost::SampleEncoding::floating, 32}};

// A driver sample type and the bits it holds exactly: every PCM type of the
// interface, in its rows' order.
struct DriverType {
  int32_t code;
  uint32_t precision;
  bool is_float;
};
std::vector<DriverType> pcm_driver_types() {
  std::vector<DriverType> types;
  for (const asio::SampleTypeInfo& t : asio::kSampleTypes) {
    if (t.dsd) continue;
    const int mantissa =
        t.container_bytes == 4 ? std::numeric_limits<float>::digits : std::numeric_limits<double>::digits;
    types.push_back(
        {static_cast<int32_t>(t.code), static_cast<uint32_t>(t.is_float ? mantissa : t.value_bits), t.is_float});
  }
  return types;
}
const std::vector<DriverType> kDriverTypes = pcm_driver_types();

const DriverType& driver_type(int32_t code) {
  for (const DriverType& t : kDriverTypes)
    if (t.code == code) return t;
  throw std::logic_error("no driver type " + std::to_string(code));
}

struct InputFile {
  std::string name;  // in the session's folder
  twhost::WavFormat format;
  uint32_t depth;
  uint64_t frames;
};

struct Event {
  enum class Kind { pause, resume, flush, volume } kind;
  std::string text;  // as the script says it
  double decibels = 0;
};

struct Session {
  uint64_t seed = 0;
  // The driver profile.
  std::vector<int32_t> types;  // one per output channel
  long buffer_size = 512;
  uint32_t clock_speed = 8;
  long output_latency = 0;  // 0: the profile's default
  uint32_t reset_after = 0;
  uint32_t size_change_after = 0;  // then NewBufferSize=new_buffer_size
  long new_buffer_size = 0;
  // What twhost plays.
  std::vector<InputFile> files;
  double buffer_seconds = 0.5;
  bool set_volume = false;
  double volume_db = 0;
  std::vector<Event> events;
  double kill_after = -1;     // wall seconds after playing began; < 0: no kill
  bool driver_32bit = false;  // registered in the 32-bit view: the 32-bit worker plays it
  // What drivers in the wild do at a stop, a request and a rate change.
  bool play_held_after_stop = false;
  bool partial_after_request = false;
  bool requests_in_switch = false;
  bool rate_needs_buffers = false;
  bool latency_once_running = false;
  bool rate_in_new_instance = false;
  bool calls_back_while_stopped = false;

  double audio_seconds() const {
    double s = 0;
    for (const InputFile& f : files) s += static_cast<double>(f.frames) / f.format.sample_rate;
    return s;
  }
  std::string script() const {
    std::string s;
    for (const Event& e : events) s += (s.empty() ? "" : "; ") + e.text;
    return s;
  }
  std::vector<std::string> profile_values() const {
    std::string list;
    for (int32_t t : types) list += (list.empty() ? "" : ",") + std::to_string(t);
    std::vector<std::string> v = {"Channels=" + std::to_string(types.size()), "SampleTypes=" + list,
                                  "BufferSize=" + std::to_string(buffer_size),
                                  "ClockSpeed=" + std::to_string(clock_speed)};
    if (output_latency) v.push_back("OutputLatency=" + std::to_string(output_latency));
    if (reset_after) v.push_back("ResetAfterBuffers=" + std::to_string(reset_after));
    if (size_change_after) {
      v.push_back("BufferMin=" + std::to_string(std::min(buffer_size, new_buffer_size)));
      v.push_back("BufferMax=" + std::to_string(std::max(buffer_size, new_buffer_size)));
      v.push_back("BufferSizeChangeAfter=" + std::to_string(size_change_after));
      v.push_back("NewBufferSize=" + std::to_string(new_buffer_size));
    }
    if (play_held_after_stop) v.push_back("PlayHeldAfterStop=1");
    if (partial_after_request) v.push_back("PartialAfterRequest=1");
    if (requests_in_switch) v.push_back("RequestsInSwitch=1");
    if (rate_needs_buffers) v.push_back("RateNeedsBuffers=1");
    if (latency_once_running) v.push_back("LatencyOnceRunning=1");
    if (rate_in_new_instance) v.push_back("RateInNewInstance=1");
    if (calls_back_while_stopped) v.push_back("CallsBackWhileStopped=1");
    return v;
  }
  bool has(Event::Kind kind) const {
    return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; });
  }
};

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

const std::vector<double> kDecibels = {0, -1.5, -3, -6, -10, -15};

// Sessions that stop a driver with an output latency (a pause, a reset or a
// buffer-size change rebuilding its buffers) are drawn like any other: the
// driver plays out what it holds first. --known-faults is kept for faults to
// come.
bool g_known_faults = true;

Session draw_session(uint64_t seed) {
  Rng rng(seed);
  Session s;
  s.seed = seed;
  const uint32_t channels = rng.pick(std::vector<uint32_t>{1, 2, 2, 2, 3, 4, 6, 8});
  const std::vector<uint32_t> rates = {44100, 48000, 88200, 96000};
  // A driver of one channel plays mono only ("Unsupported channel layout" otherwise).
  const std::vector<uint32_t> layouts = channels == 1 ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 2, 2, 4, 6};
  auto draw_file = [&](const std::string& name) {
    const SourceKind& k = rng.pick(kSources);
    uint32_t rate = rng.pick(rates);
    // Now and then shorter than a driver buffer.
    auto frames = rng.chance(0.08) ? 1 + rng.below(3000) : static_cast<uint64_t>(rng.uniform(0.2, 1.5) * rate);
    return InputFile{name, twhost::wav_format(rate, rng.pick(layouts), k.bits, 0, k.encoding), k.depth, frames};
  };
  s.files.push_back(draw_file("in.wav"));
  if (rng.chance(0.35)) {
    InputFile then = draw_file("then.wav");
    if (rng.chance(0.5)) {  // the same stream format, maybe another depth
      then.format.sample_rate = s.files[0].format.sample_rate;
      then.format.channels = s.files[0].format.channels;
      then.format.channel_mask = s.files[0].format.channel_mask;
    }
    s.files.push_back(then);
  }
  // Every channel holds every file's values exactly, so unity gain is bit-exact.
  uint32_t depth = 0;
  for (const InputFile& f : s.files) depth = std::max(depth, f.depth);
  std::vector<int32_t> fitting;
  for (const DriverType& t : kDriverTypes)
    if (t.precision >= depth) fitting.push_back(t.code);
  const int32_t one_type = rng.pick(fitting);
  const bool mixed = rng.chance(0.4);
  for (uint32_t c = 0; c < channels; ++c) s.types.push_back(mixed ? rng.pick(fitting) : one_type);
  const std::vector<long> sizes = {64, 128, 256, 441, 512, 512, 1000, 1024, 2048};
  s.buffer_size = rng.pick(sizes);
  s.clock_speed = rng.pick(std::vector<uint32_t>{2, 4, 8, 8, 16});
  if (rng.chance(0.3)) s.output_latency = 1 + rng.below(4096);
  if (rng.chance(0.1)) s.reset_after = 3 + rng.below(60);
  if (rng.chance(0.08)) {
    s.size_change_after = 3 + rng.below(60);
    s.new_buffer_size = rng.pick(sizes);
  }
  s.buffer_seconds = std::round(std::exp(rng.uniform(std::log(0.03), std::log(1.0))) * 1000) / 1000;
  if (rng.chance(0.25)) {
    s.set_volume = true;
    s.volume_db = rng.pick(kDecibels);
  }

  // Events at drawn moments of the audio, none at a file's edge: an event
  // there lands on either side of the boundary.
  const double total = s.audio_seconds();
  const double first = static_cast<double>(s.files[0].frames) / s.files[0].format.sample_rate;
  std::vector<double> times;
  for (uint32_t n = total < 0.2 ? 0 : rng.pick(std::vector<uint32_t>{0, 1, 1, 2, 3, 4, 6}); n > 0; --n) {
    double t = rng.uniform(0.05, total - 0.05);
    if (s.files.size() == 1 || std::fabs(t - first) > 0.05) times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  auto add = [&](Event::Kind kind, const std::string& when) {
    Event e{kind, when + " "};
    switch (kind) {
      case Event::Kind::pause:
        e.text += "pause";
        break;
      case Event::Kind::resume:
        e.text += "resume";
        break;
      case Event::Kind::flush:
        e.text += "flush";
        break;
      case Event::Kind::volume:
        e.decibels = rng.pick(kDecibels);
        std::ostringstream v;
        v << "volume " << e.decibels;
        e.text += v.str();
        break;
    }
    s.events.push_back(e);
  };
  auto pause = [&](const std::string& when) {
    add(Event::Kind::pause, when);
    add(Event::Kind::resume, "+" + seconds_text(rng.uniform(0.02, 0.25)));
  };
  for (double t : times) {
    std::string when = "t=" + seconds_text(t);
    uint32_t kind = rng.below(10);
    if (kind < 3)
      pause(when);
    else if (kind < 6)
      add(Event::Kind::flush, when);
    else
      add(Event::Kind::volume, when);
  }
  // Now and then one more event by the clock: it may land while the output drains.
  if (rng.chance(0.15)) {
    std::string when = "+" + seconds_text(rng.uniform(0.01, 0.2));
    uint32_t kind = rng.below(3);
    if (kind == 0)
      pause(when);
    else
      add(kind == 1 ? Event::Kind::flush : Event::Kind::volume, when);
  }
  if (rng.chance(0.12)) {
    double pauses = 0;
    for (const Event& e : s.events)
      if (e.kind == Event::Kind::resume) pauses += std::stod(e.text.substr(1));
    s.kill_after = rng.uniform(0, 1.2 * (total / s.clock_speed + pauses));
  }
  // Drawn last, so that a seed draws what it drew before.
  s.driver_32bit = rng.chance(0.3);
  s.play_held_after_stop = rng.chance(0.3);
  s.partial_after_request = rng.chance(0.3);
  s.requests_in_switch = rng.chance(0.2);
  s.rate_needs_buffers = rng.chance(0.2);
  s.latency_once_running = rng.chance(0.2);
  // Now and then a buffer that grows far past the host's own.
  if (s.size_change_after && rng.chance(0.3)) s.new_buffer_size = rng.pick(std::vector<long>{4096, 8192, 16384});
  s.rate_in_new_instance = rng.chance(0.2);
  s.calls_back_while_stopped = rng.chance(0.2);
  if (!g_known_faults && (s.has(Event::Kind::pause) || s.reset_after || s.size_change_after)) s.output_latency = 0;
  return s;
}

std::string describe(const Session& s) {
  std::ostringstream o;
  o << "profile:";
  for (const std::string& v : s.profile_values()) o << ' ' << v;
  for (const InputFile& f : s.files)
    o << "\n  " << f.name << ": " << f.format.describe() << ", " << f.frames << " frames";
  if (s.driver_32bit) o << "\n  a 32-bit driver";
  if (s.kill_after >= 0) o << "\n  the worker is killed " << seconds_text(s.kill_after) << " s after playing began";
  return o.str();
}

// Values exact at the file's depth; channel 0 stays at 1/8 of full scale or
// more, so no frame is silent even at the lowest drawn volume.
std::vector<double> file_samples(const InputFile& f, uint64_t seed) {
  Rng rng(seed);
  const double scale = std::ldexp(1.0, static_cast<int>(f.depth) - 1);
  const auto full = static_cast<int64_t>(scale);
  std::vector<double> out(f.frames * f.format.channels);
  for (uint64_t i = 0; i < f.frames; ++i)
    for (uint32_t c = 0; c < f.format.channels; ++c) {
      int64_t v = static_cast<int64_t>(rng.next() % static_cast<uint64_t>(2 * full)) - full;
      if (c == 0 && std::llabs(v) < full / 8) v = v < 0 ? v - full / 8 : v + full / 8;
      out[i * f.format.channels + c] = static_cast<double>(v) / scale;
    }
  return out;
}

// For each driver channel the file channel it plays, or -1: the default
// speakers of a plain driver and the routing of the played speakers to them
// (the files drawn have no side speakers).
std::vector<int> expected_routing(uint32_t driver_channels, uint32_t mask) {
  const corekit::array<uint32_t> defaults = lowpath::catalogue::default_channel_map(driver_channels);
  const std::vector<uint32_t> map(defaults.begin(), defaults.end());
  // Mono without a Center channel plays on Left and Right.
  const bool fallback = mask == 1u << lowpath::catalogue::kCenter &&
                        std::find(map.begin(), map.end(), uint32_t{lowpath::catalogue::kCenter}) == map.end();
  std::vector<int> source(driver_channels, -1);
  int in = 0;
  for (uint32_t speaker = 0; speaker < 32; ++speaker) {
    if (!(mask >> speaker & 1)) continue;
    for (size_t d = 0; d < map.size(); ++d)
      if (fallback ? map[d] == lowpath::catalogue::kLeft || map[d] == lowpath::catalogue::kRight : map[d] == speaker)
        source[d] = in;
    ++in;
  }
  return source;
}

struct FiredEvents {
  size_t count = 0;                    // a prefix of the script
  std::vector<uint64_t> flush_target;  // where the host went on after each flush, over all files
};

// The event lines twhost printed: which events fired and on what frame.
FiredEvents fired_events(const Session& s, const std::string& out, const std::vector<std::string>& paths) {
  FiredEvents fired;
  static const std::regex line(R"(event \S+ \w+(?: \S+)? at frame (\d+) of (.*), latency)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    uint64_t before = 0;
    size_t file = 0;
    while (file < paths.size() && paths[file] != m[2].str()) before += s.files[file++].frames;
    if (file == paths.size()) throw std::runtime_error("an event line names no played file: " + m[0].str());
    if (fired.count < s.events.size() && s.events[fired.count].kind == Event::Kind::flush)
      fired.flush_target.push_back(before + std::stoull(m[1].str()));
    ++fired.count;
  }
  return fired;
}

// The captures, played frames only, each with the capture it came from.
struct Heard {
  std::vector<vasio::Capture> captures;
  std::vector<std::vector<std::vector<double>>> values;  // [capture][channel][frame]
  std::vector<std::pair<size_t, size_t>> frames;         // (capture, frame), silent frames left out
  // Runs of silence between played frames of one capture.
  size_t gaps = 0;
};

Heard heard_frames(const e2e::TempFolder& folder) {
  Heard h;
  for (const std::string& path : e2e::captures(folder)) {
    h.captures.push_back(vasio::read_capture(std::filesystem::path(twhost::wide(path))));
    const vasio::Capture& c = h.captures.back();
    std::vector<std::vector<double>> channels;
    for (size_t ch = 0; ch < c.channels(); ++ch) channels.push_back(vasio::channel_doubles(c, ch));
    bool music = false, silence = false;
    for (size_t f = 0; f < c.frames(); ++f) {
      bool heard = false;
      for (size_t ch = 0; ch < c.channels() && !heard; ++ch) heard = channels[ch][f] != 0;
      if (!heard) {
        silence = music;
        continue;
      }
      if (silence) ++h.gaps;
      music = true;
      silence = false;
      h.frames.emplace_back(h.values.size(), f);
    }
    h.values.push_back(std::move(channels));
  }
  return h;
}

// Checks the heard frames against the input, frame by frame: each one the
// next input frame, or the frame a flush sent the host on to; the gain the one
// in force or a later one, never an earlier. Empty when all is well.
std::string compare_heard(const Session& s, const std::vector<std::vector<double>>& inputs, const Heard& heard,
                          const FiredEvents& fired) {
  std::vector<float> gains = {1.0f};
  auto gain_of = [](double db) { return static_cast<float>(std::pow(10.0, db * 0.05)); };
  if (s.set_volume) gains[0] = gain_of(s.volume_db);
  for (size_t i = 0; i < fired.count; ++i)
    if (s.events[i].kind == Event::Kind::volume) gains.push_back(gain_of(s.events[i].decibels));
  std::vector<uint64_t> starts;  // of each file, over all files
  uint64_t total = 0;
  std::vector<std::vector<int>> routing;
  for (const InputFile& f : s.files) {
    starts.push_back(total);
    total += f.frames;
    routing.push_back(expected_routing(static_cast<uint32_t>(s.types.size()), f.format.channel_mask));
  }
  auto locate = [&](uint64_t position) {
    size_t file = 0;
    while (file + 1 < s.files.size() && position >= starts[file + 1]) ++file;
    return file;
  };
  // The first gain from `from` on under which the heard frame is this input frame, or -1.
  auto match = [&](const std::pair<size_t, size_t>& h, uint64_t position, size_t from) -> long {
    if (position >= total) return -1;
    size_t file = locate(position);
    const InputFile& f = s.files[file];
    const vasio::Capture& capture = heard.captures[h.first];
    if (capture.rate != f.format.sample_rate || capture.channels() != s.types.size()) return -1;
    uint64_t frame = position - starts[file];
    for (size_t g = from; g < gains.size(); ++g) {
      bool all = true;
      for (size_t ch = 0; all && ch < s.types.size(); ++ch) {
        int src = routing[file][ch];
        double want = src < 0 ? 0 : inputs[file][frame * f.format.channels + static_cast<size_t>(src)] * gains[g];
        const DriverType& t = driver_type(s.types[ch]);
        double tolerance = gains[g] == 1.0f || src < 0
                               ? 0
                               : std::ldexp(1.0, -static_cast<int>(t.is_float ? t.precision - 3 : t.precision - 1));
        all = std::fabs(heard.values[h.first][ch][h.second] - want) <= tolerance;
      }
      if (all) return static_cast<long>(g);
    }
    return -1;
  };
  auto where = [&](size_t i) {
    const auto& h = heard.frames[i];
    std::ostringstream o;
    o << "capture " << h.first + 1 << " frame " << h.second << " (";
    for (size_t ch = 0; ch < s.types.size(); ++ch) o << (ch ? " " : "") << heard.values[h.first][ch][h.second];
    o << ")";
    return o.str();
  };
  auto input_frame = [&](uint64_t position) {
    if (position >= total) return std::string("the end of the input");
    size_t file = locate(position);
    return "frame " + std::to_string(position - starts[file]) + " of " + s.files[file].name;
  };

  int64_t last = -1;  // the input frame heard last
  size_t gain = 0, next_flush = 0;
  for (size_t i = 0; i < heard.frames.size(); ++i) {
    long g = match(heard.frames[i], static_cast<uint64_t>(last + 1), gain);
    if (g < 0) {
      for (size_t j = next_flush; j < fired.flush_target.size() && g < 0; ++j) {
        if (fired.flush_target[j] <= static_cast<uint64_t>(last + 1)) continue;
        g = match(heard.frames[i], fired.flush_target[j], gain);
        if (g >= 0) {
          last = static_cast<int64_t>(fired.flush_target[j]) - 1;
          next_flush = j + 1;
        }
      }
    }
    if (g < 0) {
      std::string found = "no later input frame";
      for (uint64_t p = static_cast<uint64_t>(last + 1); p < total; ++p)
        if (match(heard.frames[i], p, gain) >= 0) {
          found = input_frame(p) + ", " + std::to_string(p - static_cast<uint64_t>(last + 1)) + " frames later";
          break;
        }
      return "heard " + where(i) + " where " + input_frame(static_cast<uint64_t>(last + 1)) +
             " was due (or a frame a flush went on to), at gain " + std::to_string(gains[gain]) + "; it is " + found;
    }
    gain = static_cast<size_t>(g);
    ++last;
  }
  if (static_cast<uint64_t>(last + 1) == total) return "";
  // A flush after the last frame was handed over drops the tail.
  for (size_t j = next_flush; j < fired.flush_target.size(); ++j)
    if (fired.flush_target[j] == total) return "";
  return "the capture ends after " +
         (last < 0 ? std::string("no input frame") : input_frame(static_cast<uint64_t>(last))) + "; " +
         std::to_string(total - static_cast<uint64_t>(last + 1)) + " frames were never heard";
}

// Silence inside the music comes from a pause playing out, a rebuild the
// driver asked for, or an underrun the worker reported; nothing else.
size_t allowed_gaps(const Session& s, const FiredEvents& fired, const std::string& err) {
  size_t allowed = 0;
  for (size_t i = 0; i < fired.count; ++i) allowed += s.events[i].kind == Event::Kind::pause;
  static const std::regex rebuild(R"(driver reset: reopened|buffer size change: rebuilt)");
  allowed +=
      static_cast<size_t>(std::distance(std::sregex_iterator(err.begin(), err.end(), rebuild), std::sregex_iterator()));
  static const std::regex underrun(R"(underrun: (\d+) buffers)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), underrun); it != std::sregex_iterator(); ++it)
    allowed += std::stoul((*it)[1].str());
  return allowed;
}

// The newest worker of the executable: another view's may be a spare that
// listed drivers of other tests and plays nothing.
DWORD newest_worker(DWORD parent, const wchar_t* executable) {
  DWORD newest = 0;
  uint64_t newest_time = 0;
  for (const e2e::WorkerChild& w : e2e::worker_children(parent)) {
    if (_wcsicmp(w.executable.c_str(), executable) != 0) continue;
    DWORD pid = w.pid;
    corekit::win::unique_handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p) continue;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(p.get(), &created, &exited, &kernel, &user)) {
      uint64_t t = (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
      if (!newest || t >= newest_time) newest = pid, newest_time = t;
    }
  }
  return newest;
}

bool terminate_process(DWORD pid) {
  corekit::win::unique_handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  return p && TerminateProcess(p.get(), 1) && WaitForSingleObject(p.get(), 5000) == WAIT_OBJECT_0;
}

const char* kWorkerGone = "twhost: The process receiving or sending data has terminated";

struct Outcome {
  std::string failure;  // empty: the session passed
  std::string command;  // twhost's command line
  bool killed = false;  // the worker died under a running host
  DWORD exit_code = 0;
  double seconds = 0;
};

Outcome run_session(const Session& s, bool keep_failed) {
  Outcome o;
  auto started = std::chrono::steady_clock::now();
  e2e::TempFolder folder("random");
  std::vector<std::vector<double>> inputs;
  std::vector<std::string> paths;
  for (size_t i = 0; i < s.files.size(); ++i) {
    inputs.push_back(file_samples(s.files[i], s.seed * 31 + i));
    paths.push_back(folder.file(s.files[i].name));
    e2e::write_wav(paths.back(), s.files[i].format, inputs.back());
  }
  std::vector<std::string> values = s.profile_values();
  values.push_back("CaptureFolder=" + folder.path());
  e2e::Profile profile("e2e Random", "{6C1F0D10-0001-4E2E-9A3B-0000000000A5}", values, s.driver_32bit ? "32" : nullptr);

  std::vector<std::string> args = {
      "--config", folder.file("twhost.cfg"),     "play", paths[0], "--device", profile.name(), "--quiet",
      "--buffer", seconds_text(s.buffer_seconds)};
  if (s.set_volume) args.insert(args.end(), {"--volume", seconds_text(s.volume_db)});
  if (s.files.size() > 1) args.insert(args.end(), {"--then", paths[1]});
  if (!s.events.empty()) args.insert(args.end(), {"--script", s.script()});
  e2e::Child twhost("twhost.exe", args);
  o.command = twhost.command();
  // twhost's own stall check gives up after 5 s without progress; far beyond that is a hang.
  double pauses = 0;
  for (const Event& e : s.events)
    if (e.kind == Event::Kind::resume) pauses += std::stod(e.text.substr(1));
  const auto watchdog_ms = static_cast<DWORD>(1000 * (60 + 4 * (s.audio_seconds() / s.clock_speed + pauses)));

  std::string failure;
  auto fail = [&](const std::string& what) {
    if (failure.empty()) failure = what;
  };
  if (s.kill_after >= 0 && twhost.pid()) {
    // Only once the output is playing: earlier the host's worker is the
    // device listing's, whose loss is another story.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdog_ms);
    while (twhost.out_so_far().find("file ") == std::string::npos && !twhost.wait(10) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (!twhost.wait(static_cast<DWORD>(s.kill_after * 1000))) {
      DWORD worker = newest_worker(twhost.pid(), s.driver_32bit ? L"ASIOserv.exe" : L"ASIOserv64.exe");
      o.killed = worker && terminate_process(worker);
    }
  }
  if (!twhost.wait(watchdog_ms)) {
    twhost.terminate(99);
    fail("twhost did not end within " + std::to_string(watchdog_ms / 1000) + " s");
  }
  // The host waits for its workers before it exits.
  std::vector<DWORD> left;
  for (int i = 0; i < 20 && !(left = e2e::workers_of(twhost.pid())).empty(); ++i) Sleep(50);
  if (!left.empty()) {
    fail(std::to_string(left.size()) + " worker(s) left running after twhost ended");
    for (DWORD pid : left) terminate_process(pid);
  }
  e2e::Run r = twhost.result();
  o.exit_code = r.exit_code;
  uint64_t total = 0;
  for (const InputFile& f : s.files) total += f.frames;
  const bool played_all = r.out.find("played " + std::to_string(total) + " frames") != std::string::npos;
  if (failure.empty()) {
    if (r.exit_code == 0 && !played_all)
      fail("twhost exited 0 without playing all " + std::to_string(total) + " frames");
    else if (r.exit_code != 0 && !(o.killed && r.exit_code == 1 && r.err.find(kWorkerGone) != std::string::npos))
      fail("twhost exited with " + std::to_string(r.exit_code) +
           (o.killed ? std::string(", not 1 with \"") + kWorkerGone + "\", after its worker was killed" : ""));
  }
  // A killed worker's capture may stop short of what it played.
  if (failure.empty() && !o.killed) {
    try {
      Heard heard = heard_frames(folder);
      FiredEvents fired = fired_events(s, r.out, paths);
      failure = compare_heard(s, inputs, heard, fired);
      size_t allowed = allowed_gaps(s, fired, r.err);
      if (failure.empty() && heard.gaps > allowed)
        fail(std::to_string(heard.gaps) +
             " silent gaps inside the music, where its pauses, the driver's rebuilds "
             "and the underruns the worker reported allow " +
             std::to_string(allowed));
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
  if (!failure.empty()) {
    std::string tail = r.out.size() > 3000 ? "..." + r.out.substr(r.out.size() - 3000) : r.out;
    o.failure = failure + "\n  " + describe(s) + "\n  " + o.command + "\n  exit " + std::to_string(r.exit_code) +
                "\n  stdout:\n" + tail + "\n  stderr:\n" + r.err.substr(0, 3000);
    // Whether the device list was missing only for that run.
    e2e::Run devices = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "devices"});
    o.failure += "\n  twhost devices, afterwards:\n" + devices.out;
    if (keep_failed) {
      folder.keep();
      o.failure += "\n  files kept in " + folder.path();
    }
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return o;
}

void check_session(uint64_t seed, bool keep_failed) {
  Session s = draw_session(seed);
  Outcome o = run_session(s, keep_failed);
  std::printf("session %llu: %s, exit %lu%s, %.1f s\n", static_cast<unsigned long long>(seed),
              o.failure.empty() ? "ok" : "FAILED", static_cast<unsigned long>(o.exit_code),
              o.killed ? " after the worker was killed" : "", o.seconds);
  std::fflush(stdout);
  EXPECT_TRUE(o.failure.empty()) << "seed " << seed << ": " << o.failure << "\n  replay: tools/random-sessions --seed "
                                 << seed << " --count 1 --keep" << (g_known_faults ? " --known-faults" : "");
}

class RandomSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both workers: some sessions draw a 32-bit driver.
    std::string missing = e2e::missing_pieces(e2e::kWorkerBitnesses[1]);
    if (!missing.empty())
      GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  }
};

// Chosen so that together they pause, flush, change the volume, change the
// format between files, mix sample types, rebuild the driver's buffers, kill
// a worker and play a 32-bit driver; checked below. About 0.7 s a session.
const std::vector<uint64_t> kCiSeeds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 38, 56};

TEST(RandomSessionSet, TheCiSeedsCoverEveryKindOfSession) {
  bool pause = false, flush = false, volume = false, format_change = false, mixed = false, kill = false,
       rebuild = false, driver_32bit = false;
  for (uint64_t seed : kCiSeeds) {
    Session s = draw_session(seed);
    pause |= s.has(Event::Kind::pause);
    flush |= s.has(Event::Kind::flush);
    volume |= s.has(Event::Kind::volume) || s.set_volume;
    format_change |= s.files.size() > 1 && s.files[1].format.sample_rate != s.files[0].format.sample_rate;
    mixed |= std::any_of(s.types.begin(), s.types.end(), [&](int32_t t) { return t != s.types[0]; });
    kill |= s.kill_after >= 0;
    rebuild |= s.reset_after || s.size_change_after;
    driver_32bit |= s.driver_32bit;
  }
  EXPECT_TRUE(pause && flush && volume && format_change && mixed && kill && rebuild && driver_32bit)
      << "pause " << pause << ", flush " << flush << ", volume " << volume << ", format change " << format_change
      << ", mixed types " << mixed << ", kill " << kill << ", rebuild " << rebuild << ", 32-bit driver "
      << driver_32bit;
}

TEST_F(RandomSessions, CiSet) {
  for (uint64_t seed : kCiSeeds) check_session(seed, false);
}

// A stopped driver loses nothing of what its latency held, reduced: one pause,
// and one driver reset, on a driver with 2000 frames of output latency (seeds
// 1031 and 1055 drew it).
TEST_F(RandomSessions, AStopLosesNothingOfWhatTheDriversLatencyHeld) {
  Session pause;
  pause.types = {asio::Int32LSB, asio::Int32LSB};
  pause.buffer_size = 256;
  pause.output_latency = 2000;
  pause.files = {{"in.wav", twhost::wav_format(44100, 2, 16), 16, 44100}};
  pause.events = {{Event::Kind::pause, "t=0.5 pause"}, {Event::Kind::resume, "+0.1 resume"}};
  Session reset = pause;
  reset.events.clear();
  reset.reset_after = 20;
  for (const Session* s : {&pause, &reset}) {
    Outcome o = run_session(*s, false);
    EXPECT_TRUE(o.failure.empty()) << o.failure;
  }
}

// A format change soon after the start, on a driver that tells its latency
// only once it runs (1831 frames) at 8 times real time: the first file ended
// before the worker's watch had read that latency, and its last frames were
// lost to the new stream (seed 61520 drew it). It failed about 5 runs in 6;
// three runs make a miss unlikely.
TEST_F(RandomSessions, AFormatChangeBeforeTheRunningLatencyIsReadKeepsEveryFrame) {
  for (int run = 0; run < 3; ++run) check_session(61520, false);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  uint64_t count = 0, first = 0;
  bool keep = false, list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--count" && i + 1 < argc)
      count = std::stoull(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      first = std::stoull(argv[++i]);
    else if (a == "--keep")
      keep = true;
    else if (a == "--list")
      list = true;
    else if (a == "--known-faults")
      g_known_faults = true;
    else {
      std::fprintf(stderr, "usage: random_sessions [--count N] [--seed S] [--keep] [--list] [--known-faults]\n");
      return 2;
    }
  }
  if (list) {
    for (uint64_t seed = first ? first : 1; seed < (first ? first : 1) + std::max<uint64_t>(count, 1); ++seed) {
      Session s = draw_session(seed);
      std::printf("seed %llu: %s\n  --buffer %s%s%s --script \"%s\"\n", static_cast<unsigned long long>(seed),
                  describe(s).c_str(), seconds_text(s.buffer_seconds).c_str(),
                  s.set_volume ? (" --volume " + seconds_text(s.volume_db)).c_str() : "",
                  s.files.size() > 1 ? " --then then.wav" : "", s.script().c_str());
    }
    return 0;
  }
  if (count) {
    // Without a seed, new sessions every run.
    if (!first) first = GetTickCount64() % 1000000000 + 1;
    std::printf("sessions %llu to %llu\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + count - 1));
    ::testing::RegisterTest("RandomSessions", "ByHand", nullptr, nullptr, __FILE__, __LINE__, [=]() -> RandomSessions* {
      struct ByHand : RandomSessions {
        uint64_t first, count;
        bool keep;
        void TestBody() override {
          for (uint64_t seed = first; seed < first + count; ++seed) check_session(seed, keep);
        }
      };
      auto* t = new ByHand;
      t->first = first;
      t->count = count;
      t->keep = keep;
      return t;
    });
    GTEST_FLAG_SET(filter, "RandomSessions.ByHand");
  }
  return RUN_ALL_TESTS();
}
