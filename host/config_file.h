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

// Writes PATH.tmp, flushes it, and moves it over PATH, so a crash at any point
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
// Takes the component's configuration and stores it with write_config_file.
void save_component_configuration(ComponentClient& client, const std::wstring& path);

}  // namespace twhost
