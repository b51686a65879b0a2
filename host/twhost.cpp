// twhost: a host program for the component, as a player runs it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "component_loader.h"
#include "host_core.h"
#include "host_string.h"
#include "tunewright/guids.h"

namespace {

struct Options {
  std::wstring component;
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

void usage() {
  std::fprintf(stderr,
               "usage: twhost [--component PATH] COMMAND\n"
               "  about    show the component's name, version and services\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options opt;
  opt.component = twhost::executable_directory() + L"lowpath.dll";
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--component" && i + 1 < argc)
      opt.component = argv[++i];
    else
      opt.args.push_back(a);
  }
  if (opt.args.empty()) {
    usage();
    return 2;
  }
  try {
    twhost::StandardHost host;
    twhost::LoadedComponent component(opt.component, host.registry);
    const std::wstring& command = opt.args[0];
    if (command == L"about") return about(component);
    usage();
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twhost: %s\n", e.what());
    return 1;
  }
}
