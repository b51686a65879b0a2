// WAV decoding as the host plays files: every supported encoding to 64-bit
// floats, the speaker masks, damaged and unsupported files; and the script of
// scripted playback sessions.
#include "wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "player.h"
#include "wav_compare.h"

namespace {

using twhost::SampleEncoding;
using twhost::WavFormat;

WavFormat format(uint32_t channels, uint32_t bits, SampleEncoding e = SampleEncoding::integer, uint32_t mask = 0) {
  return twhost::wav_format(44100, channels, bits, mask, e);
}

twhost::WavReader reader(std::vector<uint8_t> bytes) {
  return twhost::WavReader(twhost::memory_source(std::move(bytes)));
}

std::vector<double> read_all(twhost::WavReader& r, size_t piece) {
  std::vector<double> out(r.frames() * r.format().channels);
  size_t done = 0;
  while (size_t got = r.read(out.data() + done * r.format().channels, piece)) done += got;
  out.resize(done * r.format().channels);
  return out;
}

std::string error_of(std::vector<uint8_t> bytes) {
  try {
    reader(std::move(bytes));
  } catch (const twhost::WavError& e) {
    return e.what();
  }
  return "(accepted)";
}

// head[0, cut) + middle + head[resume, end), in byte loops: GCC 12 misjudges inserts into fresh vectors.
std::vector<uint8_t> splice(const std::vector<uint8_t>& head, size_t cut, const std::vector<uint8_t>& middle,
                            size_t resume) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < cut; ++i) out.push_back(head[i]);
  for (uint8_t b : middle) out.push_back(b);
  for (size_t i = resume; i < head.size(); ++i) out.push_back(head[i]);
  return out;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(WavDecoding, EveryEncodingDecodesToTheExactValues) {
  // Values exact in every encoding: extremes, zero, and a few odd steps.
  struct Row {
    WavFormat f;
    std::vector<double> samples;
  } rows[] = {
      {format(2, 16), {-1.0, 32767 / 32768.0, 0, -1 / 32768.0, 12345 / 32768.0, -0.5}},
      {format(1, 24), {-1.0, 8388607 / 8388608.0, -1 / 8388608.0, 0.25}},
      {format(2, 32), {-1.0, 2147483647 / 2147483648.0, -1 / 2147483648.0, 0.125}},
      {format(2, 32, SampleEncoding::floating), {-1.0, 1.0, 0.1f, -1.5f}},
      {format(2, 64, SampleEncoding::floating), {-1.0, 0.1, 1e-300, 2.0}},
      {format(6, 16, SampleEncoding::integer, 0x3F), {0.5, -0.5, 0.25, -0.25, 0.125, -0.125}},
      {format(2, 24, SampleEncoding::integer, 0x600), {0.5, -0.5}},  // extensible: Side Left, Side Right
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.f.describe());
    twhost::WavReader r = reader(twhost::encode_wav(row.f, row.samples));
    EXPECT_EQ(r.format().sample_rate, row.f.sample_rate);
    EXPECT_EQ(r.format().channels, row.f.channels);
    EXPECT_EQ(r.format().channel_mask, row.f.channel_mask);
    EXPECT_EQ(r.format().bits, row.f.bits);
    EXPECT_EQ(r.format().encoding, row.f.encoding);
    EXPECT_EQ(r.frames(), row.samples.size() / row.f.channels);
    EXPECT_TRUE(r.warning().empty());
    EXPECT_EQ(read_all(r, 1), row.samples);  // one frame at a time: no state lost between reads
  }
}

TEST(WavDecoding, SpeakerMasks) {
  // Plain files and an extensible one without a mask mean the usual speakers for
  // their count; a given mask is passed on as the file says, also when it names
  // more speakers than there are channels (the output judges that).
  EXPECT_EQ(reader(twhost::encode_wav(format(1, 16), {0.5})).format().channel_mask, 0x4u);
  EXPECT_EQ(reader(twhost::encode_wav(format(2, 16), {0.5, 0.5})).format().channel_mask, 0x3u);
  std::vector<uint8_t> no_mask = twhost::encode_wav(format(4, 16, SampleEncoding::integer, 0x33), {0, 0, 0, 0});
  put32(no_mask, 40, 0);  // dwChannelMask of the extensible fmt chunk
  EXPECT_EQ(reader(no_mask).format().channel_mask, 0x33u);
  EXPECT_EQ(reader(twhost::encode_wav(format(2, 16, SampleEncoding::integer, 0x7), {0, 0})).format().channel_mask,
            0x7u);
}

TEST(WavDecoding, SkipsOtherChunksAndTheirPadding) {
  std::vector<uint8_t> plain = twhost::encode_wav(format(2, 16), {0.5, -0.5, 0.25, -0.25});
  // A LIST chunk of odd size (padded to even) between fmt and data.
  std::vector<uint8_t> bytes = splice(plain, 36, {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0}, 36);
  twhost::WavReader r = reader(bytes);
  EXPECT_EQ(read_all(r, 16), (std::vector<double>{0.5, -0.5, 0.25, -0.25}));
}

TEST(WavDecoding, DataSizeThatDoesNotFitPlaysWhatIsThere) {
  std::vector<uint8_t> bytes = twhost::encode_wav(format(2, 16), {0.5, -0.5, 0.25, -0.25, 0.125, -0.125});
  bytes.pop_back();  // half a sample: only whole frames count
  put32(bytes, 40, 1000000);
  twhost::WavReader cut = reader(bytes);
  EXPECT_EQ(cut.frames(), 2u);
  EXPECT_NE(cut.warning().find("claims 1000000 bytes"), std::string::npos) << cut.warning();
  EXPECT_EQ(read_all(cut, 8), (std::vector<double>{0.5, -0.5, 0.25, -0.25}));
}

TEST(WavDecoding, DataSizeZeroPlaysToTheEndOnlyForAnUnfinishedRecording) {
  std::vector<uint8_t> bytes = twhost::encode_wav(format(2, 16), {0.5, -0.5, 0.25, -0.25});
  // A recorder that never came back to fill in its sizes: both are 0.
  put32(bytes, 4, 0);
  put32(bytes, 40, 0);
  twhost::WavReader open_ended = reader(bytes);
  EXPECT_EQ(open_ended.frames(), 2u);
  EXPECT_NE(open_ended.warning().find("not finished"), std::string::npos) << open_ended.warning();
  EXPECT_EQ(read_all(open_ended, 8), (std::vector<double>{0.5, -0.5, 0.25, -0.25}));
  // An empty data chunk at the end is an empty file, not a fault.
  std::vector<uint8_t> empty = twhost::encode_wav(format(2, 16), {});
  twhost::WavReader none = reader(empty);
  EXPECT_EQ(none.frames(), 0u);
  EXPECT_TRUE(none.warning().empty());
}

TEST(WavDecoding, TheOutputsLimitsAreAcceptedAtTheirEdges) {
  struct Row {
    uint32_t rate, channels;
  } rows[] = {{twhost::kMinRate, 2}, {twhost::kMaxRate, 1}, {44100, twhost::kMaxChannels}};
  for (const Row& row : rows) {
    WavFormat f = twhost::wav_format(row.rate, row.channels, 16);
    twhost::WavReader r = reader(twhost::encode_wav(f, std::vector<double>(row.channels, 0.5)));
    EXPECT_EQ(r.format().sample_rate, row.rate);
    EXPECT_EQ(r.format().channels, row.channels);
    EXPECT_EQ(r.frames(), 1u);
  }
}

TEST(WavDecoding, RefusesWhatItCannotPlayWithTheReason) {
  const std::vector<uint8_t> good = twhost::encode_wav(format(2, 16), {0.5, -0.5});
  const std::vector<uint8_t> ext = twhost::encode_wav(format(3, 16), {0.5, -0.5, 0});
  auto with16 = [](std::vector<uint8_t> b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  std::vector<uint8_t> other_sub = ext;
  other_sub[47] = 0x99;  // inside the sub-format GUID's tail
  auto with32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    put32(b, at, v);
    return b;
  };
  // RIFF, a size, WAVE, then a fmt chunk that claims 4 GB and holds 16 zero bytes.
  std::vector<uint8_t> huge_fmt = splice(good, 36, {}, good.size());
  put32(huge_fmt, 16, 0xFFFFFFFF);
  for (size_t i = 20; i < 36; ++i) huge_fmt[i] = 0;
  const std::vector<uint8_t> long_list =
      splice(good, 36, {'L', 'I', 'S', 'T', 0xF0, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c', 'd'}, 36);
  // data declares 0 bytes, a LIST chunk follows it, and the RIFF size covers both.
  std::vector<uint8_t> list_after =
      splice(good, good.size(), {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'}, good.size());
  put32(list_after, 40, 0);
  put32(list_after, 4, static_cast<uint32_t>(list_after.size() - 8));
  const uint32_t many = twhost::kMaxChannels + 1;
  std::vector<uint8_t> too_many =
      with16(with16(good, 22, static_cast<uint16_t>(many)), 32, static_cast<uint16_t>(2 * many));
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } rows[] = {
      {"8-bit", with16(with16(good, 34, 8), 32, 2), "unsupported WAV sample size: 8-bit integer"},
      {"ADPCM", with16(good, 20, 2), "unsupported WAV encoding (format tag 0x2)"},
      {"16-bit float", with16(with16(good, 20, 3), 34, 16), "unsupported WAV sample size: 16-bit float"},
      {"extensible, another sub-format", other_sub, "unsupported WAV sub-format"},
      {"no channels", with16(good, 22, 0), "has no channels"},
      {"block size", with16(good, 32, 3), "block size 3 does not fit 2 channels of 16 bits"},
      {"not RIFF", std::vector<uint8_t>(good.size(), 'x'), "not a WAV file"},
      {"cut in the header", splice(good, 6, {}, good.size()), "ends inside the RIFF header"},
      {"no data chunk", splice(good, 36, {}, good.size()), "no data chunk"},
      {"no fmt chunk", splice(good, 12, {}, 36), "data chunk comes before the fmt chunk"},
      {"fmt claims 4 GB", huge_fmt, "'fmt ' chunk claims 4294967295 bytes but the file holds 16"},
      {"LIST past the end", long_list, "'LIST' chunk claims 2147483632 bytes but the file holds"},
      {"data size 0, then a LIST", list_after, "gives its size as 0 while 16 bytes follow it"},
      {"257 channels", too_many, "257 channels; the output takes at most 256"},
      {"999 Hz", with32(good, 24, twhost::kMinRate - 1), "sample rate of 999 Hz is outside what the output takes"},
      {"20000001 Hz", with32(good, 24, twhost::kMaxRate + 1), "sample rate of 20000001 Hz is outside"},
      {"0 Hz", with32(good, 24, 0), "sample rate of 0 Hz"},
  };
  for (const Row& row : rows) {
    std::string got = error_of(row.bytes);
    EXPECT_NE(got.find(row.message), std::string::npos) << row.what << ": " << got;
  }
}

TEST(CaptureComparison, AlignsOnTheFirstSoundAndFindsTheFirstDifference) {
  WavFormat stereo = format(2, 16);
  twhost::DecodedWav input{stereo, 3, {0, 0, 0.5, -0.5, 0.25, 0}};
  // Driver at 32 bits with two more channels, silence before and after.
  twhost::DecodedWav capture{format(4, 32), 6, std::vector<double>(24, 0)};
  capture.samples[2 * 4 + 0] = 0.5;  // input frame 1 lands on capture frame 2
  capture.samples[2 * 4 + 1] = -0.5;
  capture.samples[3 * 4 + 0] = 0.25;
  EXPECT_TRUE(twhost::compare_capture(input, capture, {}).match);
  twhost::CompareResult r = twhost::compare_capture(input, capture, {});
  EXPECT_EQ(r.offset, 1u);
  // Duplicated onto channels 2 and 3 it is a mismatch there.
  r = twhost::compare_capture(input, capture, {{0, 1, 0, 1}});
  EXPECT_FALSE(r.match);
  EXPECT_NE(r.message.find("frame 2 channel 2"), std::string::npos) << r.message;
  capture.samples[5 * 4 + 3] = 1e-9;  // a stray sample after the end
  r = twhost::compare_capture(input, capture, {});
  EXPECT_NE(r.message.find("frame 5 channel 3"), std::string::npos) << r.message;
}

TEST(PlayScript, ParsesEventsAndRefusesWhatCannotRun) {
  std::vector<twhost::ScriptEvent> e = twhost::parse_script("t=1.0 pause; +0.5 resume;; t=2 flush ; t=2.5 volume -6");
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].kind, twhost::ScriptEvent::Kind::pause);
  EXPECT_FALSE(e[0].relative);
  EXPECT_EQ(e[0].at, 1.0);
  EXPECT_TRUE(e[1].relative);
  EXPECT_EQ(e[1].at, 0.5);
  EXPECT_EQ(e[2].kind, twhost::ScriptEvent::Kind::flush);
  EXPECT_EQ(e[3].kind, twhost::ScriptEvent::Kind::volume);
  EXPECT_EQ(e[3].decibels, -6.0);
  EXPECT_TRUE(twhost::parse_script("").empty());

  struct Row {
    const char* script;
    const char* message;
  } rows[] = {
      {"1.0 pause", "starts with t=SECONDS or +SECONDS"},
      {"t=x pause", "not a number"},
      {"t=1 stop", "unknown action \"stop\""},
      {"t=1 volume", "volume needs decibels"},
      {"t=1 volume -6 now", "unexpected \"now\""},
      {"t=1 flush 3", "unexpected \"3\""},
      {"t=2 flush; t=1 flush", "must not go back"},
      {"t=-1 flush", "negative time"},
      {"t=1 pause; t=2 resume", "must be timed with +SECONDS"},
      {"t=1 pause", "ends paused"},
  };
  for (const Row& row : rows) {
    try {
      twhost::parse_script(row.script);
      ADD_FAILURE() << row.script << " was accepted";
    } catch (const std::invalid_argument& ex) {
      EXPECT_NE(std::string(ex.what()).find(row.message), std::string::npos) << row.script << ": " << ex.what();
    }
  }
}

TEST(OutputDevices, FoundByNameOrIdElseTheChoicesAreNamed) {
  std::vector<twhost::OutputDevice> devices = {
      {{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, "Card"},
      {{2, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, "Twin"},
      {{3, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, "Twin"},
  };
  EXPECT_EQ(&twhost::find_device(devices, "Card"), &devices[0]);
  EXPECT_EQ(&twhost::find_device(devices, "{00000003-0002-0003-0405-060708090A0B}"), &devices[2]);
  auto message = [&](const char* which) {
    try {
      twhost::find_device(devices, which);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("(found)");
  };
  EXPECT_NE(message("Twin").find("several output devices are named \"Twin\""), std::string::npos);
  // Names match in any case, as on Windows; the exact name comes first.
  EXPECT_EQ(&twhost::find_device(devices, "cARD"), &devices[0]);
  EXPECT_NE(message("twin").find("several output devices are named \"twin\""), std::string::npos);
  std::vector<twhost::OutputDevice> cased = {devices[0], devices[1]};
  cased[1].name = "card";
  EXPECT_EQ(&twhost::find_device(cased, "card"), &cased[1]);
  EXPECT_NE(message("{00000009-0002-0003-0405-060708090A0B}").find("no output device"), std::string::npos);
  std::string none = message("Cards");
  EXPECT_NE(none.find("no output device \"Cards\""), std::string::npos) << none;
  EXPECT_NE(none.find("{00000001-0002-0003-0405-060708090A0B}  Card"), std::string::npos) << none;
}

}  // namespace
