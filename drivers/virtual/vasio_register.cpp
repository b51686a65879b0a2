// vasio_register.exe: registers and removes virtual driver profiles from a
// command line, for the demo and scripts.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "drivers/virtual/registry.h"
#include "drivers/virtual/win_text.h"

namespace {

// Turns a command line into one call of the registry functions. wmain converts the arguments to
// UTF-8 and hands them to run, which picks the command by its first word and the argument count.
// Failures thrown on the way end in wmain as a message and exit code 1, while a line that fits no
// command prints the usage text and gives 2.
constexpr char kUsage[] =
    "usage: vasio_register add NAME {CLSID} [--view 64|32|both] [Key=Value ...]\n"
    "       vasio_register remove NAME\n"
    "       vasio_register defaults\n";

int run(const std::vector<std::string>& args) {
  if (args.size() >= 3 && args[0] == "add") {
    vasio::ProfileValues values;
    vasio::View view = vasio::View::x64;
    for (size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--view") {
        // A missing value ends up as nullopt, like a misspelt one, so one check covers both.
        std::optional<vasio::View> v = i + 1 < args.size() ? vasio::parse_view(args[i + 1]) : std::nullopt;
        if (!v)
          throw vasio::registry_error("--view takes 64, 32 or both" +
                                      (i + 1 < args.size() ? ", not '" + args[i + 1] + "'" : std::string()));
        view = *v;
        ++i;
        continue;
      }
      size_t eq = args[i].find('=');
      // The split is at the first '=', so "A=b=c" gives the key "A" with the value "b=c"; "A=" is
      // accepted with an empty value.
      if (eq == std::string::npos || eq == 0) throw vasio::registry_error("'" + args[i] + "' is not Key=Value");
      values.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
    }
    vasio::register_virtual_profile(args[1], args[2], values, view);
    std::printf("registered %s\n", args[1].c_str());
    return 0;
  }
  if (args.size() == 2 && args[0] == "remove") {
    // No view is passed, so the default of both applies and the profile goes from either registry
    // view.
    if (!vasio::unregister_virtual_profile(args[1])) {
      std::fprintf(stderr, "vasio_register: no profile %s\n", args[1].c_str());
      return 1;
    }
    std::printf("removed %s\n", args[1].c_str());
    return 0;
  }
  if (args.size() == 1 && args[0] == "defaults") {
    vasio::register_default_profiles(vasio::driver_beside_executable());
    for (const auto& p : vasio::default_profiles()) std::printf("registered %s\n", p.name.c_str());
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(vasio::to_utf8(argv[i]));
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vasio_register: %s\n", e.what());
    return 1;
  }
}
