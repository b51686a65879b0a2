// Where the host keeps the component's configuration between runs: the file's
// place, a crash-safe save, and the record list a person can inspect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tunewright/guid.h"
#include "tunewright/service.h"

namespace twhost {

// %APPDATA%\twhost\lowpath.cfg; beside the executable when there is no APPDATA.
std::wstring default_config_path();

// False when the file does not exist (a first run); throws std::runtime_error
// with the system's reason for any other failure.
bool read_config_file(const std::wstring& path, std::vector<uint8_t>& bytes);

// Writes a temporary file of this process beside PATH, flushes it, and moves it over PATH, so a crash at any point
// leaves either the old file or the new one. Creates the parent folder.
void write_config_file(const std::wstring& path, const std::vector<uint8_t>& bytes);

struct StoredRecord {
  Guid guid;
  uint32_t length;
};

// The records of a stored stream, as far as they are whole; error tells why
// the rest could not be read (empty when the stream ended cleanly).
std::vector<StoredRecord> list_records(const std::vector<uint8_t>& bytes, std::string& error);

// Hands the stored configuration to the component; a missing file leaves its
// defaults. False, with the reason, when the file could not be read or the
// component refused it: the caller must then not save over the file.
bool load_component_configuration(ComponentClient& client, const std::wstring& path, std::string& error);
class ConsoleService;
// What loading the stored configuration came to; bytes are the file as read.
struct ConfigLoad {
  enum class Outcome { missing, loaded, damaged, failed };
  Outcome outcome = Outcome::missing;
  std::string reason;  // damaged: what was skipped; failed: why nothing was loaded
  std::vector<uint8_t> bytes;
};
// As load_component_configuration, and damaged when the component skipped a
// record (its console lines during the load say which) or the file holds bytes
// that are not a whole record.
ConfigLoad load_stored_configuration(ComponentClient& client, const ConsoleService& console, const std::wstring& path);

// Takes the component's configuration and stores it with write_config_file.
void save_component_configuration(ComponentClient& client, const std::wstring& path);

}  // namespace twhost
