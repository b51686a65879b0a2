// The virtual driver's core without COM or the registry: each profile value's
// behaviour, the clock, the capture and each fault point, on a system whose
// captures and text files stay in memory.
#include "drivers/virtual/driver_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/virtual/sample_types.h"

namespace vasio_test {
namespace {

using vasio::DriverCore;
using vasio::FaultOperation;
using vasio::Profile;

// played() and int32_at() move four bytes a sample, so the first two channels of a profile that
// gets played have to be kInt32.
constexpr int32_t kInt32 = 18;  // Int32LSB
constexpr int32_t kInt16 = 16;  // Int16LSB
// An upper bound for waiting on another thread. A wait that succeeds returns as soon as its
// condition holds, so the full time is spent only when a test is failing.
constexpr auto kPatience = std::chrono::seconds(20);

// What a capture heard, frame by frame in the driver's channel order.
struct CaptureRecord {
  // Container bytes of a sample, by channel. open_capture fills this before the sink exists,
  // because append() indexes it for each channel it is handed.
  std::vector<size_t> widths;
  std::vector<uint8_t> bytes;
  int syncs = 0;
  bool discarded = false;

  // Two kInt32 channels make 8 bytes. There has to be at least one channel, since frames() divides
  // by this sum.
  size_t frame_bytes() const {
    size_t n = 0;
    for (size_t w : widths) n += w;
    return n;
  }
  size_t frames() const { return bytes.size() / frame_bytes(); }
  // Channel c of frame f, as the 32-bit integer a test host writes.
  int32_t int32_at(size_t f, size_t c) const {
    // With widths {4, 4}, frame 3 of channel 1 starts at 3 * 8 + 4 = byte 28. Nothing checks the
    // range, so f must stay below frames().
    size_t at = f * frame_bytes();
    for (size_t i = 0; i < c; ++i) at += widths[i];
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

// The record is shared with MemorySystem::captures, so a test can still read what was heard after
// the driver has let go of its sink.
class MemoryCapture final : public vasio::CaptureSink {
 public:
  explicit MemoryCapture(std::shared_ptr<CaptureRecord> record) : record_(std::move(record)) {}
  // Turns one buffer per channel into interleaved frames: the outer loop runs over frames, the
  // inner one over channels, so frame_bytes() is the stride of the result.
  void append(const std::vector<const uint8_t*>& channels, long frames) override {
    for (long f = 0; f < frames; ++f) {
      for (size_t c = 0; c < channels.size(); ++c) {
        size_t w = record_->widths[c];
        // A null channel still takes up its width, as zeros. Without them the later channels of
        // the frame would slide forward and int32_at() would read the wrong bytes.
        if (channels[c]) {
          record_->bytes.insert(record_->bytes.end(), channels[c] + static_cast<size_t>(f) * w,
                                channels[c] + static_cast<size_t>(f + 1) * w);
        } else {
          record_->bytes.insert(record_->bytes.end(), w, 0);
        }
      }
    }
  }
  void sync() override { ++record_->syncs; }
  void drop_tail(long frames) override {
    size_t bytes = static_cast<size_t>(frames) * record_->frame_bytes();
    // Dropping more than was recorded empties the record. Ten frames of 8 bytes against 48
    // recorded bytes is 80 cut to 48; unclamped, the unsigned subtraction would wrap to a huge
    // size.
    record_->bytes.resize(record_->bytes.size() - std::min(bytes, record_->bytes.size()));
  }
  // Marks the record and leaves its bytes in place, so that a test can see that the driver asked
  // for it.
  void discard() override { record_->discarded = true; }

 private:
  std::shared_ptr<CaptureRecord> record_;
};

// Counts into a counter owned by the system, so the count outlives the signal and adds up over
// several driver instances.
class CountingSignal final : public vasio::SoundSignal {
 public:
  explicit CountingSignal(std::atomic<int>& sets) : sets_(sets) {}
  void set() override { ++sets_; }

 private:
  std::atomic<int>& sets_;
};

class MemorySystem final : public vasio::DriverSystem {
 public:
  std::unique_ptr<vasio::CaptureSink> open_capture(const std::wstring& folder, const std::vector<int32_t>& types,
                                                   uint32_t rate, long) override {
    // The folder name chooses the failure. The throw comes before anything is pushed, so a failed
    // open leaves captures and capture_rates as they were.
    if (folder == L"unwritable") throw std::runtime_error("cannot create the capture folder unwritable");
    auto record = std::make_shared<CaptureRecord>();
    for (int32_t t : types) record->widths.push_back(static_cast<size_t>(vasio::sample_traits(t).container_bytes));
    captures.push_back(record);
    // Grows along with captures, but tests that clear captures leave this list alone, so the two
    // match by index only until then. The last entry is that of the latest capture.
    capture_rates.push_back(rate);
    return std::make_unique<MemoryCapture>(record);
  }
  void append_line(const std::wstring&, const wchar_t* name, const std::string& line) override {
    // Guards the lines against callers on different threads. The tests read them without the lock,
    // once the operation that logs has returned.
    std::lock_guard hold(mutex);
    lines[name].push_back(line);
  }
  std::unique_ptr<vasio::SoundSignal> open_sound_signal(const std::wstring& name) override {
    // Null plays the part of an event that does not exist, which the driver has to put up with.
    if (name != L"first sound") return nullptr;
    return std::make_unique<CountingSignal>(sound_sets);
  }
  uint64_t now_ns() override {
    // The steady clock does not jump when the system time is set. Dividing one duration by another
    // gives a plain count, here of nanoseconds.
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
  }
  // Lets a test tell the clock's thread from another source of callbacks: a driver that calls back
  // while stopped leaves this at 0, and twenty starts bring it to 20.
  void clock_thread_started() override { ++clock_threads; }

  std::vector<std::shared_ptr<CaptureRecord>> captures;
  std::vector<uint32_t> capture_rates;
  std::mutex mutex;
  std::map<std::wstring, std::vector<std::string>> lines;
  std::atomic<int> sound_sets{0};
  std::atomic<int> clock_threads{0};
};

// A host of one buffer set: it writes a frame counter into channel 0 and its
// negative into channel 1 of each half it is handed, and records every call.
struct Host {
  // The position is empty when the plain callback was used. The thread id shows whether a switch
  // came from inside start() on the caller's thread or from the driver's own.
  struct Switch {
    long index;
    std::optional<uint64_t> position;
    std::thread::id thread;
  };

  long frames = 0;
  // createBuffers writes the buffer pointers into these entries and played() writes samples
  // through them, so they must stay in place while callbacks can come.
  std::vector<asio::BufferInfo> infos;
  // The answer to kAsioSupportsTimeInfo, which decides whether the driver uses on_switch_time or
  // on_switch.
  bool answers_time_info = true;
  // Halves handed over as silence before the counter starts.
  int silent_switches = 0;
  // Runs on the thread that makes the callback, after the switch has been recorded. It gets the
  // value of count, which runs on over several starts.
  std::function<void(long switch_number)> inside_switch;

  std::mutex mutex;
  std::vector<Switch> switches;
  std::vector<std::pair<long, long>> messages;  // selector, value
  // Starts at 1 so that a 0 in channel 0 of a capture can only be silence. It runs on over
  // switches and starts: the first 64-frame switch writes 1 to 64, the next 65 to 128.
  int32_t next = 1;
  std::atomic<int> count{0};

  // The callbacks carry no pointer to their host, so the static functions find it here. The
  // fixture sets it before a core exists and clears it after the core is gone.
  static Host* current;

  void played(long index, std::optional<uint64_t> position) {
    {
      // Held for the samples and the record but released before inside_switch runs. A hook may
      // call the driver, which may send a message, and on_message takes this same mutex, which
      // cannot be locked twice by one thread.
      std::lock_guard hold(mutex);
      const bool silent = silent_switches > 0;
      if (silent) --silent_switches;
      // The counter stands still during silent halves, so the first sounding frame is 1 however
      // many silent switches came before.
      for (long f = 0; f < frames; ++f, next += silent ? 0 : 1) {
        for (size_t c = 0; c < infos.size() && c < 2; ++c) {
          int32_t v = silent ? 0 : (c == 0 ? next : -next);
          std::memcpy(static_cast<uint8_t*>(infos[c].buffers[index]) + 4 * f, &v, 4);
        }
      }
      switches.push_back({index, position, std::this_thread::get_id()});
    }
    // Raised after the samples and the record are written, so wait_for(n) implies that n switches
    // are recorded. It does not imply that the hook of the last one has finished.
    int n = ++count;
    if (inside_switch) inside_switch(n);
  }

  static void on_switch(long index, asio::Bool) { current->played(index, std::nullopt); }
  static asio::Time* on_switch_time(asio::Time* time, long index, asio::Bool) {
    const auto& p = time->timeInfo.samplePosition;
    // The position comes as two 32-bit halves. Widening hi before the shift keeps its bits: hi 1
    // and lo 5 make 4294967301.
    current->played(index, (uint64_t{p.hi} << 32) | p.lo);
    return nullptr;
  }
  // The question about time info is answered without being recorded. Whatever else arrives is
  // recorded and accepted, so comparing the whole message list also catches a request that should
  // not have come.
  static long on_message(long selector, long value, void*, double*) {
    if (selector == asio::kAsioSupportsTimeInfo) return current->answers_time_info ? 1 : 0;
    std::lock_guard hold(current->mutex);
    current->messages.emplace_back(selector, value);
    return 1;
  }

  // The second entry, ASIO's callback for a changed sample rate, is null; the rate tests look for
  // a reset request among the messages instead.
  asio::Callbacks callbacks{on_switch, nullptr, on_message, on_switch_time};

  // Waits for this many switches in all.
  bool wait_for(int n) const {
    // n is compared with the running total, not with the switches since this call, so play() adds
    // the count it found beforehand.
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (count < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};
Host* Host::current = nullptr;

// The profile load_profile makes of an empty key: stereo 32-bit integer, 512
// frames; the clock 100 times faster, and a capture.
Profile base_profile() {
  Profile p;
  p.description = "Core Test";
  // Names and sample types belong together by index, so a test that adds a channel extends both
  // lists.
  p.channel_names = {"Out 1", "Out 2"};
  p.sample_types = {kInt32, kInt32};
  p.sample_rates = {44100, 48000, 88200, 96000, 176400, 192000};
  // Minimum, maximum and preferred size are equal, so 64 is the one size allowed. A test that
  // needs another size widens the range first.
  p.buffer_preferred = p.buffer_min = p.buffer_max = 64;
  // 64 frames at 44100 Hz last about 1.45 ms; at this speed a period comes to about 15
  // microseconds, so tests of many switches end quickly.
  p.clock_speed = 100;
  p.capture_folder = L"capture";
  return p;
}

class DriverCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Host::current = &host_; }
  void TearDown() override {
    // The core goes first: a driver may call back for as long as it exists, and a callback after
    // the next line would go through a null host.
    core_.reset();
    Host::current = nullptr;
  }

  // A key of its own for each core, since a profile's settings outlive its instances.
  DriverCore& open(const Profile& profile, bool init = true) {
    // The old instance is gone before its successor is made, so the two never overlap and the new
    // one finds whatever settings the old one left under the same key.
    core_.reset();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Widening character by character is enough for the ASCII names tests have. The last argument
    // is the name the driver reports until init gives it a profile.
    core_ = std::make_unique<DriverCore>(system_, std::wstring(name.begin(), name.end()), "fallback");
    if (init) EXPECT_TRUE(core_->init(profile)) << error();
    return *core_;
  }

  std::string error() const {
    // Zeroed, so the result is an empty string if the driver writes nothing.
    char text[124] = {};
    core_->getErrorMessage(text);
    return text;
  }

  // Buffers for the first `channels` channels at the profile's size.
  asio::Error create(long channels, long frames = 64) {
    // The frame count and the channel list are set before createBuffers, because a driver that
    // calls back while stopped may hand over a half as soon as the buffers exist.
    host_.frames = frames;
    // Fresh entries carry no pointers from an earlier buffer set, and their zero isInput asks for
    // output channels.
    host_.infos.assign(static_cast<size_t>(channels), asio::BufferInfo{});
    for (long c = 0; c < channels; ++c) host_.infos[static_cast<size_t>(c)].channelNum = c;
    return core_->createBuffers(host_.infos.data(), channels, frames, &host_.callbacks);
  }

  // Plays at least `switches` switches.
  void play(int switches) {
    // The clock runs on until stop(), so more switches than asked for may arrive. Tests therefore
    // compare with "at least" or with what the host recorded.
    int before = host_.count;
    ASSERT_EQ(core_->start(), asio::ASE_OK) << error();
    ASSERT_TRUE(host_.wait_for(before + switches)) << "only " << host_.count << " switches";
    ASSERT_EQ(core_->stop(), asio::ASE_OK);
  }

  // The counter's frames the host wrote, as channel 0 of the capture has them.
  std::vector<int32_t> heard(size_t capture = 0) const {
    std::vector<int32_t> out;
    // Captures pile up, one for each buffer set, so index 0 is the first since the list was last
    // cleared. Call this after stop(), as the record has no lock.
    const CaptureRecord& r = *system_.captures.at(capture);
    for (size_t f = 0; f < r.frames(); ++f) out.push_back(r.int32_at(f, 0));
    return out;
  }

  // The system and the host are declared before the core, so they are destroyed after it and
  // outlast its references to them.
  MemorySystem system_;
  Host host_;
  std::unique_ptr<DriverCore> core_;
};

// 1, 2, 3, ... without a gap or a repeat, after `silence` zeros.
void expect_counter(const std::vector<int32_t>& heard, size_t silence, size_t at_least) {
  ASSERT_GE(heard.size(), silence + at_least);
  for (size_t f = 0; f < heard.size(); ++f) {
    // With a silence of 100, frame 99 has to be 0 and frame 100 has to be 1. A lost frame shows as
    // a jump and a doubled one as a repeat, at the exact frame.
    int32_t want = f < silence ? 0 : static_cast<int32_t>(f - silence + 1);
    ASSERT_EQ(heard[f], want) << "frame " << f;
  }
}

TEST_F(DriverCoreTest, ProfileValuesShapeWhatTheDriverReports) {
  Profile p = base_profile();
  p.channel_names = {"Left", "Right", "Rear"};
  p.sample_types = {kInt32, kInt16, kInt32};
  p.refused_rates = {48000};
  p.output_latency = 100;
  DriverCore& core = open(p);
  long in = -1, out = -1;
  ASSERT_EQ(core.getChannels(&in, &out), asio::ASE_OK);
  EXPECT_EQ(in, 0);
  EXPECT_EQ(out, 3);
  asio::ChannelInfo info{};
  info.channel = 1;
  ASSERT_EQ(core.getChannelInfo(&info), asio::ASE_OK);
  EXPECT_STREQ(info.name, "Right");
  EXPECT_EQ(info.type, kInt16);
  EXPECT_EQ(info.isActive, 0);
  info.channel = 3;
  EXPECT_EQ(core.getChannelInfo(&info), asio::ASE_InvalidParameter);
  EXPECT_EQ(core.canSampleRate(44100), asio::ASE_OK);
  // 48000 is in the profile's list of rates but also refused, so the refusal wins; 32000 is not in
  // the list at all. Both get the same answer.
  EXPECT_EQ(core.canSampleRate(48000), asio::ASE_NoClock);
  EXPECT_EQ(core.canSampleRate(32000), asio::ASE_NoClock);
  asio::SampleRate rate = 0;
  ASSERT_EQ(core.getSampleRate(&rate), asio::ASE_OK);
  EXPECT_EQ(rate, 44100);
  long li = -1, lo = -1;
  ASSERT_EQ(core.getLatencies(&li, &lo), asio::ASE_OK);
  EXPECT_EQ(lo, 100);
  char name[32] = {};
  core.getDriverName(name);
  EXPECT_STREQ(name, "Core Test");
  EXPECT_EQ(core.outputReady(), asio::ASE_OK);

  // Granularity as getBufferSize answers it: {min, max, profile's value} -> answer.
  struct Row {
    long min, max, granularity, answer;
  };
  // A single size answers 0 whatever else holds, and a range without a granularity answers 1. The
  // value -1, ASIO's sign for powers of two, and the step 16 come back as they were set.
  for (Row row : {Row{64, 64, 0, 0}, Row{32, 128, 0, 1}, Row{32, 128, -1, -1}, Row{32, 128, 16, 16}}) {
    p = base_profile();
    p.buffer_min = row.min;
    p.buffer_max = row.max;
    p.buffer_granularity = row.granularity;
    long mn = 0, mx = 0, pref = 0, gran = 0;
    ASSERT_EQ(open(p).getBufferSize(&mn, &mx, &pref, &gran), asio::ASE_OK);
    EXPECT_EQ(mn, row.min);
    EXPECT_EQ(mx, row.max);
    EXPECT_EQ(pref, 64);
    EXPECT_EQ(gran, row.answer) << row.min << ".." << row.max << " granularity " << row.granularity;
  }
  p = base_profile();
  p.output_ready = false;
  EXPECT_EQ(open(p).outputReady(), asio::ASE_NotPresent);
}

TEST_F(DriverCoreTest, OperationsBeforeInitAnswerNotPresentAndTheNameIsTheKeys) {
  // With init false the profile is not handed to the core at all, so the name below can only come
  // from the constructor.
  DriverCore& core = open(base_profile(), false);
  long a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(core.getChannels(&a, &b), asio::ASE_NotPresent);
  EXPECT_EQ(core.getBufferSize(&a, &b, &c, &d), asio::ASE_NotPresent);
  EXPECT_EQ(core.start(), asio::ASE_NotPresent);
  EXPECT_EQ(core.outputReady(), asio::ASE_NotPresent);
  char name[32] = {};
  core.getDriverName(name);
  EXPECT_STREQ(name, "fallback");
}

TEST_F(DriverCoreTest, CreateBuffersRefusesWhatTheProfileDoesNotAllowAndKeepsNoState) {
  Profile p = base_profile();
  p.buffer_min = 32;
  p.buffer_max = 256;
  // Sizes now run 32, 48, 64 and so on to 256. 40 lies in the range but 8 past a step, while 96 is
  // on a step and fails only through the refused list.
  p.buffer_granularity = 16;
  p.refused_buffer_sizes = {96};
  p.channel_names.push_back("Out 3");
  p.sample_types.push_back(kInt32);
  struct Row {
    const char* what;
    long size;
    std::vector<long> channels;
    bool input = false;
  };
  const Row rows[] = {
      {"below the minimum", 16, {0}},      {"above the maximum", 512, {0}},
      {"off the granularity", 40, {0}},    {"a refused size", 96, {0}},
      {"a channel twice", 64, {0, 0}},     {"a channel out of range", 64, {3}},
      {"an input channel", 64, {0}, true}, {"more channels than it has", 64, {0, 1, 2, 0}},
  };
  DriverCore& core = open(p);
  for (const Row& row : rows) {
    std::vector<asio::BufferInfo> infos(row.channels.size());
    for (size_t i = 0; i < infos.size(); ++i) {
      infos[i].channelNum = row.channels[i];
      infos[i].isInput = row.input;
      // A non-null address to start from, so that the null found after the call shows that the
      // driver cleared it on refusal.
      infos[i].buffers[0] = infos[i].buffers[1] = &infos;
    }
    EXPECT_EQ(core.createBuffers(infos.data(), static_cast<long>(infos.size()), row.size, &host_.callbacks),
              asio::ASE_InvalidParameter)
        << row.what;
    EXPECT_EQ(infos[0].buffers[0], nullptr) << row.what;
  }
  // Neither init nor a refused createBuffers opens a capture, so refusals leave no empty
  // recordings behind.
  EXPECT_TRUE(system_.captures.empty());
  // 48 is the minimum plus one step of 16. That it succeeds after the refusals shows they left no
  // half-made buffer set; a second set without a dispose is then refused.
  EXPECT_EQ(create(2, 48), asio::ASE_OK);
  EXPECT_EQ(create(2, 48), asio::ASE_InvalidMode);
  EXPECT_EQ(core.disposeBuffers(), asio::ASE_OK);

  // open_capture throws for this folder. createBuffers has to turn that into an error code and
  // keep the text for getErrorMessage.
  p.capture_folder = L"unwritable";
  open(p);
  EXPECT_EQ(create(2), asio::ASE_HWMalfunction);
  EXPECT_NE(error().find("unwritable"), std::string::npos) << error();
}

TEST_F(DriverCoreTest, TheClockAlternatesHalvesWithTheirPositionsAndEachStopLogsItsSwitches) {
  DriverCore& core = open(base_profile());
  ASSERT_EQ(create(2), asio::ASE_OK);
  asio::Samples pos{};
  asio::TimeStamp stamp{};
  EXPECT_EQ(core.getSamplePosition(&pos, &stamp), asio::ASE_SPNotAdvancing);
  // What getSamplePosition answers inside each switch, as hosts ask it there.
  std::vector<uint64_t> asked;
  // The hook fills the list on the clock's thread, so it is read only after play() has stopped the
  // driver.
  host_.inside_switch = [&](int) {
    asio::Samples p{};
    asio::TimeStamp t{};
    // Answers with a zero time stamp are left out, so the equal sizes checked below also show that
    // each switch had a real stamp.
    if (core.getSamplePosition(&p, &t) == asio::ASE_OK && (t.hi || t.lo))
      asked.push_back((uint64_t{p.hi} << 32) | p.lo);
  };
  play(20);
  ASSERT_GE(host_.switches.size(), 20u);
  ASSERT_EQ(asked.size(), host_.switches.size());
  for (size_t n = 0; n < host_.switches.size(); ++n) {
    // Switch 3 has to hand over half 1 at position 3 * 64 = 192. An empty position is unequal to a
    // number, so a plain callback would fail the next check.
    EXPECT_EQ(host_.switches[n].index, static_cast<long>(n & 1)) << n;
    EXPECT_EQ(host_.switches[n].position, n * 64) << n;
    EXPECT_EQ(asked[n], n * 64) << n;
    EXPECT_NE(host_.switches[n].thread, std::this_thread::get_id());
  }
  host_.inside_switch = nullptr;
  EXPECT_EQ(system_.clock_threads, 1);
  ASSERT_EQ(system_.lines[L"switches.log"].size(), 1u);
  // rfind with position 0 tests whether the line starts with this text. What follows is a measured
  // time, which differs from run to run.
  EXPECT_EQ(system_.lines[L"switches.log"][0].rfind(
                "stopped after " + std::to_string(host_.switches.size()) + " switches, each at most ", 0),
            0u)
      << system_.lines[L"switches.log"][0];

  // Without the host's word on time info, plain switches and no position.
  open(base_profile());
  // Setting this after init is early enough, since the driver gets the callbacks through
  // createBuffers and cannot ask before that.
  host_.answers_time_info = false;
  host_.switches.clear();
  ASSERT_EQ(create(2), asio::ASE_OK);
  play(2);
  EXPECT_FALSE(host_.switches[0].position.has_value());
}

TEST_F(DriverCoreTest, TheCaptureHearsEveryFrameOnceAfterTheOutputLatency) {
  for (long latency : {0L, 100L}) {
    Profile p = base_profile();
    p.output_latency = latency;
    // All that was handed over is heard, so the capture ends where the host did.
    p.play_held_after_stop = true;
    system_.captures.clear();
    // The host outlives the loop's cores, so its counter has to start anew for the capture to
    // begin at 1.
    host_.next = 1;
    open(p);
    ASSERT_EQ(create(2), asio::ASE_OK);
    play(10);
    std::vector<int32_t> frames = heard();
    expect_counter(frames, static_cast<size_t>(latency), 10 * 64 - static_cast<size_t>(latency));
    // The capture is as long as what was handed over, and the latency's silence is part of that
    // length. If 704 frames were handed over at latency 100, it holds 100 zeros and then 1 to 604.
    EXPECT_EQ(frames.size(), static_cast<size_t>(host_.next - 1) + 0u) << "latency " << latency;
    // Channel 1 holds the negative of channel 0, so swapped channels or a wrong stride would show
    // in the last frame.
    EXPECT_EQ(system_.captures[0]->int32_at(frames.size() - 1, 1), -frames.back());
    EXPECT_GE(system_.captures[0]->syncs, 1);
  }
}

TEST_F(DriverCoreTest, AStopHearsNoMoreOfTheLatestBufferThanPlayedAndAStartDropsWhatTheLatencyHeld) {
  Profile p = base_profile();
  p.output_latency = 100;
  // Real time, and buffers of 93 ms: a stop comes before the first has played.
  p.clock_speed = 1;
  p.buffer_preferred = p.buffer_min = p.buffer_max = 4096;
  DriverCore& core = open(p);
  ASSERT_EQ(create(2, 4096), asio::ASE_OK);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(core.start(), asio::ASE_OK);
  ASSERT_TRUE(host_.wait_for(1));
  ASSERT_EQ(core.stop(), asio::ASE_OK);
  // Taken after stop() has returned, so it is at least the time the driver ran, and the bound
  // below cannot be too tight. After 10 ms, for example, at most 442 frames may have been heard.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::vector<int32_t> first = heard();
  // No more than the time since the start played, and never the whole buffer
  // unless that much time passed.
  EXPECT_LE(static_cast<double>(first.size()), std::min(4096.0, seconds * 44100 + 1)) << seconds << " s";
  // The first value the host will write after the second start. After one 4096-frame switch it is
  // 4097, even if far fewer frames were heard.
  int32_t next = host_.next;
  // Two switches: the first buffer of this start has played whole.
  play(2);
  std::vector<int32_t> all = heard();
  // Makes sure that the silence and the frame behind it exist before they are indexed.
  ASSERT_GT(all.size(), first.size() + 100);
  // After the start, the latency's silence again, then what came after the start.
  for (size_t f = first.size(); f < first.size() + 100; ++f) EXPECT_EQ(all[f], 0) << f;
  // What the first start handed over but had not played must not turn up here, so the counter
  // jumps from what was heard last to this value.
  EXPECT_EQ(all[first.size() + 100], next);
}

TEST_F(DriverCoreTest, ResetAndBufferSizeRequestsReachTheHostOncePerBufferSet) {
  for (bool in_switch : {false, true}) {
    Profile p = base_profile();
    p.reset_after = 3;
    p.buffer_size_change_after = 5;
    p.new_buffer_size = 32;
    // The new size has to lie within the profile's range, so the minimum is lowered to it.
    p.buffer_min = 32;
    p.requests_in_switch = in_switch;
    DriverCore& core = open(p);
    host_.messages.clear();
    host_.next = 1;
    ASSERT_EQ(create(2), asio::ASE_OK);
    // Twelve switches are played but eleven buffers are demanded below: without
    // play_held_after_stop, a stop may cut the latest one short.
    play(12);
    // Comparing the whole list shows that each request came once, the reset first, although the
    // clock ran well past both thresholds.
    std::vector<std::pair<long, long>> want = {{asio::kAsioResetRequest, 0}, {asio::kAsioBufferSizeChange, 32}};
    EXPECT_EQ(host_.messages, want) << "in switch " << in_switch;
    long mn = 0, mx = 0, pref = 0, gran = 0;
    core.getBufferSize(&mn, &mx, &pref, &gran);
    // The preferred size changes at the request, while the existing buffers go on at 64 frames.
    EXPECT_EQ(pref, 32);
    // The requests' frames are heard in both orders; the order only moves the
    // capture against the host's reaction.
    expect_counter(heard(system_.captures.size() - 1), 0, 11 * 64);
    system_.captures.clear();
  }
}

TEST_F(DriverCoreTest, PartialAfterRequestHearsOnlyTheFirstHalfOfEachBufferAfterIt) {
  Profile p = base_profile();
  p.reset_after = 2;
  p.partial_after_request = true;
  p.play_held_after_stop = true;
  open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  play(6);
  std::vector<int32_t> frames = heard();
  ASSERT_GE(frames.size(), 6u * 64);
  for (size_t f = 0; f < frames.size(); ++f) {
    // The cut starts at frame 128, after two buffers. Frame 159 still holds 160, frames 160 to 191
    // are silent and frame 192 holds 193, since the host's counter runs on through the part that
    // is not heard.
    const bool cut = f >= 2 * 64 && f % 64 >= 32;
    EXPECT_EQ(frames[f], cut ? 0 : static_cast<int32_t>(f + 1)) << f;
  }
}

TEST_F(DriverCoreTest, SwitchInStartCallsBackOnTheCallersThreadAndPlaysOrOverwritesThatHalf) {
  for (uint32_t mode : {1u, 2u}) {
    Profile p = base_profile();
    p.switch_in_start = mode;
    p.play_held_after_stop = true;
    system_.captures.clear();
    host_.switches.clear();
    host_.next = 1;
    open(p);
    ASSERT_EQ(create(2), asio::ASE_OK);
    // The switch made inside start() counts towards these four, because play() notes the count
    // before it starts.
    play(4);
    ASSERT_GE(host_.switches.size(), 4u);
    // start() makes this callback itself before it returns, so it bears the test's own thread id.
    EXPECT_EQ(host_.switches[0].thread, std::this_thread::get_id());
    EXPECT_EQ(host_.switches[0].index, 0);
    // 2 plays it first and goes on with half 1; 1 overwrites it and starts again at half 0.
    EXPECT_EQ(host_.switches[1].index, mode == 2 ? 1 : 0) << mode;
    std::vector<int32_t> frames = heard();
    if (mode == 2) {
      expect_counter(frames, 0, 4 * 64);
    } else {
      // The clock's first switch gets half 0 again, written anew from frame 65.
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames[0], 65);
    }
  }
}

TEST_F(DriverCoreTest, StopAfterBuffersEndsTheCallbacksForGoodButStopStillReturns) {
  Profile p = base_profile();
  p.stop_after = 5;
  DriverCore& core = open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  ASSERT_EQ(core.start(), asio::ASE_OK);
  ASSERT_TRUE(host_.wait_for(5));
  // As long again as the five took, and then some: no sixth comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Five periods take less than a millisecond at this clock speed, so a sixth switch would have
  // come during the sleep.
  EXPECT_EQ(host_.count, 5);
  EXPECT_EQ(core.stop(), asio::ASE_OK);
}

TEST_F(DriverCoreTest, RateChangesThatNeedBuffersOrANewInstance) {
  Profile p = base_profile();
  p.rate_needs_buffers = 1;
  DriverCore& core = open(p);
  // With the value 1 a rate change is refused until buffers exist. With the value 2, further down,
  // it is refused although they do.
  EXPECT_EQ(core.setSampleRate(48000), asio::ASE_NoClock);
  ASSERT_EQ(create(2), asio::ASE_OK);
  EXPECT_EQ(core.setSampleRate(48000), asio::ASE_OK);
  asio::SampleRate rate = 0;
  core.getSampleRate(&rate);
  EXPECT_EQ(rate, 48000);
  // A capture states a single rate, so the one opened at the old rate is discarded and the host is
  // asked for a reset. The next createBuffers opens one at 48000.
  EXPECT_TRUE(system_.captures[0]->discarded);
  EXPECT_EQ(host_.messages, (std::vector<std::pair<long, long>>{{asio::kAsioResetRequest, 0}}));
  ASSERT_EQ(core.disposeBuffers(), asio::ASE_OK);
  ASSERT_EQ(create(2), asio::ASE_OK);
  EXPECT_EQ(system_.capture_rates.back(), 48000u);

  p.rate_needs_buffers = 2;
  open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  EXPECT_EQ(core_->setSampleRate(48000), asio::ASE_NoClock);

  // The rate is kept for the next instance of the same profile, not this one.
  p.rate_needs_buffers = 0;
  p.rate_in_new_instance = true;
  host_.messages.clear();
  open(p);
  EXPECT_EQ(core_->setSampleRate(96000), asio::ASE_NoClock);
  ASSERT_EQ(create(2), asio::ASE_OK);
  EXPECT_EQ(core_->setSampleRate(96000), asio::ASE_OK);
  core_->getSampleRate(&rate);
  // The call succeeded but this instance keeps its rate. It also shows that the 48000 set on the
  // first instance was not carried over, unlike the 96000 the next instance reports.
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(host_.messages, (std::vector<std::pair<long, long>>{{asio::kAsioResetRequest, 0}}));
  open(p);
  core_->getSampleRate(&rate);
  EXPECT_EQ(rate, 96000);

  // Otherwise a rate changes only without buffers, since the capture states one.
  open(base_profile());
  EXPECT_EQ(core_->setSampleRate(96000), asio::ASE_OK);
  ASSERT_EQ(create(2), asio::ASE_OK);
  EXPECT_EQ(system_.capture_rates.back(), 96000u);
  // The rate itself is supported; it is the open buffer set that forbids the change.
  EXPECT_EQ(core_->setSampleRate(48000), asio::ASE_InvalidMode);
}

TEST_F(DriverCoreTest, LatencyOnceRunningAndShortPeriodsHoldingAHalf) {
  Profile p = base_profile();
  p.output_latency = 200;
  p.latency_once_running = true;
  DriverCore& core = open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  long in = 0, out = -1;
  core.getLatencies(&in, &out);
  // Buffers alone do not bring out the configured latency. It shows once the clock runs and goes
  // back to 0 after the stop.
  EXPECT_EQ(out, 0);
  ASSERT_EQ(core.start(), asio::ASE_OK);
  ASSERT_TRUE(host_.wait_for(1));
  core.getLatencies(&in, &out);
  EXPECT_EQ(out, 200);
  ASSERT_EQ(core.stop(), asio::ASE_OK);
  core.getLatencies(&in, &out);
  EXPECT_EQ(out, 0);

  // A driver that plays the half filled before says so in its latency; at
  // the request its periods shorten to 16 frames of the old buffers, and its
  // position counts what it played.
  p = base_profile();
  p.short_periods_after_request = true;
  p.buffer_size_change_after = 4;
  p.new_buffer_size = 16;
  p.buffer_min = 16;
  host_.switches.clear();
  open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  core_->getLatencies(&in, &out);
  // One half of 64 frames, although the profile sets no output latency.
  EXPECT_EQ(out, 64);
  play(10);
  // In this mode the host gets a reset request in place of the buffer size message.
  EXPECT_EQ(host_.messages, (std::vector<std::pair<long, long>>{{asio::kAsioResetRequest, 0}}));
  ASSERT_GE(host_.switches.size(), 10u);
  for (size_t n = 0; n < 10; ++n) {
    // Switches 0 to 3 step by 64 frames. Switch 4 is at 256, and from there each step is 16: 272
    // for switch 5, 336 for switch 9.
    EXPECT_EQ(host_.switches[n].position, n < 4 ? n * 64 : 4 * 64 + (n - 4) * 16) << n;
  }
  // The next instance starts at the shorter period.
  long mn = 0, mx = 0, pref = 0, gran = 0;
  // The profile still says 64, so the 16 comes from what the former instance left under the key.
  open(p).getBufferSize(&mn, &mx, &pref, &gran);
  EXPECT_EQ(pref, 16);
}

TEST_F(DriverCoreTest, CallsBackWhileStoppedPlaysNothingOfIt) {
  Profile p = base_profile();
  p.calls_back_while_stopped = true;
  p.clock_speed = 1;
  DriverCore& core = open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  // start() is never called here, so these switches come from the stopped driver, and the count of
  // clock threads stays 0.
  ASSERT_TRUE(host_.wait_for(2));
  EXPECT_EQ(system_.clock_threads, 0);
  ASSERT_EQ(core.disposeBuffers(), asio::ASE_OK);
  // Read after the dispose, which works because the record is shared with the system. The host did
  // write samples, but none of them counts as played.
  EXPECT_TRUE(heard().empty());
}

TEST_F(DriverCoreTest, TheSoundEventIsSetOnceAtTheFirstHalfThatIsNotSilent) {
  Profile p = base_profile();
  p.sound_event = L"first sound";
  host_.silent_switches = 3;
  // Inside each switch: how often the event was set for the halves before it.
  std::vector<int> seen;
  host_.inside_switch = [&](int) { seen.push_back(system_.sound_sets); };
  open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  play(6);
  // A second start on the same buffers sounds from its first half, yet must not set the event
  // again.
  play(2);
  ASSERT_GE(seen.size(), 8u);
  // Halves one to three are silent and the fourth sounds. The event is set after the fourth
  // callback has returned, so the fifth is the first to see it.
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 5), (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(system_.sound_sets, 1);

  // An event that no process made is no fault.
  p.sound_event = L"nobody waits";
  host_.inside_switch = nullptr;
  open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  play(2);
}

TEST_F(DriverCoreTest, AHostStoppingOrDisposingFromInsideTheCallback) {
  DriverCore& core = open(base_profile());
  ASSERT_EQ(create(2), asio::ASE_OK);
  // Both start with a value other than the expected one, so the test fails if the hook never runs.
  std::atomic<asio::Error> dispose{0}, stop{1};
  host_.inside_switch = [&](int n) {
    if (n == 3) {
      dispose = core.disposeBuffers();
      stop = core.stop();
    }
  };
  ASSERT_EQ(core.start(), asio::ASE_OK);
  ASSERT_TRUE(host_.wait_for(3));
  // wait_for returns before the third hook has finished. The pause lets it finish and leaves time
  // for a fourth switch, which must not come.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(dispose, asio::ASE_InvalidMode);
  EXPECT_EQ(stop, asio::ASE_OK);
  EXPECT_EQ(host_.count, 3);
  EXPECT_EQ(core.stop(), asio::ASE_OK);
  EXPECT_EQ(core.disposeBuffers(), asio::ASE_OK);
}

TEST_F(DriverCoreTest, FailInitAndControlPanel) {
  Profile p = base_profile();
  p.fail_init = "the interface is not connected";
  // Opened without init, so that the failing init can be called here and its result checked.
  EXPECT_FALSE(open(p, false).init(p));
  EXPECT_EQ(error(), "the interface is not connected");
  EXPECT_FALSE(core_->initialised());
  p.fail_init.clear();
  EXPECT_EQ(open(p).controlPanel(), asio::ASE_OK);
  EXPECT_EQ(system_.lines[L"controlpanel.log"], (std::vector<std::string>{"controlPanel Core Test\r\n"}));
}

// For the race detector: the clock thread and the stopped thread against a
// caller that starts, stops and asks, and a host that asks from inside its
// callbacks, as hosts do.
TEST_F(DriverCoreTest, StartsAndStopsWhileTheHostAsksFromBothSides) {
  Profile p = base_profile();
  // With this set the callbacks go on between the rounds too, so starts and stops also meet the
  // thread that serves a stopped driver.
  p.calls_back_while_stopped = true;
  p.latency_once_running = true;
  p.output_latency = 32;
  p.buffer_size_change_after = 40;
  p.new_buffer_size = 32;
  p.buffer_min = 32;
  p.sound_event = L"first sound";
  DriverCore& core = open(p);
  ASSERT_EQ(create(2), asio::ASE_OK);
  // The hook asks on whichever thread makes the callback, while the loop below asks the same
  // things on the test's thread.
  host_.inside_switch = [&](int) {
    asio::Samples pos{};
    asio::TimeStamp stamp{};
    long in = 0, out = 0;
    core.getSamplePosition(&pos, &stamp);
    core.getLatencies(&in, &out);
    core.outputReady();
  };
  for (int round = 0; round < 20; ++round) {
    const int before = host_.count;
    ASSERT_EQ(core.start(), asio::ASE_OK);
    // Every other round stops at once, while the clock thread begins.
    while (round % 2 == 0 && host_.count < before + 5) {
      asio::Samples pos{};
      asio::TimeStamp stamp{};
      long a = 0, b = 0, c = 0, d = 0;
      core.getSamplePosition(&pos, &stamp);
      core.getLatencies(&a, &b);
      core.getBufferSize(&a, &b, &c, &d);
    }
    ASSERT_EQ(core.stop(), asio::ASE_OK);
  }
  ASSERT_EQ(core.disposeBuffers(), asio::ASE_OK);
  // One clock thread for each of the twenty starts, even for those stopped at once. The thread
  // that calls back while stopped is not counted.
  EXPECT_EQ(system_.clock_threads, 20);
}

// Calls the operation a fault point names, with buffers where it needs them.
void call(DriverCore& core, FaultOperation op, Host& host, Profile p) {
  long a = 0, b = 0;
  host.frames = 64;
  host.infos.assign(2, asio::BufferInfo{});
  host.infos[1].channelNum = 1;
  // The result is ignored: the callers look for a throw, a crash or a hang, not for an error code.
  auto buffers = [&] { return core.createBuffers(host.infos.data(), 2, 64, &host.callbacks); };
  switch (op) {
    case FaultOperation::init:
      core.init(std::move(p));
      break;
    case FaultOperation::start:
    case FaultOperation::stop:
      buffers();
      // stop() is called without a start before it, so its fault point has to be reached in a
      // driver that is not running. disposeBuffers below is likewise called without buffers.
      op == FaultOperation::start ? core.start() : core.stop();
      break;
    case FaultOperation::createBuffers:
      buffers();
      break;
    case FaultOperation::disposeBuffers:
      core.disposeBuffers();
      break;
    case FaultOperation::controlPanel:
      core.controlPanel();
      break;
    case FaultOperation::getChannels:
      core.getChannels(&a, &b);
      break;
    // This one happens on the driver's clock thread and cannot be called from here. The tests that
    // want it create buffers and start the driver themselves.
    case FaultOperation::bufferSwitch:
      break;
  }
}

TEST_F(DriverCoreTest, ThrowInThrowsFromTheNamedOperationAndFromNoOther) {
  for (size_t i = 0; i < std::size(vasio::kFaultOperations); ++i) {
    // The cast relies on the enumerators counting up from 0 in the order of kFaultOperations.
    auto op = static_cast<FaultOperation>(i);
    if (op == FaultOperation::bufferSwitch) continue;
    Profile p = base_profile();
    p.throw_in = op;
    // Left without init so that a fault in init is thrown by call() below, inside the try block.
    open(p, false);
    // Every other operation works.
    if (op != FaultOperation::init) {
      ASSERT_TRUE(core_->init(p));
      long a = 0, b = 0;
      // getChannels stands for the operations that should still work, except when it is the faulty
      // one and would throw outside the try block.
      if (op != FaultOperation::getChannels) EXPECT_EQ(core_->getChannels(&a, &b), asio::ASE_OK);
    }
    try {
      call(*core_, op, host_, p);
      ADD_FAILURE() << vasio::fault_operation_name(op) << " did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "a C++ exception in " + std::string(vasio::fault_operation_name(op)) + ", as the profile asks");
    }
  }
}

TEST_F(DriverCoreTest, FaultsInBufferSwitchStopTheCallbacksButNotTheDriver) {
  for (int fault = 0; fault < 2; ++fault) {
    Profile p = base_profile();
    (fault == 0 ? p.throw_in : p.hang_in) = FaultOperation::bufferSwitch;
    DriverCore& core = open(p);
    host_.count = 0;
    ASSERT_EQ(create(2), asio::ASE_OK);
    ASSERT_EQ(core.start(), asio::ASE_OK);
    // Many periods of the clock pass: the thread is started and no switch comes.
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (system_.clock_threads < fault + 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Clock threads add up over both rounds, so the wait above looks for one and then for two. The
    // pause then covers many periods in which a switch could have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host_.count, 0) << fault;
    // Has to return in the second round as well, where the clock's thread hangs.
    EXPECT_EQ(core.stop(), asio::ASE_OK);
    EXPECT_EQ(core.disposeBuffers(), asio::ASE_OK);
  }
}

using DriverCoreDeathTest = DriverCoreTest;

TEST_F(DriverCoreDeathTest, CrashInEndsTheProcessInTheNamedOperation) {
  // In this style the child runs the test program anew instead of continuing from a fork, which
  // matters as the driver has threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t i = 0; i < std::size(vasio::kFaultOperations); ++i) {
    auto op = static_cast<FaultOperation>(i);
    Profile p = base_profile();
    p.crash_in = op;
    // The child has to end abnormally. If the operation returns, it exits with 0, which does not
    // count as a death, so the test fails.
    EXPECT_DEATH(
        {
          open(p, false);
          if (op != FaultOperation::init) core_->init(p);
          call(*core_, op, host_, p);
          if (op == FaultOperation::bufferSwitch) {
            // The crash is due on the clock's thread, so the child sleeps to give it time and is
            // ended by it long before the sleep is over.
            create(2);
            core_->start();
            std::this_thread::sleep_for(kPatience);
          }
          std::fprintf(stderr, "no crash\n");
          std::_Exit(0);
        },
        "")
        << vasio::fault_operation_name(op);
  }
}

TEST_F(DriverCoreDeathTest, HangInNeverReturnsFromTheNamedOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t i = 0; i < std::size(vasio::kFaultOperations); ++i) {
    auto op = static_cast<FaultOperation>(i);
    // A hang in the callback leaves the calling thread free, so it is tested with the other
    // callback faults.
    if (op == FaultOperation::bufferSwitch) continue;
    Profile p = base_profile();
    p.hang_in = op;
    // The child ends with 3 once the operation has had time to return, 4 if it did.
    EXPECT_EXIT(
        {
          open(p, false);
          if (op != FaultOperation::init) core_->init(p);
          std::thread([&] {
            // Runs on a detached thread so that the child's main thread can keep time. _Exit ends
            // the child without joining or destroying anything, which might wait for the hung
            // operation.
            call(*core_, op, host_, p);
            std::_Exit(4);
          }).detach();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "")
        << vasio::fault_operation_name(op);
  }
}

}  // namespace
}  // namespace vasio_test
