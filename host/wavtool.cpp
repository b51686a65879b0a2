// wavtool: makes a short piece of music as a WAV file, and checks a driver's
// capture against the file that was played into it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "wav_compare.h"
#include "wav_file.h"

namespace {

// Command line front end with two commands, each ending in an exit code. One synthesizes stereo
// chords and writes them as a 16-bit WAV file; the other decodes two files and prints how they
// compare. Exceptions from number parsing, decoding or encoding end up in main's handler, which
// prints them and returns 1, while usage returns 2.
constexpr double kPi = 3.14159265358979323846;

// Four chords of a second, each note with a soft attack and a decay, panned a
// little apart; it starts and ends in silence, and stays within -6 dB.
std::vector<double> chords(uint32_t rate, double seconds) {
  // Note frequencies in Hz, one row per chord: C major, A minor, F major, G major. After the
  // fourth second the rows repeat.
  static const double progression[4][3] = {
      {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  const uint64_t frames = static_cast<uint64_t>(seconds * rate);
  std::vector<double> out(frames * 2);
  const uint64_t chord_frames = rate;
  for (uint64_t i = 0; i < frames; ++i) {
    const double t_in = static_cast<double>(i % chord_frames) / rate;
    const auto& notes = progression[(i / chord_frames) % 4];
    // A 20 ms rise, a decay to about 5% by the end of the second, and a fade over the file's last
    // 50 ms.
    const double envelope =
        std::min(1.0, t_in / 0.02) * std::exp(-3.0 * t_in) * std::min(1.0, (frames - i) / (0.05 * rate));
    // The phase runs on file time, not chord time; the envelope is 0 where a chord begins, which
    // hides the jump between notes.
    const double t = static_cast<double>(i) / rate;
    double left = 0, right = 0;
    for (int n = 0; n < 3; ++n) {
      double s = std::sin(2 * kPi * notes[n] * t) + 0.3 * std::sin(4 * kPi * notes[n] * t);
      // The lowest note leans left (1.0 against 0.5), the middle one is centred at 0.75, and the
      // highest leans right.
      left += s * (1.0 - 0.25 * n);
      right += s * (0.5 + 0.25 * n);
    }
    out[2 * i] = 0.2 * envelope * left;
    out[2 * i + 1] = 0.2 * envelope * right;
  }
  out[0] = out[1] = 0;
  return out;
}

int usage() {
  std::fputs(
      "usage: wavtool chord OUT.wav [--seconds S] [--rate HZ]   a short piece of music, 16-bit stereo\n"
      "       wavtool compare INPUT.wav CAPTURE.wav             the capture against what was played\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::strcmp(argv[1], "chord") == 0) {
      double seconds = 4;
      uint32_t rate = 44100;
      for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
          seconds = std::stod(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rate") == 0)
          rate = static_cast<uint32_t>(std::stoul(argv[i + 1]));
        else
          return usage();
      }
      // Written as a negated range so that NaN, which std::stod accepts, is refused too.
      if (!(seconds > 0 && seconds <= 600) || rate < 1000) return usage();
      twhost::WavFormat f = twhost::wav_format(rate, 2, 16);
      std::vector<uint8_t> bytes = twhost::encode_wav(f, chords(rate, seconds));
      std::FILE* out = std::fopen(argv[2], "wb");
      // fclose is checked as well, since buffered bytes may fail to reach the disk only then.
      if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "wavtool: cannot write %s\n", argv[2]);
        return 1;
      }
      std::printf("%s: %g s of music, %s\n", argv[2], seconds, f.describe().c_str());
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0) {
      twhost::DecodedWav input = twhost::decode_file(argv[2]);
      twhost::DecodedWav capture = twhost::decode_file(argv[3]);
      // The default expectation: same channel order, gain 1 and no tolerance.
      twhost::CompareResult r = twhost::compare_capture(input, capture, {});
      std::printf("%s\n", r.message.c_str());
      return r.match ? 0 : 1;
    }
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wavtool: %s\n", e.what());
    return 1;
  }
}
