// Reads a virtual driver profile from its HKLM\SOFTWARE\ASIO key and checks
// every value. Windows only.
#pragma once
#include <string>

#include "drivers/virtual/profile.h"

namespace vasio {

// Throws profile_error with a text that names the profile and the bad value.
Profile load_profile(const std::wstring& key_name);

}  // namespace vasio
