// Playing decoded files through an output as a player drives it: the device
// list, the output's lifetime, the feeding loop with its scripted controls,
// the progress line and the drain at the end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tunewright/output.h"
#include "wav_file.h"

namespace twhost {

struct OutputDevice {
  Guid id;
  std::string name;
};

std::vector<OutputDevice> list_devices(OutputEntry& entry);
// By id text ({...}) or by name, the exact name first, then ignoring case;
// throws std::runtime_error naming the choices.
const OutputDevice& find_device(const std::vector<OutputDevice>& devices, const std::string& name_or_id);
bool parse_guid(const std::string& text, Guid& out);
// The whole text as a finite number; throws std::invalid_argument naming where.
double parse_number(const std::string& text, const std::string& where);

// One owned reference to an output; released at the end of its scope.
class OutputRef {
 public:
  OutputRef(OutputEntry& entry, const Guid& device, double buffer_seconds);
  ~OutputRef();
  OutputRef(const OutputRef&) = delete;
  OutputRef& operator=(const OutputRef&) = delete;
  HostOutput* operator->() const { return output_; }
  HostOutput& get() const { return *output_; }

 private:
  HostOutput* output_ = nullptr;
};

// "t=SECONDS action" fires once SECONDS of audio were handed to the output in
// this session; "+SECONDS action" fires that much wall-clock time after the
// event before it (nothing is handed over while paused, so a pause must be
// followed by one). Actions: pause, resume, flush, volume DB.
struct ScriptEvent {
  enum class Kind { pause, resume, flush, volume };
  Kind kind;
  bool relative;
  double at;
  double decibels;
  std::string text() const;
};
// Throws std::invalid_argument with the offending part.
std::vector<ScriptEvent> parse_script(const std::string& text);

struct PlayOptions {
  double buffer_seconds = 0.5;
  bool set_volume = false;
  double volume_db = 0;
  std::vector<ScriptEvent> script;
  size_t block_frames = 4096;
  unsigned poll_ms = 5;
  std::FILE* lines = stdout;     // one line per file, event and the summary
  std::FILE* progress = stderr;  // the progress line, or null
};

struct PlaySource {
  std::string name;
  WavReader* reader;
};

struct PlayResult {
  uint64_t frames = 0;       // handed to the output, all sources
  double audio_seconds = 0;  // the same in seconds
  double wall_seconds = 0;   // from the first update to the end of the drain
  double drain_seconds = 0;  // waiting for the latency to reach 0
  double last_latency = 0;
};

// Plays the sources one after the other on one output, then waits until the
// output reports no latency. Output failures propagate as they come.
PlayResult play(HostOutput& output, const std::string& device_name, std::vector<PlaySource>& sources,
                const PlayOptions& options);

}  // namespace twhost
