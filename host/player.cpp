// The host's playback loop, as a player drives an output.
#include "player.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "component_loader.h"
#include "corekit/audio_chunk.h"
#include "progress_line.h"

namespace twhost {

namespace {

// Feeds decoded sources block by block into a host output, fires scripted controls along the way
// and waits for the queue to drain. The caller gets its inputs from list_devices, find_device,
// parse_script and OutputRef, then calls play(), which sums the playing time and runs one Session.
// Session::run() calls feed() for each source in turn and then loops until the latency reaches
// zero. Both loops run due events first and then update the output. They share the frame counters,
// the pause flag and the time of the last motion, from which check_stall() decides that the output
// hangs.
class DeviceCollector final : public DeviceEnumCallback {
 public:
  void on_device(const Guid& id, const char* name, uint32_t length) override {
    // A length of all ones marks a null-terminated name; with another length exactly that many
    // bytes are copied and no terminator is needed.
    devices.push_back({id, length == 0xFFFFFFFFu ? std::string(name) : std::string(name, length)});
  }
  std::vector<OutputDevice> devices;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Minutes are not carried into hours: 75.5 gives "1:15.50" and 3725 gives "62:05.00". Negative
// input, possible when the latency exceeds what was handed over, shows as zero.
std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  int minutes = static_cast<int>(seconds / 60);
  std::snprintf(buf, sizeof buf, "%d:%05.2f", minutes, seconds - minutes * 60);
  return buf;
}

}  // namespace

std::vector<OutputDevice> list_devices(OutputEntry& entry) {
  DeviceCollector collector;
  entry.enumerate_devices(collector);
  // A member of a local is not moved implicitly on return, so without the move the whole list
  // would be copied.
  return std::move(collector.devices);
}

// stod stops at the first character it cannot use, so comparing the used length with the text's
// refuses "3x". When stod throws, used goes back to 0 and non-empty text fails the same test. The
// finite check is needed because stod accepts "inf" and "nan".
double parse_number(const std::string& text, const std::string& where) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !std::isfinite(v))
    throw std::invalid_argument("not a number: \"" + text + "\" in " + where);
  return v;
}

// The 38 characters are 32 hex digits, four hyphens and two braces. The field widths in the format
// are only upper limits, hence the separate length test, and the twelfth conversion must pick up
// the closing brace. On failure out keeps its old value.
bool parse_guid(const std::string& text, Guid& out) {
  unsigned d[11];
  char end = 0;
  if (text.size() != 38 ||
      std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                  &d[6], &d[7], &d[8], &d[9], &d[10], &end) != 12 ||
      end != '}')
    return false;
  out.data1 = d[0];
  out.data2 = static_cast<uint16_t>(d[1]);
  out.data3 = static_cast<uint16_t>(d[2]);
  for (int i = 0; i < 8; ++i) out.data4[i] = static_cast<uint8_t>(d[3 + i]);
  return true;
}

// The result refers into devices, so that vector must outlive it and stay unchanged. A name gets a
// second pass, ignoring case, only if the exact pass found nothing: with both "Line" and "LINE"
// present, "LINE" is no ambiguity.
const OutputDevice& find_device(const std::vector<OutputDevice>& devices, const std::string& name_or_id) {
  Guid id{};
  const bool by_id = parse_guid(name_or_id, id);
  // An id, else the name as written, else the name in any case, as Windows matches names.
  std::vector<const OutputDevice*> found;
  for (int pass = 0; pass < (by_id ? 1 : 2) && found.empty(); ++pass)
    for (const OutputDevice& d : devices)
      if (by_id ? d.id == id : pass == 0 ? d.name == name_or_id : same_text_ignoring_case(d.name, name_or_id))
        found.push_back(&d);
  // With an id the first match is taken even if the list holds it twice; with a name a second
  // match is an error, since nothing tells which one was meant.
  if (found.size() == 1 || (!found.empty() && by_id)) return *found[0];
  std::string choices;
  for (const OutputDevice& d : devices) choices += "\n  " + guid_text(d.id) + "  " + d.name;
  if (devices.empty()) choices = " (there are no output devices)";
  if (found.size() > 1)
    throw std::runtime_error("several output devices are named \"" + name_or_id + "\"; choose one by id:" + choices);
  throw std::runtime_error("no output device \"" + name_or_id + "\"; the devices are:" + choices);
}

// If this throws on a null output the destructor does not run, and there is no reference to give
// back.
OutputRef::OutputRef(OutputEntry& entry, const Guid& device, double buffer_seconds) {
  entry.instantiate(&output_, device, buffer_seconds);
  if (!output_) throw std::runtime_error("the output method gave no output for " + guid_text(device));
}

OutputRef::~OutputRef() {
  if (output_) output_->release();
}

std::string ScriptEvent::text() const {
  // Indexed by the value of Kind, so the order must stay that of the enum.
  static const char* names[] = {"pause", "resume", "flush", "volume"};
  std::ostringstream s;
  s << (relative ? "+" : "t=") << at << ' ' << names[static_cast<int>(kind)];
  if (kind == Kind::volume) s << ' ' << decibels;
  return s.str();
}

// Each part is split into at most four words: time, action, value and a surplus word that exists
// only to be refused. Words that are missing stay empty and are judged by the checks further down.
// The order of the parts is kept, and run_due_events() relies on it, as it looks only at the next
// event.
std::vector<ScriptEvent> parse_script(const std::string& text) {
  std::vector<ScriptEvent> events;
  std::stringstream all(text);
  std::string part;
  double last_at = 0;
  while (std::getline(all, part, ';')) {
    std::stringstream words(part);
    std::string when, action, value, extra;
    if (!(words >> when)) continue;  // empty parts between semicolons
    words >> action >> value >> extra;
    ScriptEvent e{};
    if (when.rfind("t=", 0) == 0) {
      e.at = parse_number(when.substr(2), "\"" + part + "\"");
    } else if (when.rfind('+', 0) == 0) {
      e.relative = true;
      e.at = parse_number(when.substr(1), "\"" + part + "\"");
    } else {
      throw std::invalid_argument("an event starts with t=SECONDS or +SECONDS: \"" + part + "\"");
    }
    if (e.at < 0) throw std::invalid_argument("negative time in \"" + part + "\"");
    if (!e.relative) {
      // Only t= times are compared with each other; + events in between neither move last_at nor
      // are checked against it. Equal times pass, so two actions may share one frame.
      if (e.at < last_at) throw std::invalid_argument("times must not go back: \"" + part + "\"");
      last_at = e.at;
    }
    bool takes_value = action == "volume";
    if (action == "pause")
      e.kind = ScriptEvent::Kind::pause;
    else if (action == "resume")
      e.kind = ScriptEvent::Kind::resume;
    else if (action == "flush")
      e.kind = ScriptEvent::Kind::flush;
    else if (takes_value)
      e.kind = ScriptEvent::Kind::volume;
    else
      throw std::invalid_argument("unknown action \"" + action + "\" in \"" + part +
                                  "\" (pause, resume, flush, volume DB)");
    if (takes_value) {
      if (value.empty()) throw std::invalid_argument("volume needs decibels: \"" + part + "\"");
      e.decibels = parse_number(value, "\"" + part + "\"");
    } else if (!value.empty()) {
      // For an action without a value the third word is already the surplus one, so it is the word
      // the message names.
      extra = value;
    }
    if (!extra.empty()) throw std::invalid_argument("unexpected \"" + extra + "\" in \"" + part + "\"");
    if (!events.empty() && events.back().kind == ScriptEvent::Kind::pause && !e.relative)
      throw std::invalid_argument("after a pause nothing is handed to the output, so \"" + part +
                                  "\" must be timed with +SECONDS");
    events.push_back(e);
  }
  // The last pause or resume decides. A session left paused would never leave the drain loop in
  // run(), which ends only when not paused and whose stall check is suspended by a pause.
  bool paused = false;
  for (const ScriptEvent& e : events)
    if (e.kind == ScriptEvent::Kind::pause || e.kind == ScriptEvent::Kind::resume)
      paused = e.kind == ScriptEvent::Kind::pause;
  if (paused) throw std::invalid_argument("the script ends paused; add a resume");
  return events;
}

namespace {

class Session {
 public:
  // The default 0.5 s buffer gives 3, so the floor of 5 s holds; a 2 s buffer allows 6 s.
  Session(HostOutput& output, const std::string& device, const PlayOptions& options, double total_seconds)
      : out_(output), device_(device), options_(options), total_seconds_(total_seconds) {
    // A format change waits for the old queue to drain; allow for that.
    stall_seconds_ = std::max(5.0, 2 * options.buffer_seconds + 2);
  }

  PlayResult run(std::vector<PlaySource>& sources) {
    // All clocks start together, so a + event at the head of the script counts from here and the
    // stall limit does not start from an unset time.
    start_ = last_event_ = last_progress_ = last_motion_ = Clock::now();
    if (options_.set_volume) out_.set_volume(options_.volume_db);
    for (PlaySource& source : sources) feed(source);
    // Too short a play may never fill half the buffer: start it now.
    Clock::time_point drain_start = Clock::now();
    out_.force_play();
    // Infinity makes the first latency read count as motion, whatever it is.
    double lowest = std::numeric_limits<double>::infinity();
    for (;;) {
      // Without a source a t= event can no longer fire and holds back those behind it, while +
      // events still run during the drain.
      run_due_events(nullptr, 0);
      out_.update();
      double latency = out_.latency();
      result_.last_latency = latency;
      // An empty queue does not end a paused session: the resume that parse_script() demands still
      // has to run.
      if (latency <= 0 && !paused_) break;
      // Only a new lowest latency counts as motion, so a value that stands still or wavers above
      // the mark leads to a stall. While paused the mark follows the latency, and the comparison
      // starts afresh after the resume.
      if (latency < lowest || paused_) {
        lowest = latency;
        last_motion_ = Clock::now();
      }
      check_stall("the output stopped playing: " + std::to_string(latency) + " s of audio stay queued");
      show_progress(latency, false);
      sleep();
    }
    for (size_t i = next_event_; i < options_.script.size(); ++i)
      line("event " + options_.script[i].text() + " not reached: the session ended at " +
           std::to_string(position_seconds()) + " s");
    result_.drain_seconds = seconds_since(drain_start);
    result_.wall_seconds = seconds_since(start_);
    show_progress(0, true);
    // The drain is part of the wall time: said once, as the share it took.
    line("played " + std::to_string(result_.frames) + " frames (" + std::to_string(result_.audio_seconds) + " s) in " +
         std::to_string(result_.wall_seconds) + " s, of which the drain at the end " +
         std::to_string(result_.drain_seconds) + " s");
    return result_;
  }

 private:
  void feed(PlaySource& source) {
    WavReader& reader = *source.reader;
    const WavFormat& f = reader.format();
    line("file " + source.name + ": " + f.describe() + ", " + std::to_string(reader.frames()) + " frames");
    if (!reader.warning().empty()) line("warning: " + source.name + ": " + reader.warning());
    chunk_.set_sample_rate(f.sample_rate);
    chunk_.set_channels(f.channels, f.channel_mask);
    // The capacity counts samples, not frames: 4096 frames of stereo need 8192.
    chunk_.set_capacity(options_.block_frames * f.channels);
    // Must come before source_frames_ and rate_ are overwritten, as the finished source is
    // converted at its own rate: 441000 frames at 44100 add 10 s. The rate is 0 only before the
    // first source.
    if (rate_) played_before_ += static_cast<double>(source_frames_) / rate_;
    source_ = &source;
    source_frames_ = 0;
    rate_ = f.sample_rate;
    for (;;) {
      size_t until_event = run_due_events(&source, f.sample_rate);
      size_t room = out_.update();
      if (room == 0) {
        check_stall("the output takes no more audio");
        show_progress(-1, false);
        sleep();
        continue;
      }
      last_motion_ = Clock::now();
      // Tested after the events, so one timed at exactly the last frame still fires here rather
      // than being reported as not reached.
      if (source_frames_ == reader.frames()) break;
      // A block is cut short so that it ends on the next event's frame. run_due_events() answers
      // at least 1 here, so an empty read means the file ended and not that nothing was asked for.
      size_t want = std::min(options_.block_frames, until_event);
      size_t got = reader.read(chunk_.data_mutable(), want);
      if (got == 0)
        throw std::runtime_error(source.name + ": the file ends early (after frame " + std::to_string(source_frames_) +
                                 ")");
      chunk_.set_frames(got);
      out_.push_block(chunk_);
      source_frames_ += got;
      result_.frames += got;
      result_.audio_seconds += static_cast<double>(got) / f.sample_rate;
      show_progress(-1, false);
    }
  }

  double position_seconds() const { return played_before_ + (rate_ ? static_cast<double>(source_frames_) / rate_ : 0); }

  // Runs the events that are due; answers how many frames may be handed over
  // before the next one is due (so it lands on its exact frame).
  size_t run_due_events(const PlaySource* source, uint32_t rate) {
    while (next_event_ < options_.script.size()) {
      const ScriptEvent& e = options_.script[next_event_];
      if (e.relative) {
        // The wait is in wall-clock time, so no frame count can be given and feeding goes on in
        // full blocks.
        if (seconds_since(last_event_) < e.at) return std::numeric_limits<size_t>::max();
      } else {
        // For an event at 1.5 s with 1 s played before, a rate of 48000 and 20000 frames handed
        // over, ahead is 0.5 * 48000 - 20000 = 4000, and the next block has at most 4000 frames.
        double ahead = (e.at - played_before_) * rate - static_cast<double>(source_frames_);
        // The tolerance of a millionth of a frame absorbs rounding; without it 4000.0000001 would
        // round up to 4001 and the event would land a frame late. The drain loop ignores the 0
        // given without a source.
        if (!source || ahead > 1e-6) return source ? static_cast<size_t>(std::ceil(ahead - 1e-6)) : 0;
      }
      fire(e);
      ++next_event_;
      // Taken after the action, so the time it took is not part of the next + delay.
      last_event_ = Clock::now();
    }
    return std::numeric_limits<size_t>::max();
  }

  void fire(const ScriptEvent& e) {
    const Clock::time_point asked = Clock::now();
    // Read before the action, so the report shows what was queued when a flush or pause arrived.
    double latency = out_.latency();
    switch (e.kind) {
      case ScriptEvent::Kind::pause:
        out_.pause(true);
        paused_ = true;
        break;
      case ScriptEvent::Kind::resume:
        out_.pause(false);
        paused_ = false;
        // The stall limit starts anew, as no audio was expected to move during the pause.
        last_motion_ = Clock::now();
        break;
      case ScriptEvent::Kind::flush:
        out_.flush();
        break;
      case ScriptEvent::Kind::volume:
        out_.set_volume(e.decibels);
        break;
    }
    // How long the latency's look and the action took: what the driver played meanwhile.
    char buf[96];
    std::snprintf(buf, sizeof buf, ", latency %.6f s, took %.3f ms", latency, 1000 * seconds_since(asked));
    line("event " + e.text() + " at frame " + std::to_string(source_frames_) + " of " +
         (source_ ? source_->name : std::string("-")) + buf);
  }

  void check_stall(const std::string& what) {
    // Silence is expected while paused, so the clock is pushed along instead of being judged.
    if (paused_) {
      last_motion_ = Clock::now();
      return;
    }
    if (seconds_since(last_motion_) > stall_seconds_) throw std::runtime_error(what);
  }

  // latency < 0: ask the output only when the line is due.
  void show_progress(double latency, bool final) {
    if (!options_.progress) return;
    // At most ten updates a second; the final one is shown regardless.
    if (!final && seconds_since(last_progress_) < 0.1) return;
    last_progress_ = Clock::now();
    if (latency < 0) latency = out_.latency();
    // What is heard lags behind what was handed over: 12 s handed over with 0.5 s queued shows
    // 0:11.50.
    double played = final ? total_seconds_ : result_.audio_seconds - latency;
    std::string text = "\r" + clock_text(played) + " / " + clock_text(total_seconds_);
    char buf[48];
    std::snprintf(buf, sizeof buf, "  latency %.3f s  ", latency);
    text += buf + device_ + (paused_ ? "  [paused]" : "") + "   ";
    show_progress_line(options_.progress, text, final);
  }

  void line(const std::string& text) {
    if (!options_.lines) return;
    end_progress_line();
    std::fprintf(options_.lines, "%s\n", text.c_str());
    std::fflush(options_.lines);
  }

  // A plain Sleep, as a player's loop sleeps: under Wine it asks the server
  // nothing, where the runtime's sleep_for made a request at every call.
  void sleep() { Sleep(options_.poll_ms); }

  HostOutput& out_;
  const std::string& device_;
  const PlayOptions& options_;
  double total_seconds_;
  double stall_seconds_;
  corekit::AlignedAudioChunk chunk_;
  PlayResult result_;
  const PlaySource* source_ = nullptr;
  // Frames of the current source only; with played_before_, the seconds of all earlier ones, it
  // gives the session's position even when the rates differ.
  uint64_t source_frames_ = 0;
  uint32_t rate_ = 0;
  double played_before_ = 0;
  size_t next_event_ = 0;
  bool paused_ = false;
  Clock::time_point start_, last_event_, last_progress_, last_motion_;
};

}  // namespace

PlayResult play(HostOutput& output, const std::string& device_name, std::vector<PlaySource>& sources,
                const PlayOptions& options) {
  double total = 0;
  // Summed in seconds, as each source may have its own rate and frame counts would not add up.
  for (const PlaySource& s : sources) total += static_cast<double>(s.reader->frames()) / s.reader->format().sample_rate;
  Session session(output, device_name, options, total);
  return session.run(sources);
}

}  // namespace twhost
