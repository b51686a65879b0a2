// The virtual driver created through COM on a single-threaded apartment, as a
// host creates it, and driven through every operation.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "corekit/win/com_init.h"
#include "corekit/win/handle.h"
#include "drivers/virtual/capture_file.h"
#include "drivers/virtual/profile_values.h"
#include "test_host.h"

namespace vasio_test {
namespace {

using vasio::ProfileValues;

// Each test calls open() for a registered profile with its driver and host() for the other side of
// the stream. Both replace what an earlier call made, so a test can loop over profiles, but a
// reference from the earlier call is then dead. Members are destroyed in reverse order, which
// makes their order part of the fixture's behaviour.
class VirtualDriverTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so no test has to check COM itself.
  void SetUp() override { ASSERT_TRUE(com_); }
  void TearDown() override {
    host_.reset();
    profile_.reset();
  }

  // Registers the test profile with these values and creates its driver.
  DriverRef& open(const ProfileValues& values, bool init = true) {
    // The old driver goes before its own registration does, and the new one is created only once
    // the new values are in the registry.
    driver_.reset();
    profile_.reset();
    profile_.emplace(kProfile, kClsid, values);
    driver_ = std::make_unique<DriverRef>(kClsid);
    if (init) {
      // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A
      // test goes on after a failed init and meets its effects in later calls.
      EXPECT_EQ((*driver_)->init(nullptr), 1) << error_message();
    }
    return *driver_;
  }

  std::string error_message() {
    // Zeroed, so a driver that writes nothing gives an empty string.
    char text[124] = {};
    (*driver_)->getErrorMessage(text);
    return text;
  }

  TestHost& host() {
    // emplace destroys the old host before it builds the new one, so two never exist at once,
    // which the global lookup in the callbacks needs. The new host starts with all its counters at
    // zero.
    host_.emplace();
    return *host_;
  }

  // First, so the driver is released before COM ends.
  corekit::win::unique_com_init com_;
  std::optional<vasio::ScopedProfile> profile_;
  std::unique_ptr<DriverRef> driver_;
  std::optional<TestHost> host_;
};

TEST_F(VirtualDriverTest, ChannelsNamesAndSizesFollowTheProfile) {
  // Three channels but two names: the third falls back to its number, Out 3. The second name is
  // cut to 31 characters and a terminator, which fill the 32 bytes.
  DriverRef& d = open({{"Description", "Test Card"},
                       {"Channels", "3"},
                       {"ChannelNames", "Main L|A name far longer than thirty-one bytes"},
                       {"SampleTypes", "18,2,19"},
                       {"BufferSize", "256"},
                       {"BufferMin", "64"},
                       {"BufferMax", "1024"},
                       {"OutputLatency", "300"}});
  char name[32];
  d->getDriverName(name);
  EXPECT_STREQ(name, "Test Card");

  long inputs = -1, outputs = -1;
  ASSERT_EQ(d->getChannels(&inputs, &outputs), asio::ASE_OK);
  EXPECT_EQ(inputs, 0);
  EXPECT_EQ(outputs, 3);

  struct Row {
    long channel;
    asio::SampleType type;
    const char* name;
  } rows[] = {{0, 18, "Main L"}, {1, 2, "A name far longer than thirty-o"}, {2, 19, "Out 3"}};
  for (const Row& row : rows) {
    asio::ChannelInfo info{};
    info.channel = row.channel;
    ASSERT_EQ(d->getChannelInfo(&info), asio::ASE_OK) << row.channel;
    EXPECT_EQ(info.type, row.type) << row.channel;
    EXPECT_STREQ(info.name, row.name) << row.channel;
    // No buffers exist yet, so no channel is active.
    EXPECT_EQ(info.isActive, 0) << row.channel;
  }
  // The first index past the outputs, a negative index, and input 0 of a driver that has no
  // inputs.
  for (auto [channel, input] : {std::pair{3L, 0L}, {-1L, 0L}, {0L, 1L}}) {
    asio::ChannelInfo info{};
    info.channel = channel;
    info.isInput = input;
    EXPECT_EQ(d->getChannelInfo(&info), asio::ASE_InvalidParameter) << channel << " input " << input;
  }

  long min = 0, max = 0, preferred = 0, granularity = 0;
  ASSERT_EQ(d->getBufferSize(&min, &max, &preferred, &granularity), asio::ASE_OK);
  EXPECT_EQ(min, 64);
  EXPECT_EQ(max, 1024);
  EXPECT_EQ(preferred, 256);
  long in_latency = -1, out_latency = -1;
  ASSERT_EQ(d->getLatencies(&in_latency, &out_latency), asio::ASE_OK);
  EXPECT_EQ(out_latency, 300);

  asio::ClockSource sources[2] = {};
  // The count goes in as the room in the array and comes back as the number of sources filled in,
  // here 1 of 2.
  long count = 2;
  ASSERT_EQ(d->getClockSources(sources, &count), asio::ASE_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(sources[0].isCurrentSource, 1);
  EXPECT_EQ(d->setClockSource(1), asio::ASE_InvalidParameter);
}

TEST_F(VirtualDriverTest, DefaultsAndOperationsBeforeInit) {
  // Created but not initialised, so that the same object can be asked before and after init.
  DriverRef& d = open({}, false);
  long a = 0, b = 0, c = 0, g = 0;
  asio::ChannelInfo info{};
  EXPECT_EQ(d->getChannels(&a, &b), asio::ASE_NotPresent);
  EXPECT_EQ(d->getBufferSize(&a, &b, &c, &g), asio::ASE_NotPresent);
  EXPECT_EQ(d->getChannelInfo(&info), asio::ASE_NotPresent);
  EXPECT_EQ(d->start(), asio::ASE_NotPresent);
  EXPECT_EQ(d->disposeBuffers(), asio::ASE_NotPresent);
  // The same call answers ASE_OK after init, so this answer comes from the missing init and not
  // from the profile.
  EXPECT_EQ(d->outputReady(), asio::ASE_NotPresent);

  ASSERT_EQ(d->init(nullptr), 1);
  char name[32];
  d->getDriverName(name);
  // Without a Description the driver goes by the name of its profile.
  EXPECT_STREQ(name, kProfile);
  ASSERT_EQ(d->getChannels(&a, &b), asio::ASE_OK);
  EXPECT_EQ(b, 2);
  info.channel = 1;
  ASSERT_EQ(d->getChannelInfo(&info), asio::ASE_OK);
  EXPECT_EQ(info.type, asio::Int32LSB);
  EXPECT_STREQ(info.name, "Out 2");
  ASSERT_EQ(d->getBufferSize(&a, &b, &c, &g), asio::ASE_OK);
  // With no sizes in the profile, the minimum and maximum equal the preferred 512, and the
  // granularity of 0 fits a range of a single size.
  EXPECT_EQ(a, 512);
  EXPECT_EQ(b, 512);
  EXPECT_EQ(c, 512);
  EXPECT_EQ(g, 0);
  asio::SampleRate rate = 0;
  ASSERT_EQ(d->getSampleRate(&rate), asio::ASE_OK);
  EXPECT_EQ(rate, 44100.0);
  EXPECT_EQ(d->outputReady(), asio::ASE_OK);
  // A selector the driver does not support gets an answer like any other call, even with a null
  // argument.
  EXPECT_EQ(d->future(1, nullptr), asio::ASE_NotPresent);
  // Pointers a careless host leaves null are refused, not followed.
  EXPECT_EQ(d->getChannels(nullptr, nullptr), asio::ASE_InvalidParameter);
  EXPECT_EQ(d->getChannelInfo(nullptr), asio::ASE_InvalidParameter);
  EXPECT_EQ(d->getSampleRate(nullptr), asio::ASE_InvalidParameter);
}

TEST_F(VirtualDriverTest, RatesOutsideTheListAndRefusedRatesAnswerNoClock) {
  // 48000 is in both lists, and the refusal wins. 88200 is in neither and is refused for that
  // reason.
  DriverRef& d = open({{"SampleRates", "44100,48000,96000"}, {"RefuseRates", "48000"}});
  struct Row {
    double rate;
    asio::Error expected;
  } rows[] = {{44100, asio::ASE_OK},      {96000, asio::ASE_OK},  {48000, asio::ASE_NoClock},
              {88200, asio::ASE_NoClock}, {0, asio::ASE_NoClock}, {-44100, asio::ASE_NoClock}};
  for (const Row& row : rows) {
    // Asking and setting must agree for every row, so a host that asks first is not surprised
    // afterwards.
    EXPECT_EQ(d->canSampleRate(row.rate), row.expected) << row.rate;
    EXPECT_EQ(d->setSampleRate(row.rate), row.expected) << row.rate;
  }
  asio::SampleRate rate = 0;
  d->getSampleRate(&rate);
  // 96000 was set by the second row; the four refusals after it must not have changed it.
  EXPECT_EQ(rate, 96000.0) << "the last accepted rate is kept";
}

TEST_F(VirtualDriverTest, CreateBuffersRefusesBadRequestsWithoutLeavingState) {
  DriverRef& d = open({{"Channels", "4"}, {"BufferSize", "256"}, {"BufferMin", "128"}, {"BufferMax", "512"}});
  TestHost& h = host();
  // With four outputs, 4 is the first index too high. 127 and 513 lie one frame outside the range
  // of 128 to 512, so both ends are tested as inclusive.
  struct Row {
    const char* what;
    std::vector<long> channels;
    long frames;
  } rows[] = {{"channel beyond the outputs", {0, 4}, 256}, {"negative channel", {-1}, 256},
              {"the same channel twice", {1, 1}, 256},     {"no channels", {}, 256},
              {"size below the minimum", {0}, 127},        {"size above the maximum", {0}, 513}};
  for (const Row& row : rows)
    EXPECT_EQ(h.create_buffers(d.get(), row.channels, row.frames), asio::ASE_InvalidParameter) << row.what;

  asio::BufferInfo input{1, 0, {}};
  asio::Callbacks callbacks{};
  EXPECT_EQ(d->createBuffers(&input, 1, 256, &callbacks), asio::ASE_InvalidParameter) << "no bufferSwitch";
  EXPECT_EQ(d->createBuffers(&input, 1, 256, nullptr), asio::ASE_InvalidParameter) << "no callbacks";
  // Had a refused request left buffers behind, this would answer ASE_InvalidMode, as the second
  // creation further down does.
  EXPECT_EQ(h.create_buffers(d.get(), {0}, 256), asio::ASE_OK);
  asio::BufferInfo in_buffer{1, 0, {}};
  EXPECT_EQ(d->disposeBuffers(), asio::ASE_OK);
  // With bufferSwitch now set, the input channel is the only thing left to refuse.
  callbacks.bufferSwitch = [](long, asio::Bool) {};
  EXPECT_EQ(d->createBuffers(&in_buffer, 1, 256, &callbacks), asio::ASE_InvalidParameter) << "an input channel";

  // Refused requests left nothing behind: the state machine runs as new.
  EXPECT_EQ(d->start(), asio::ASE_InvalidMode) << "start without buffers";
  EXPECT_EQ(d->disposeBuffers(), asio::ASE_InvalidMode) << "nothing to dispose";
  // The channels are given out of order on purpose: activity belongs to the driver's channel
  // numbers, so 3 is active and 0 is not.
  ASSERT_EQ(h.create_buffers(d.get(), {3, 1}, 128), asio::ASE_OK);
  EXPECT_EQ(h.create_buffers(d.get(), {0}, 128), asio::ASE_InvalidMode) << "buffers exist";
  asio::ChannelInfo info{};
  info.channel = 3;
  d->getChannelInfo(&info);
  EXPECT_EQ(info.isActive, 1);
  info.channel = 0;
  d->getChannelInfo(&info);
  EXPECT_EQ(info.isActive, 0);
  long in_latency = 0, out_latency = 0;
  d->getLatencies(&in_latency, &out_latency);
  EXPECT_EQ(out_latency, 0) << "a profile that names none hears each half as it is filled";
  // The profile lists no rates, so the current one is the default 44100. Setting that again
  // changes nothing and is allowed even now.
  EXPECT_EQ(d->setSampleRate(48000), asio::ASE_InvalidMode) << "a new rate while buffers exist";
  EXPECT_EQ(d->setSampleRate(44100), asio::ASE_OK) << "the same rate";
  EXPECT_EQ(d->stop(), asio::ASE_OK) << "stop without start is harmless";
  EXPECT_EQ(d->disposeBuffers(), asio::ASE_OK);
}

TEST_F(VirtualDriverTest, RealTimeClockDeliversAboutRateOverBufferCallbacksASecond) {
  DriverRef& d = open({{"SampleRates", "48000"}, {"BufferSize", "2400"}});  // 20 a second
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0, 1}, 2400), asio::ASE_OK);
  asio::Samples position{};
  asio::TimeStamp stamp{};
  EXPECT_EQ(d->getSamplePosition(&position, &stamp), asio::ASE_SPNotAdvancing);
  // Taken before start(), and the end is read after stop(), so the measured span can only be
  // longer than the time the clock ran. That keeps the upper bound on switches valid on a slow
  // machine.
  const ULONGLONG started = GetTickCount64();
  ASSERT_EQ(d->start(), asio::ASE_OK);
  EXPECT_EQ(d->start(), asio::ASE_InvalidMode) << "already running";
  // Waited for, not slept for: a busy machine may hold the clock's thread up,
  // but never makes it faster than the clock.
  ASSERT_TRUE(h.wait_for_switches(12, 30000));
  ASSERT_EQ(d->getSamplePosition(&position, &stamp), asio::ASE_OK);
  ASSERT_EQ(d->stop(), asio::ASE_OK);
  const double seconds = static_cast<double>(GetTickCount64() - started + 16) / 1000;  // the tick's 16 ms
  long n = h.switches();
  EXPECT_GE(n, 12);
  // The first switch comes at the start, then one every 50 ms.
  EXPECT_LE(n, 1 + static_cast<long>(seconds * 20)) << "in " << seconds << " s";
  // Twelve switches span eleven gaps of 50 ms, 0.55 s; the 0.032 s taken off allow for the coarse
  // tick count, leaving 0.518 s.
  EXPECT_GE(seconds, 11 * 0.05 - 0.032) << "12 switches came faster than the clock";
  // The position moves in whole buffers. The low half of the 64-bit count is enough for a run this
  // short.
  EXPECT_EQ(position.lo % 2400, 0u);
  EXPECT_GT(position.lo, 0u);
  long after_stop = h.switches();
  // Four buffer periods, long enough for a clock still running to show itself.
  Sleep(200);
  EXPECT_EQ(h.switches(), after_stop) << "no callback after stop returned";
}

TEST_F(VirtualDriverTest, ClockSpeedRunsFasterThanRealTime) {
  DriverRef& d = open({{"SampleRates", "48000"}, {"BufferSize", "2400"}, {"ClockSpeed", "50"}});  // 1000 a second
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 2400), asio::ASE_OK);
  ASSERT_EQ(d->start(), asio::ASE_OK);
  // 48000 / 2400 × 50 is 1000 callbacks a second, so 200 should take about 0.2 s. In real time
  // they would need 10 s, so the 5 s limit cannot be met at normal speed.
  EXPECT_TRUE(h.wait_for_switches(200, 5000)) << "200 callbacks, 10 s of audio, took more than 5 s: " << h.switches();
  d->stop();
}

TEST_F(VirtualDriverTest, TimeInfoCallbackWhenBothSidesAgree) {
  struct Row {
    const char* profile_time_info;
    bool host_answers;
    bool expect_time_info;
  } rows[] = {{"1", true, true}, {"1", false, false}, {"0", true, false}};
  for (const Row& row : rows) {
    DriverRef& d = open({{"TimeInfo", row.profile_time_info}, {"BufferSize", "64"}, {"ClockSpeed", "10"}});
    TestHost& h = host();
    // Set before the buffers are created, so the host's answer is in place whenever the driver
    // asks for it.
    h.answer_time_info = row.host_answers;
    ASSERT_EQ(h.create_buffers(d.get(), {0}, 64), asio::ASE_OK);
    ASSERT_EQ(d->start(), asio::ASE_OK);
    EXPECT_TRUE(h.wait_for_switches(5, 5000));
    d->stop();
    // The two checks together demand that a stream uses one kind of callback throughout; a mixture
    // fails one of them.
    EXPECT_EQ(h.time_info_switches > 0, row.expect_time_info) << row.profile_time_info << " " << row.host_answers;
    EXPECT_EQ(h.plain_switches > 0, !row.expect_time_info) << row.profile_time_info << " " << row.host_answers;
  }
}

// Types chosen so every container size and both byte orders appear; channel 2
// gets no buffer.
TEST_F(VirtualDriverTest, CaptureHoldsExactlyTheBytesTheHostWrote) {
  // The folder is empty, so the first capture is number 0001.
  auto folder = fresh_folder("exact");
  // The same types as the codes in the profile, in the same order; a sample takes 2, 3, 8, 4 and 4
  // bytes.
  const std::vector<int32_t> types = {asio::Int16LSB, asio::Int24MSB, asio::Float64MSB, asio::Int32LSB24,
                                      asio::Float32LSB};
  DriverRef& d = open({{"Channels", "5"},
                       {"SampleTypes", "16,1,4,27,19"},
                       {"SampleRates", "48000"},
                       {"BufferSize", "96"},
                       {"ClockSpeed", "20"},
                       {"CaptureFolder", folder.string()}});
  TestHost& h = host();
  // The buffers are asked for in another order than the channels have, so a capture that followed
  // the buffers' order would put bytes in the wrong channel.
  ASSERT_EQ(h.create_buffers(d.get(), {4, 0, 1, 3}, 96), asio::ASE_OK);
  ASSERT_EQ(d->start(), asio::ASE_OK);
  ASSERT_TRUE(h.wait_for_switches(25, 10000));
  ASSERT_EQ(d->stop(), asio::ASE_OK);
  ASSERT_EQ(d->disposeBuffers(), asio::ASE_OK);
  driver_.reset();  // the capture must be complete once the driver is gone

  vasio::Capture capture = vasio::read_capture(folder / "capture-0001.wav");
  EXPECT_EQ(capture.rate, 48000u);
  EXPECT_EQ(capture.format_tag, 1) << "channel 0 is an integer type";
  EXPECT_EQ(capture.bits_per_sample, 16);
  EXPECT_EQ(capture.sample_types, types);
  auto written = h.written(5);
  // With no latency in the profile, every half handed over is captured whole: 25 switches make
  // 2400 frames. The real count is used because more may arrive before the stop.
  ASSERT_EQ(capture.frames(), static_cast<size_t>(h.switches()) * 96);
  for (size_t c = 0; c < 5; ++c) {
    std::vector<uint8_t> bytes = vasio::channel_bytes(capture, c);
    if (c == 2) {
      // The channel keeps its place in every frame, filled with zeros, so the later channels are
      // still found where they belong.
      EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0)) << "a channel without a buffer is silent";
    } else {
      EXPECT_TRUE(bytes == written[c]) << "channel " << c;
    }
  }
}

// The capture is what a listener hears: each half `OutputLatency` frames after
// its switch, and what the device held at a stop never.
TEST_F(VirtualDriverTest, OutputLatencyDelaysTheCaptureAndAStopDropsWhatItHeld) {
  auto folder = fresh_folder("latency");
  DriverRef& d = open({{"Channels", "1"},
                       {"SampleTypes", "16"},
                       {"BufferSize", "64"},
                       {"OutputLatency", "100"},
                       {"ClockSpeed", "20"},
                       {"CaptureFolder", folder.string()}});
  long input = 0, output = 0;
  ASSERT_EQ(d->getLatencies(&input, &output), asio::ASE_OK);
  EXPECT_EQ(output, 100);
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 64), asio::ASE_OK);
  // The host's bytes from both runs end up in one sequence, so the switches of each run are needed
  // to find where the second one begins.
  std::vector<size_t> run_switches;
  for (int run = 0; run < 2; ++run) {
    long before = h.switches();
    ASSERT_EQ(d->start(), asio::ASE_OK);
    ASSERT_TRUE(h.wait_for_switches(before + 10, 10000));
    ASSERT_EQ(d->stop(), asio::ASE_OK);
    // Counted after stop() has returned, when no further switch can come.
    run_switches.push_back(static_cast<size_t>(h.switches() - before));
  }
  ASSERT_EQ(d->disposeBuffers(), asio::ASE_OK);
  driver_.reset();
  std::vector<uint8_t> heard = vasio::channel_bytes(vasio::read_capture(folder / "capture-0001.wav"), 0);
  std::vector<uint8_t> written = h.written(1)[0];
  // As long as the clock ran; each start begins with 100 silent frames, and
  // each stop hears of its latest buffer only what was played by then.
  ASSERT_LE(heard.size(), written.size());
  // at walks through the capture and from through what the host wrote. They drift apart because
  // the capture has silence the host never wrote and lacks what the stops dropped.
  size_t at = 0, from = 0;
  for (size_t run = 0; run < run_switches.size(); ++run) {
    SCOPED_TRACE(run);
    // 64 frames of 2 bytes each: ten switches make 1280 bytes.
    const size_t run_bytes = run_switches[run] * 64 * 2;
    // 100 frames of 2 bytes. Fatal, because the iterators below must not run past the end.
    ASSERT_GE(heard.size(), at + 200);
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<long>(at), heard.begin() + static_cast<long>(at + 200),
                            [](uint8_t b) { return b == 0; }));
    at += 200;
    // The longest match up to the run's end, at most a buffer short of it.
    const size_t whole = run_bytes - 200;
    // For the last run the capture may end sooner than that, so the comparison is limited to the
    // bytes left.
    size_t n = std::min(whole, heard.size() - at);
    while (n > 0 && !std::equal(heard.begin() + static_cast<long>(at), heard.begin() + static_cast<long>(at + n),
                                written.begin() + static_cast<long>(from)))
      --n;
    // One buffer is 128 bytes, so of 1080 possible bytes at least 952 must have been heard.
    EXPECT_GE(n + 64 * 2, whole) << "a stop drops at most the rest of one buffer";
    at += n;
    // Moves over the whole run, dropped bytes included, while the line above moves only over what
    // was heard.
    from += run_bytes;
  }
  // The runs must account for the entire capture, with nothing left at its end.
  EXPECT_EQ(at, heard.size());
}

// Drivers that ask for a half inside start(), and a cable pulled after N buffers.
TEST_F(VirtualDriverTest, SwitchInStartAndCallbacksThatStop) {
  DriverRef& d = open({{"Channels", "1"},
                       {"BufferSize", "64"},
                       {"ClockSpeed", "20"},
                       {"SwitchInStart", "1"},
                       {"StopAfterBuffers", "5"}});
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 64), asio::ASE_OK);
  DWORD caller = GetCurrentThreadId();
  // The function is cleared after one call, so it checks only the switch made inside start();
  // later ones come from the clock.
  h.in_callback = [&] { EXPECT_EQ(GetCurrentThreadId(), caller) << "the first switch comes on the caller's thread"; };
  ASSERT_EQ(d->start(), asio::ASE_OK);
  EXPECT_EQ(h.switches(), 1);
  // One switch from start() and five from the clock make six, so waiting for a seventh has to time
  // out.
  EXPECT_FALSE(h.wait_for_switches(7, 1000)) << "the callbacks stop after five of the clock's";
  EXPECT_EQ(h.switches(), 6);
  ASSERT_EQ(d->stop(), asio::ASE_OK);
}

TEST_F(VirtualDriverTest, EachBufferSetGetsItsOwnCaptureReadableWhilePlaying) {
  auto folder = fresh_folder("numbering");
  // With this number occupied, the first set of buffers must take 0002 and the next one 0003.
  std::ofstream(folder / "capture-0001.wav") << "taken";
  DriverRef& d =
      open({{"SampleTypes", "19"}, {"BufferSize", "480"}, {"ClockSpeed", "4"}, {"CaptureFolder", folder.string()}});
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0, 1}, 480), asio::ASE_OK);
  ASSERT_EQ(d->start(), asio::ASE_OK);
  // The sizes are brought up to date about once a second while playing:
  // waited for, however long a busy machine takes.
  auto frames_so_far = [&]() -> size_t {
    // Reading throws until the file is usable, which counts here as no frames yet. That keeps the
    // loop below waiting instead of failing the test.
    try {
      return vasio::read_capture(folder / "capture-0002.wav").frames();
    } catch (const std::exception&) {
      return 0;  // not yet readable
    }
  };
  // Stops at the first captured frames or after 30 seconds. If the file is still unreadable then,
  // the read that follows throws and fails the test.
  for (ULONGLONG until = GetTickCount64() + 30000; frames_so_far() == 0 && GetTickCount64() < until;) Sleep(50);
  vasio::Capture early = vasio::read_capture(folder / "capture-0002.wav");
  EXPECT_EQ(early.format_tag, 3) << "channel 0 is a float type";
  EXPECT_EQ(early.bits_per_sample, 32);
  EXPECT_GT(early.frames(), 0u);
  ASSERT_EQ(d->disposeBuffers(), asio::ASE_OK) << "disposing a running stream stops it";
  ASSERT_EQ(h.create_buffers(d.get(), {1}, 480), asio::ASE_OK);
  EXPECT_TRUE(std::filesystem::exists(folder / "capture-0003.wav"));
  vasio::Capture first = vasio::read_capture(folder / "capture-0002.wav");
  // Of the buffer playing at the stop, only what was played by then.
  EXPECT_LE(first.frames(), static_cast<size_t>(h.switches()) * 480);
  EXPECT_GT(first.frames(), static_cast<size_t>(h.switches() - 1) * 480);
  std::ifstream taken(folder / "capture-0001.wav");
  std::string text;
  taken >> text;
  EXPECT_EQ(text, "taken") << "an existing file is never overwritten";
}

TEST_F(VirtualDriverTest, ResetAndBufferSizeChangeReachTheHostOncePerBufferSet) {
  DriverRef& d = open({{"BufferSize", "64"},
                       {"BufferMax", "256"},
                       {"ClockSpeed", "10"},
                       {"ResetAfterBuffers", "5"},
                       {"BufferSizeChangeAfter", "3"},
                       {"NewBufferSize", "256"}});
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 64), asio::ASE_OK);
  ASSERT_EQ(d->start(), asio::ASE_OK);
  // Twelve switches pass both marks, 3 and 5, with some to spare, so a request repeated soon
  // afterwards would be counted too.
  ASSERT_TRUE(h.wait_for_switches(12, 5000));
  d->stop();
  EXPECT_EQ(h.reset_requests, 1);
  EXPECT_EQ(h.size_changes, 1);
  EXPECT_EQ(h.last_new_size, 256);
  long min = 0, max = 0, preferred = 0, granularity = 0;
  d->getBufferSize(&min, &max, &preferred, &granularity);
  // After announcing the change the driver must also offer the new size, so a host that asks again
  // gets 256 and not 64.
  EXPECT_EQ(preferred, 256);

  // Started again on the same buffers: nothing more.
  long before = h.switches();
  ASSERT_EQ(d->start(), asio::ASE_OK);
  // Eight more switches would pass both marks again if the driver counted anew at every start.
  ASSERT_TRUE(h.wait_for_switches(before + 8, 5000));
  d->stop();
  EXPECT_EQ(h.reset_requests, 1);
  EXPECT_EQ(h.size_changes, 1);

  // New buffers, as a host does after the request: asked once again.
  ASSERT_EQ(d->disposeBuffers(), asio::ASE_OK);
  // The host follows the request and creates its buffers in the new size.
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 256), asio::ASE_OK);
  before = h.switches();
  ASSERT_EQ(d->start(), asio::ASE_OK);
  // Six switches take the new set past its own mark of 5.
  ASSERT_TRUE(h.wait_for_switches(before + 6, 5000));
  d->stop();
  EXPECT_EQ(h.reset_requests, 2);
}

TEST_F(VirtualDriverTest, FailInitAndBadProfilesAnswerFalseWithTheirText) {
  struct Row {
    ProfileValues values;
    const char* text;
  } rows[] = {
      {{{"FailInit", "The card is unplugged"}}, "The card is unplugged"},
      {{{"Channels", "0"}}, "Channels must be 1 to 1024"},
      {{{"SampleTypes", "99"}}, "SampleTypes '99' is not a sample type code"},
      {{{"Channels", "2"}, {"SampleTypes", "18,18,18"}}, "SampleTypes lists 3 codes for 2 channels"},
      {{{"SampleRates", "44100,fast"}}, "SampleRates 'fast' is not a sample rate in whole Hz"},
      {{{"BufferSize", "512"}, {"BufferMin", "1024"}}, "BufferSize must lie between BufferMin and BufferMax"},
      {{{"BufferSizeChangeAfter", "3"}}, "BufferSizeChangeAfter needs NewBufferSize"},
      {{{"HangIn", "play"}}, "HangIn 'play' is not an operation that can fail"},
      {{{"ClockSpeed", "0"}}, "ClockSpeed must be 1 or more"},
  };
  for (const Row& row : rows) {
    // Not initialised by open(), which would report the failure that is expected here.
    DriverRef& d = open(row.values, false);
    EXPECT_EQ(d->init(nullptr), 0) << row.text;
    EXPECT_NE(error_message().find(row.text), std::string::npos) << error_message();
    long a = 0, b = 0;
    // After a failed init the driver answers as if init had never been called.
    EXPECT_EQ(d->getChannels(&a, &b), asio::ASE_NotPresent) << row.text;
  }
}

TEST_F(VirtualDriverTest, OutputReadyAnswersAsTheProfileSays) {
  // The reference is used at once, because the next open() replaces the driver it stands for.
  EXPECT_EQ(open({{"OutputReady", "0"}})->outputReady(), asio::ASE_NotPresent);
  EXPECT_EQ(open({{"OutputReady", "1"}})->outputReady(), asio::ASE_OK);
}

TEST_F(VirtualDriverTest, ControlPanelCallsAreRecorded) {
  auto folder = fresh_folder("panel");
  DriverRef& d = open({{"CaptureFolder", folder.string()}});
  EXPECT_EQ(d->controlPanel(), asio::ASE_OK);
  EXPECT_EQ(d->controlPanel(), asio::ASE_OK);
  // Read while the driver is still alive, so each call must have reached the file by the time it
  // returned.
  std::ifstream log(folder / "controlpanel.log");
  std::string line;
  int lines = 0;
  while (std::getline(log, line)) ++lines;
  EXPECT_EQ(lines, 2);
}

// A host that holds a callback up makes the next switch late; each stop says
// how late, so that a test knows how far the heard position can jump.
TEST_F(VirtualDriverTest, EachStopRecordsHowLateTheSwitchesCame) {
  auto folder = fresh_folder("late");
  DriverRef& d = open({{"Channels", "1"}, {"BufferSize", "256"}, {"CaptureFolder", folder.string()}});
  asio::SampleRate rate = 0;
  ASSERT_EQ(d->getSampleRate(&rate), asio::ASE_OK);
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 256), asio::ASE_OK);
  constexpr DWORD kHeldMs = 30;
  for (int run = 0; run < 2; ++run) {
    // Set again for each run, since the host clears it after one callback. The first switch of
    // each run is therefore the one held up.
    h.in_callback = [] { Sleep(kHeldMs); };
    const long before = h.switches();
    ASSERT_EQ(d->start(), asio::ASE_OK);
    ASSERT_TRUE(h.wait_for_switches(before + 4, 10000));
    ASSERT_EQ(d->stop(), asio::ASE_OK);
  }
  std::ifstream log(folder / "switches.log");
  std::string line;
  int lines = 0;
  // regex_match has to cover the whole line, so the optional carriage return lets the form fit
  // either line ending.
  const std::regex form("stopped after (\\d+) switches, each at most (\\d+) frames late\r?");
  while (std::getline(log, line)) {
    ++lines;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_GE(std::stol(m[1]), 4);
    // The switch after the held one is due a buffer after it began.
    EXPECT_GE(std::stod(m[2]), kHeldMs / 1000.0 * rate - 256) << line;
  }
  EXPECT_EQ(lines, 2) << "a line for each stop";
}

TEST_F(VirtualDriverTest, HostCallingStopOrDisposeFromInsideTheCallback) {
  DriverRef& d = open({{"BufferSize", "64"}, {"ClockSpeed", "10"}});
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 64), asio::ASE_OK);
  // Written on the driver's thread and read on this one, hence atomic. Each starts with a value
  // other than the expected answer, so a callback that never ran is noticed.
  std::atomic<asio::Error> dispose_answer{0}, stop_answer{1};
  h.in_callback = [&] {
    // Disposing comes first, while the stream still runs. The stop after it is made from within a
    // callback, so it must not wait for that callback to end.
    dispose_answer = d->disposeBuffers();
    stop_answer = d->stop();
  };
  ASSERT_EQ(d->start(), asio::ASE_OK);
  ASSERT_TRUE(h.wait_for_switches(1, 5000));
  // Gives the callback time to finish and unwanted switches time to appear: at ten times the
  // speed, a buffer of 64 frames lasts about 0.15 ms.
  Sleep(100);
  EXPECT_EQ(dispose_answer, asio::ASE_InvalidMode) << "buffers in use cannot go";
  EXPECT_EQ(stop_answer, asio::ASE_OK);
  EXPECT_EQ(h.switches(), 1) << "the stream stopped after that callback";
  EXPECT_EQ(d->stop(), asio::ASE_OK);
  EXPECT_EQ(d->disposeBuffers(), asio::ASE_OK);
}

TEST_F(VirtualDriverTest, AnExceptionInsideAnOperationAnswersAnAsioErrorWithItsText) {
  for (std::string operation :
       {"init", "getChannels", "createBuffers", "start", "stop", "disposeBuffers", "controlPanel"}) {
    // Not initialised here, because init is itself the first step of the walk and one of the
    // operations that throw.
    DriverRef& d = open({{"BufferSize", "64"}, {"ThrowIn", operation}}, false);
    TestHost& h = host();
    long inputs = 0, outputs = 0;
    // The order is that of a normal session, so every step before the striking one has what it
    // needs to succeed. init answers true or false and is mapped to an error code to fit the
    // others.
    std::pair<std::string, std::function<asio::Error()>> walk[] = {
        {"init", [&] { return d->init(nullptr) ? asio::ASE_OK : asio::ASE_HWMalfunction; }},
        {"getChannels", [&] { return d->getChannels(&inputs, &outputs); }},
        {"createBuffers", [&] { return h.create_buffers(d.get(), {0}, 64); }},
        {"start", [&] { return d->start(); }},
        {"stop", [&] { return d->stop(); }},
        {"disposeBuffers", [&] { return d->disposeBuffers(); }},
        {"controlPanel", [&] { return d->controlPanel(); }},
    };
    for (auto& [name, call] : walk) {
      bool strikes = name == operation;
      ASSERT_EQ(call(), strikes ? asio::ASE_HWMalfunction : asio::ASE_OK) << "ThrowIn " << operation << ", " << name;
      if (!strikes) continue;
      // Read straight after the failure, before another call could replace the text.
      EXPECT_EQ(error_message(), "a C++ exception in " + operation + ", as the profile asks");
      break;
    }
    // A failed init leaves no profile behind.
    if (operation == "init") {
      EXPECT_EQ(d->getChannels(&inputs, &outputs), asio::ASE_NotPresent);
    }
    // The clock may still run (stop threw): the driver goes before the host.
    driver_.reset();
  }

  // On the driver's own thread an exception ends the callbacks, not the process.
  DriverRef& d = open({{"BufferSize", "64"}, {"ClockSpeed", "10"}, {"ThrowIn", "bufferSwitch"}});
  TestHost& h = host();
  ASSERT_EQ(h.create_buffers(d.get(), {0}, 64), asio::ASE_OK);
  ASSERT_EQ(d->start(), asio::ASE_OK);
  // The exception strikes before the host is called, so not even one switch is counted. Stopping
  // and disposing must still work afterwards.
  EXPECT_FALSE(h.wait_for_switches(1, 300));
  EXPECT_EQ(d->stop(), asio::ASE_OK);
  EXPECT_EQ(d->disposeBuffers(), asio::ASE_OK);
}

// Runs fault_host.exe against the registered profile: its exit code, or
// STILL_ACTIVE when it was still running after the wait (then ended).
DWORD run_fault_host(DWORD wait_ms) {
  std::wstring path = vasio::driver_beside_executable();
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"vasio_fault_host.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + path + L"\"";
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xFFFFFFFF;
  }
  corekit::win::unique_handle process_handle(process.hProcess), thread_handle(process.hThread);
  // The starting value is what a host that outlasts the wait reports. It is not read again after
  // the process is ended, so the 99 given there never reaches the caller.
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process.hProcess, wait_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 99);
    // TerminateProcess returns before the process is gone; waiting keeps it from still running
    // when the caller changes the profile.
    WaitForSingleObject(process.hProcess, 5000);
  }
  return code;
}

TEST_F(VirtualDriverTest, CrashInAndHangInStrikeTheNamedOperation) {
  // Registered without open(), because the driver is created in the other process and not in this
  // one. Both use the same CLSID.
  profile_.emplace(kProfile, kClsid, ProfileValues{{"BufferSize", "64"}});
  // Without this a walk that fails for another reason could not be told from a fault that was
  // asked for.
  ASSERT_EQ(run_fault_host(20000), 0u) << "the walk completes with no fault";
  // Every operation a profile may name, so one listed without a fault point fails here.
  for (std::string_view name : vasio::kFaultOperations) {
    const std::string operation(name);
    profile_.reset();
    profile_.emplace(kProfile, kClsid, ProfileValues{{"BufferSize", "64"}, {"CrashIn", operation}});
    // The host's exception filter ends the process with the exception's own code, so an access
    // violation arrives here as the exit code.
    EXPECT_EQ(run_fault_host(20000), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << "CrashIn " << operation;
  }
  // A hang is seen from outside as a host that never finishes; two suffice.
  for (const char* operation : {"init", "bufferSwitch"}) {
    profile_.reset();
    profile_.emplace(kProfile, kClsid, ProfileValues{{"BufferSize", "64"}, {"HangIn", operation}});
    // A hang in init holds the host's main thread, so it is still running after 1.5 s. One in
    // bufferSwitch holds only the driver's thread: the host stops waiting for switches after 5 s,
    // finishes its walk and exits with 0, well within 20 s.
    EXPECT_EQ(run_fault_host(operation == std::string("init") ? 1500 : 20000),
              operation == std::string("init") ? STILL_ACTIVE : 0u)
        << "HangIn " << operation;
  }
}

}  // namespace
}  // namespace vasio_test
