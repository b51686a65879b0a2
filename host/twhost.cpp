// twhost: a host program for the component, as a player runs it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "component_loader.h"
#include "config_file.h"
#include "host_core.h"
#include "host_string.h"
#include "prefs_window.h"
#include "tunewright/guids.h"

namespace {

struct Options {
  std::wstring component;
  std::wstring config;
  std::vector<std::wstring> args;
};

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

void usage() {
  std::fprintf(stderr,
               "usage: twhost [--component PATH] [--config PATH] COMMAND\n"
               "  about    show the component's name, version and services\n"
               "  config   list the stored configuration records (GUID, length)\n"
               "  prefs    the preferences window; Apply and OK save the configuration\n%s"
               "--config: the component's configuration file, by default %%APPDATA%%\\twhost\\lowpath.cfg\n",
               twhost::prefs_script_help);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options opt;
  opt.component = twhost::executable_directory() + L"lowpath.dll";
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--component" && i + 1 < argc)
      opt.component = argv[++i];
    else if (a == L"--config" && i + 1 < argc)
      opt.config = argv[++i];
    else
      opt.args.push_back(a);
  }
  if (opt.args.empty()) {
    usage();
    return 2;
  }
  if (opt.config.empty()) opt.config = twhost::default_config_path();
  try {
    if (opt.args[0] == L"config") return show_config(opt.config);
    twhost::StandardHost host;
    twhost::LoadedComponent component(opt.component, host.registry);
    const std::wstring& command = opt.args[0];
    // The configuration lives in a file between runs: loaded now, saved at the end.
    std::string config_error;
    bool config_loaded = twhost::load_component_configuration(component.client(), opt.config, config_error);
    if (!config_loaded) {
      // The records after the damage may still matter to someone: keep the
      // file aside rather than refuse every later save.
      std::wstring kept = opt.config + L".damaged";
      bool copied = CopyFileW(opt.config.c_str(), kept.c_str(), FALSE) != FALSE;
      std::fprintf(stderr, "twhost: configuration %s could not be loaded (%s)%s\n", twhost::utf8(opt.config).c_str(),
                   config_error.c_str(), copied ? (", kept as " + twhost::utf8(kept)).c_str() : "");
      config_loaded = copied;
    }
    if (command == L"prefs")
      return twhost::prefs_command(component, opt.args, [&] {
        if (config_loaded) twhost::save_component_configuration(component.client(), opt.config);
      });
    if (command != L"about") {
      usage();
      return 2;
    }
    int result = about(component);
    if (config_loaded) twhost::save_component_configuration(component.client(), opt.config);
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twhost: %s\n", e.what());
    return 1;
  }
}
