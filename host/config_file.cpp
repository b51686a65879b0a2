// The host's configuration file.
#include "config_file.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "component_loader.h"
#include "corekit/win/handle.h"
#include "corekit/win/text.h"
#include "host_core.h"
#include "memory_streams.h"

namespace twhost {
namespace {

std::string system_reason(const char* what, const std::wstring& path, DWORD code) {
  return std::string(what) + " " + utf8(path) + " failed (" + std::to_string(code) +
         "): " + corekit::win::system_message(code);
}

// Closing is part of a save: a failed close may mean lost data.
bool close_file(corekit::win::unique_file_handle& file) {
  return !file || CloseHandle(file.release()) != 0;
}

std::wstring parent_folder(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  // The slash is dropped: C:\x.cfg gives C:, and a bare file name gives an empty string.
  // ensure_folder stops at both.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void ensure_folder(const std::wstring& folder) {
  if (folder.empty() || folder.back() == L':') return;
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  // Parents come first, since CreateDirectoryW makes one level only. For C:\a\b the calls go down
  // to C:, then create C:\a and C:\a\b as needed.
  ensure_folder(parent_folder(folder));
  // Another process may create the folder after the test above, so finding it there already counts
  // as success.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error(system_reason("creating the folder", folder, GetLastError()));
}

uint32_t le32(const uint8_t* p) {
  // Built byte by byte, so neither alignment nor the machine's byte order matters: 01 02 00 00
  // gives 513.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::wstring default_config_path() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH);
  // Zero means there is no value. A result of MAX_PATH or more is the size needed, in which case
  // the buffer holds no usable path.
  if (n == 0 || n >= MAX_PATH) return executable_directory() + L"lowpath.cfg";
  return std::wstring(buffer, n) + L"\\twhost\\lowpath.cfg";
}

bool read_config_file(const std::wstring& path, std::vector<uint8_t>& bytes) {
  // Another twhost may replace the file while this one reads it.
  corekit::win::unique_file_handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    throw std::runtime_error(system_reason("opening", path, code));
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) throw std::runtime_error(system_reason("sizing", path, GetLastError()));
  if (size.QuadPart > 0x7FFFFFFF) throw std::runtime_error("configuration file " + utf8(path) + " is too large");
  std::vector<uint8_t> data(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < data.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &got, nullptr))
      throw std::runtime_error(system_reason("reading", path, GetLastError()));
    if (got == 0) break;
    done += got;
  }
  data.resize(done);
  bytes = std::move(data);
  return true;
}

void write_config_file(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  ensure_folder(parent_folder(path));
  // A name of this process's own, so that several hosts saving at once never
  // share a temporary file; the replace itself stays one atomic move.
  static unsigned saves = 0;
  std::wstring temp = path + L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++saves) + L".tmp";
  {
    corekit::win::unique_file_handle file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error(system_reason("creating", temp, GetLastError()));
    size_t done = 0;
    DWORD code = 0;
    while (done < bytes.size() && !code) {
      DWORD wrote = 0;
      if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr))
        code = GetLastError();
      done += wrote;
    }
    if (!code && !FlushFileBuffers(file.get())) code = GetLastError();
    if (!code && !close_file(file)) code = GetLastError();
    if (code) {
      close_file(file);
      DeleteFileW(temp.c_str());
      throw std::runtime_error(system_reason("writing", temp, code));
    }
  }
  // Another host replacing or reading the file at this moment holds it for a
  // few ms: a replace that meets it waits its turn.
  DWORD code = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = 0;
      break;
    }
    code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    Sleep(20);
  }
  if (code) {
    DeleteFileW(temp.c_str());
    throw std::runtime_error(system_reason("replacing", path, code));
  }
}

std::vector<StoredRecord> list_records(const std::vector<uint8_t>& bytes, std::string& error) {
  std::vector<StoredRecord> records;
  error.clear();
  size_t at = 0;
  // A record is a 16-byte GUID, a 4-byte length and that many bytes. Since at never passes the
  // end, the subtraction cannot wrap. Given 30 bytes and a first length of 6, the record ends at
  // 26 and 4 stray bytes are reported.
  while (bytes.size() - at >= 16) {
    if (bytes.size() - at < 20) {
      error = "the stream ends inside the length of record " + std::to_string(records.size() + 1);
      return records;
    }
    StoredRecord r;
    const uint8_t* p = bytes.data() + at;
    r.guid.data1 = le32(p);
    r.guid.data2 = uint16_t(p[4] | p[5] << 8);
    r.guid.data3 = uint16_t(p[6] | p[7] << 8);
    std::memcpy(r.guid.data4, p + 8, 8);
    r.length = le32(p + 16);
    at += 20;
    // Comparing with what is left, instead of adding the length to at, keeps a huge length from
    // overflowing the sum.
    if (bytes.size() - at < r.length) {
      error = "record " + std::to_string(records.size() + 1) + " claims " + std::to_string(r.length) + " bytes, " +
              std::to_string(bytes.size() - at) + " are left";
      return records;
    }
    at += r.length;
    records.push_back(r);
  }
  if (at < bytes.size()) error = std::to_string(bytes.size() - at) + " stray bytes at the end";
  return records;
}

namespace {

bool hand_to_component(ComponentClient& client, const std::vector<uint8_t>& bytes, std::string& error) {
  try {
    // The reader only borrows the bytes, which must stay alive and unchanged until
    // load_configuration returns.
    MemoryReader reader(bytes);
    NeverAbort abort;
    client.load_configuration(&reader, &abort);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace

bool load_component_configuration(ComponentClient& client, const std::wstring& path, std::string& error) {
  std::vector<uint8_t> bytes;
  try {
    // With no file the client is never called, and success tells the caller that saving is
    // allowed.
    if (!read_config_file(path, bytes)) return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return hand_to_component(client, bytes, error);
}

ConfigLoad load_stored_configuration(ComponentClient& client, const ConsoleService& console, const std::wstring& path) {
  ConfigLoad load;
  try {
    // The outcome still has its initial value, missing, at this return.
    if (!read_config_file(path, load.bytes)) return load;
  } catch (const std::exception& e) {
    load.outcome = ConfigLoad::Outcome::failed;
    load.reason = e.what();
    return load;
  }
  // The component skips a damaged record with a console line and loads the rest.
  const size_t lines_before = console.lines().size();
  std::string error;
  if (!hand_to_component(client, load.bytes, error)) {
    load.outcome = ConfigLoad::Outcome::failed;
    load.reason = error;
    return load;
  }
  std::vector<std::string> lines = console.lines();
  // Only the error text is wanted here; the list is dropped. The call clears error first, so
  // nothing from earlier steps can leak into the reason.
  list_records(load.bytes, error);
  for (size_t i = lines_before; i < lines.size(); ++i) load.reason += (load.reason.empty() ? "" : "; ") + lines[i];
  if (!error.empty()) load.reason += (load.reason.empty() ? "" : "; ") + error;
  // Any line printed during the load is enough for damaged, and the reason is empty exactly when
  // the outcome is loaded. Two findings are joined as "first; second".
  load.outcome = load.reason.empty() ? ConfigLoad::Outcome::loaded : ConfigLoad::Outcome::damaged;
  return load;
}

void save_component_configuration(ComponentClient& client, const std::wstring& path) {
  MemoryWriter writer;
  NeverAbort abort;
  // The component writes to memory, so if it throws here the stored file has not been touched.
  client.save_configuration(&writer, &abort);
  write_config_file(path, writer.bytes());
}

}  // namespace twhost
