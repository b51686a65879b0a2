// twhost: a host program for the component, as a player runs it.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component_loader.h"
#include "config_file.h"
#include "host_core.h"
#include "host_string.h"
#include "player.h"
#include "prefs_window.h"
#include "progress_line.h"
#include "tunewright/guids.h"
#include "tunewright/output.h"

namespace {

struct Options {
  std::wstring component;
  std::wstring config;
  std::vector<std::wstring> args;  // the command word, then its arguments
};

// What play was asked for, checked before anything is loaded.
struct PlayRequest {
  std::vector<std::wstring> files;
  std::string device;
  twhost::PlayOptions options;
};

// The volume range a player offers: full scale down to silence.
constexpr double kLowestVolumeDb = -100;
constexpr double kHighestVolumeDb = 0;

const char* service_class_name(const Guid& g) {
  if (g == tw_guids::component_version_class) return "component version";
  if (g == tw_guids::output_entry_class) return "output method";
  if (g == tw_guids::preferences_page_class) return "preferences page";
  return "unknown service class";
}

int about(twhost::LoadedComponent& component) {
  ServiceFactory* f = component.factory(tw_guids::component_version_class);
  if (!f) {
    std::fprintf(stderr, "twhost: the component has no version service\n");
    return 1;
  }
  ServiceBase* s = nullptr;
  f->create(&s);
  auto* version = static_cast<ComponentVersion*>(s);
  twhost::HostString name, ver, file, text;
  version->component_name(&name);
  version->component_version(&ver);
  version->file_name(&file);
  version->about_text(&text);
  version->release();
  std::printf("%s %s\n", name.text(), ver.text());
  std::printf("file: %s\n", file.text());
  std::printf("about: %s\n", text.text());
  std::printf("service factories:\n");
  for (ServiceFactory* e : component.factories())
    std::printf("  %s %s\n", twhost::guid_text(*e->class_guid).c_str(), service_class_name(*e->class_guid));
  return 0;
}

// Shows what the configuration file holds, as stored; changes nothing.
int show_config(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  if (!twhost::read_config_file(path, bytes)) {
    std::printf("%s: no stored configuration\n", twhost::utf8(path).c_str());
    return 0;
  }
  std::string error;
  std::vector<twhost::StoredRecord> records = twhost::list_records(bytes, error);
  std::printf("%s: %zu bytes, %zu records\n", twhost::utf8(path).c_str(), bytes.size(), records.size());
  for (const twhost::StoredRecord& r : records)
    std::printf("  %s %u bytes\n", twhost::guid_text(r.guid).c_str(), static_cast<unsigned>(r.length));
  if (!error.empty()) {
    std::printf("damaged: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int list_output_devices(OutputEntry& entry) {
  std::vector<twhost::OutputDevice> devices = twhost::list_devices(entry);
  if (devices.empty()) std::printf("no output devices\n");
  for (const twhost::OutputDevice& d : devices)
    std::printf("%s  %s\n", twhost::guid_text(d.id).c_str(), d.name.c_str());
  return 0;
}

// The command line of one command, after the global options.
struct Context {
  const Options& options;
  const PlayRequest& play;
  twhost::StandardHost* host;          // null for commands that do not load the component
  twhost::LoadedComponent* component;  // likewise
};

OutputEntry& output_entry(twhost::LoadedComponent& component) {
  ServiceFactory* f = component.factory(tw_guids::output_entry_class);
  if (!f) throw std::runtime_error("the component has no output method");
  ServiceBase* s = nullptr;
  f->create(&s);
  if (!s) throw std::runtime_error("the component's output method could not be created");
  // A static service: the reference needs no release to keep it alive.
  return *static_cast<OutputEntry*>(s);
}

void print_error(const std::string& text) {
  twhost::end_progress_line();
  std::fprintf(stderr, "twhost: %s\n", text.c_str());
  std::fflush(stderr);
}

void print_warning(const std::string& text) {
  print_error("warning: " + text);
}

double number_argument(const std::wstring& option, const std::wstring& text) {
  return twhost::parse_number(twhost::utf8(text), twhost::utf8(option));
}

void check_volume(double db, const std::string& where) {
  if (db < kLowestVolumeDb || db > kHighestVolumeDb)
    throw std::invalid_argument(where + " takes " + std::to_string(static_cast<int>(kLowestVolumeDb)) + " to " +
                                std::to_string(static_cast<int>(kHighestVolumeDb)) + " dB");
}

std::unique_ptr<twhost::WavReader> open_wav(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw std::runtime_error(twhost::utf8(path) + " is a folder, not a WAV file");
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) throw std::runtime_error("cannot open " + twhost::utf8(path) + ": " + std::strerror(errno));
  try {
    return std::make_unique<twhost::WavReader>(twhost::open_file_source(f));
  } catch (const twhost::WavError& e) {
    throw std::runtime_error(twhost::utf8(path) + ": " + e.what());
  }
}

// A command that takes nothing after its name.
void no_arguments(const std::vector<std::wstring>& args) {
  if (args.size() > 1)
    throw std::invalid_argument(twhost::utf8(args[0]) + " takes no arguments, not \"" + twhost::utf8(args[1]) + "\"");
}

PlayRequest parse_play(const std::vector<std::wstring>& a) {
  PlayRequest request;
  std::vector<std::wstring>& files = request.files;
  twhost::PlayOptions& play = request.options;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::wstring& o = a[i];
    bool has_value = i + 1 < a.size();
    auto value = [&]() -> const std::wstring& {
      if (!has_value) throw std::invalid_argument(twhost::utf8(o) + " needs a value");
      return a[++i];
    };
    if (o == L"--device") {
      request.device = twhost::utf8(value());
    } else if (o == L"--buffer") {
      play.buffer_seconds = number_argument(o, value());
      if (play.buffer_seconds <= 0 || play.buffer_seconds > 60)
        throw std::invalid_argument("--buffer takes more than 0 and at most 60 seconds");
    } else if (o == L"--volume") {
      play.set_volume = true;
      play.volume_db = number_argument(o, value());
      check_volume(play.volume_db, "--volume");
    } else if (o == L"--then") {
      files.push_back(value());
    } else if (o == L"--script") {
      play.script = twhost::parse_script(twhost::utf8(value()));
      for (const twhost::ScriptEvent& e : play.script)
        if (e.kind == twhost::ScriptEvent::Kind::volume) check_volume(e.decibels, "the event \"" + e.text() + "\"");
    } else if (o == L"--quiet") {
      play.progress = nullptr;
    } else if (!o.empty() && o[0] == L'-') {
      throw std::invalid_argument("unknown option " + twhost::utf8(o));
    } else if (files.empty()) {
      files.push_back(o);
    } else {
      throw std::invalid_argument("one FILE, then --then FILE for each further one");
    }
  }
  if (files.empty()) throw std::invalid_argument("play needs a FILE");
  if (request.device.empty()) throw std::invalid_argument("play needs --device NAME|ID (see twhost devices)");
  return request;
}

int cmd_about(Context& c) {
  return about(*c.component);
}
int cmd_config(Context& c) {
  return show_config(c.options.config);
}
int cmd_devices(Context& c) {
  return list_output_devices(output_entry(*c.component));
}

std::vector<std::string> lines_since(const twhost::ConsoleService& console, size_t first) {
  std::vector<std::string> lines = console.lines();
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())),
                                  lines.end());
}

// A device that is not listed may be missing because the listing failed; the
// component's console lines while it listed say why, and so does the error.
const twhost::OutputDevice& chosen_device(const std::vector<twhost::OutputDevice>& devices, const std::string& name,
                                          const std::vector<std::string>& listing_lines) {
  try {
    return twhost::find_device(devices, name);
  } catch (const std::runtime_error& e) {
    if (listing_lines.empty()) throw;
    std::string why;
    for (const std::string& line : listing_lines) why += (why.empty() ? "" : "; ") + line;
    throw std::runtime_error("the devices could not all be listed (" + why + "); " + e.what());
  }
}

int cmd_play(Context& c) {
  const std::vector<std::wstring>& files = c.play.files;
  const std::string& device = c.play.device;
  const twhost::PlayOptions& play = c.play.options;
  // Every file is checked before anything plays.
  std::vector<std::unique_ptr<twhost::WavReader>> readers;
  std::vector<twhost::PlaySource> sources;
  for (const std::wstring& f : files) {
    readers.push_back(open_wav(f));
    sources.push_back({twhost::utf8(f), readers.back().get()});
    // Said here, before anything plays, and not again while it plays.
    std::string warning = readers.back()->take_warning();
    if (!warning.empty()) print_warning(twhost::utf8(f) + ": " + warning);
  }
  OutputEntry& entry = output_entry(*c.component);
  const size_t lines_before = c.host->console.lines().size();
  // Kept: the chosen entry refers into it.
  const std::vector<twhost::OutputDevice> devices = twhost::list_devices(entry);
  const twhost::OutputDevice& chosen = chosen_device(devices, device, lines_since(c.host->console, lines_before));
  std::printf("device %s  %s\n", twhost::guid_text(chosen.id).c_str(), chosen.name.c_str());
  twhost::OutputRef output(entry, chosen.id, play.buffer_seconds);
  twhost::play(output.get(), chosen.name, sources, play);
  return 0;
}

struct Command {
  const wchar_t* name;
  bool loads_component;
  int (*run)(Context&);
  const char* usage;
};

const Command kCommands[] = {
    {L"about", true, cmd_about, "about    show the component's name, version and services\n"},
    {L"config", false, cmd_config, "config   list the stored configuration records (GUID, length)\n"},
    {L"devices", true, cmd_devices, "devices  list the output devices: id and name\n"},
    // Run by the preferences window itself, which saves on Apply and OK.
    {L"prefs", true, nullptr,
     "prefs [--script STEPS] [--screenshot FILE.png [--close]]\n"
     "         the preferences window; Apply and OK save the configuration\n"},
    {L"play", true, cmd_play,
     "play FILE --device NAME|ID [--buffer SECONDS] [--volume DB] [--then FILE]... [--script SCRIPT] [--quiet]\n"
     "         play WAV files (16/24/32-bit integer, 32/64-bit float) one after the other, then wait\n"
     "         until the output has played everything; --buffer defaults to 0.5 s\n"
     "         SCRIPT: events separated by ';', each WHEN ACTION:\n"
     "           WHEN  t=SECONDS  once that much audio was handed to the output\n"
     "                 +SECONDS   that much wall-clock time after the previous event\n"
     "                            (needed after a pause: nothing is handed over while paused)\n"
     "           ACTION pause | resume | flush | volume DB\n"
     "         e.g. \"t=1.0 pause; +0.5 resume; t=2.0 flush; t=2.5 volume -6\"\n"},
};

void usage(std::FILE* to) {
  std::string text = "usage: twhost [--component PATH] [--config PATH] COMMAND\n";
  text += "       twhost --help\n";
  for (const Command& c : kCommands) text += std::string("  ") + c.usage;
  text += twhost::kPrefsScriptHelp;
  text += "--config: the component's configuration file, by default %APPDATA%\\twhost\\lowpath.cfg\n";
  text += "--volume and the script's volume events take " + std::to_string(static_cast<int>(kLowestVolumeDb)) +
          " (silence) to " + std::to_string(static_cast<int>(kHighestVolumeDb)) + " dB (full scale)\n";
  text += "exit codes: 0 done, 1 failed (a \"twhost: ...\" line says why), 2 a wrong command line\n";
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

// The text of the exception being handled. Called while the component is
// still loaded: an exception thrown inside it has its what() there.
std::string failure_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// A wrong command line: what was wrong, then how it should look.
int wrong_command_line(const std::string& what) {
  print_error(what);
  usage(stderr);
  return 2;
}

// Keeps the file as it was loaded beside it; answers whether it could.
bool keep_damaged(const Options& opt, const twhost::ConfigLoad& load) {
  const std::wstring kept = opt.config + L".damaged";
  const std::string what = "configuration " + twhost::utf8(opt.config) +
                           (load.outcome == twhost::ConfigLoad::Outcome::damaged
                                ? " is damaged: " + load.reason + "; what could be read is used"
                                : " could not be loaded (" + load.reason + ")");
  try {
    if (load.bytes.empty()) throw std::runtime_error("it could not be read");
    twhost::write_config_file(kept, load.bytes);
  } catch (const std::exception& e) {
    print_error(what + "; it could not be kept aside (" + e.what() + "), so it is not saved over");
    return false;
  }
  print_error(what + "; the file as it was is kept as " + twhost::utf8(kept));
  return true;
}

// The settings the component holds, into the file; why not, or nothing.
std::string save_settings(twhost::LoadedComponent& component, const Options& opt) {
  try {
    twhost::save_component_configuration(component.client(), opt.config);
    return {};
  } catch (...) {
    return failure_text();
  }
}

int run_with_component(const Options& opt, const Command& command, const PlayRequest& play,
                       const twhost::PrefsOptions& prefs_options) {
  // The workers' lines then start on a line of their own, not after the
  // progress; set up before the component is loaded, since the workers it
  // starts as it loads take the standard error they find.
  std::optional<twhost::StderrRelay> relay;
  if (command.run == cmd_play && play.options.progress) relay.emplace();
  twhost::StandardHost host;
  twhost::LoadedComponent component(opt.component, host.registry);
  // The configuration lives in a file between runs: loaded now, saved at the end.
  // Whatever was skipped may still matter to someone: the file is kept aside
  // before anything is saved over it.
  twhost::ConfigLoad load = twhost::load_stored_configuration(component.client(), host.console, opt.config);
  bool may_save = load.outcome == twhost::ConfigLoad::Outcome::missing ||
                  load.outcome == twhost::ConfigLoad::Outcome::loaded || keep_damaged(opt, load);
  int result = 1;
  const bool prefs = !command.run;
  try {
    if (prefs) {
      // The window saves on Apply and OK itself; nothing more is saved after it.
      return twhost::prefs_command(component, prefs_options, [&]() -> std::string {
        if (!may_save) return "the damaged configuration file could not be kept aside";
        return save_settings(component, opt);
      });
    }
    Context context{opt, play, &host, &component};
    result = command.run(context);
  } catch (...) {
    print_error(failure_text());
    result = 1;
  }
  // Saved also after a failed command: what the component holds was loaded or
  // set in this run. A save that fails costs the settings, not the play.
  if (may_save && !prefs) {
    std::string error = save_settings(component, opt);
    if (!error.empty()) print_warning("the settings could not be saved: " + error);
  }
  return result;
}

// The command line, checked whole before anything is loaded: a wrong one
// says what is wrong and changes nothing.
int run(int argc, wchar_t** argv) {
  Options opt;
  opt.component = twhost::executable_directory() + L"lowpath.dll";
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--help" || a == L"-h") {
      help = true;
    } else if (a == L"--component" || a == L"--config") {
      if (i + 1 >= argc) throw std::invalid_argument(twhost::utf8(a) + " needs a value (PATH)");
      (a == L"--component" ? opt.component : opt.config) = argv[++i];
    } else {
      opt.args.push_back(a);
    }
  }
  if (help) {
    usage(stdout);
    return 0;
  }
  if (opt.args.empty()) throw std::invalid_argument("no COMMAND given");
  if (opt.config.empty()) opt.config = twhost::default_config_path();
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (opt.args[0] == c.name) command = &c;
  if (!command) throw std::invalid_argument("unknown command \"" + twhost::utf8(opt.args[0]) + "\"");
  PlayRequest play;
  twhost::PrefsOptions prefs;
  if (command->run == cmd_play)
    play = parse_play(opt.args);
  else if (!command->run)
    prefs = twhost::prefs_options(opt.args);
  else
    no_arguments(opt.args);

  if (!command->loads_component) {
    Context context{opt, play, nullptr, nullptr};
    return command->run(context);
  }
  return run_with_component(opt, *command, play, prefs);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return run(argc, argv);
  } catch (const std::invalid_argument& e) {
    return wrong_command_line(e.what());
  } catch (const std::exception& e) {
    // Only the host's own failures get here: loading the component, or a
    // command that needs none.
    print_error(e.what());
    return 1;
  }
}
