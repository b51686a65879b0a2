// twhost's preferences window: hosts a component's page with Apply, OK and
// Cancel.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tunewright/preferences.h"

namespace twhost {

struct PrefsOptions {
  // Steps run one by one from a timer, so that a test or a person's shell
  // script can drive the window; see kPrefsScriptHelp.
  std::string script;
};

extern const char* const kPrefsScriptHelp;

// Stores the applied settings; answers why it could not, or nothing.
using SaveSettings = std::function<std::string()>;

// Runs the window until OK, Cancel or the close box. save is called after
// every apply; OK closes the window only when it succeeded. Throws what
// create_page_instance throws.
int run_prefs_window(PreferencesPage& page, const SaveSettings& save, const PrefsOptions& options);

// twhost prefs [--script STEPS] [--screenshot FILE [--close]]: args from the
// command word on; throws std::invalid_argument saying what is wrong.
PrefsOptions prefs_options(const std::vector<std::wstring>& args);

class LoadedComponent;
// 0 after OK, 1 after Cancel, the close box or --close.
int prefs_command(LoadedComponent& component, const PrefsOptions& options, const SaveSettings& save);

}  // namespace twhost
