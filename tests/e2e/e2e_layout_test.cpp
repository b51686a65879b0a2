// Surround layouts through the whole chain onto plain multichannel devices:
// which driver output each speaker of the file lands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

TEST(SurroundLayouts, LandOnTheDefaultOutputsOfAPlainDevice) {
  std::string missing = e2e::missing_pieces();
  if (!missing.empty())
    GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  const std::string warning = "Warning: not all played channels could be mapped to ASIO channels.";
  struct Row {
    const char* what;
    uint32_t outputs, channels, mask;
    std::vector<int> expected;  // per driver output: the file's channel, or -1
    bool warns;
  } rows[] = {
      // The default map: Left, Right, Surround Left, Surround Right, Center,
      // LFE, then Side Left and Side Right.
      {"5.1 with surround speakers", 6, 6, 0x3F, {0, 1, 4, 5, 2, 3}, false},
      // The side pair takes the surround outputs the file leaves free.
      {"5.1 with side speakers", 6, 6, 0x60F, {0, 1, 4, 5, 2, 3}, false},
      // Eight outputs and more: outputs 7 and 8 play the side pair of 7.1,
      // and a file with one pair plays where it did on six.
      {"7.1 on eight outputs", 8, 8, 0x63F, {0, 1, 4, 5, 2, 3, 6, 7}, false},
      {"5.1 with side speakers on eight outputs", 8, 6, 0x60F, {0, 1, 4, 5, 2, 3, -1, -1}, false},
      {"7.1 on ten outputs", 10, 8, 0x63F, {0, 1, 4, 5, 2, 3, 6, 7, -1, -1}, false},
      // Seven outputs: the side pair of 7.1 has nowhere to go.
      {"7.1 on seven outputs", 7, 8, 0x63F, {0, 1, 4, 5, 2, 3, -1}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    e2e::TempFolder folder("layout");
    e2e::Profile profile("e2e Layout", "{6C1F0D10-0001-4E2E-9A3B-0000000000A6}",
                         {"Channels=" + std::to_string(row.outputs), "ClockSpeed=8", "CaptureFolder=" + folder.path()});
    twhost::WavFormat f = twhost::wav_format(48000, row.channels, 24, row.mask);
    std::vector<double> samples = e2e::signal(24000, row.channels, 24);
    e2e::write_wav(folder.file("in.wav"), f, samples);
    e2e::Run r = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"),
                                         "--device", profile.name(), "--quiet"});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out.find(warning) != std::string::npos, row.warns) << r.out;
    std::vector<std::string> files = e2e::captures(folder);
    ASSERT_EQ(files.size(), 1u);
    twhost::CaptureExpectation ex{row.expected};
    ex.skip_silent_frames = true;
    twhost::CompareResult c = twhost::compare_capture({f, 24000, samples}, twhost::decode_file(files[0]), ex);
    EXPECT_TRUE(c.match) << c.message;
  }
}

}  // namespace
