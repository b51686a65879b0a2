// The configuration store inside the real lowpath.dll, driven by the host
// library through the client, and the host's configuration file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "component_loader.h"
#include "config_file.h"
#include "corekit/win/handle.h"
#include "host_core.h"
#include "memory_streams.h"
#include "tunewright/guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Round-trips the component's settings as exact bytes, in memory and through the host's file. Each
// record is a 16-byte GUID, a 4-byte length and the payload, and the expected saves are built from
// such records in the order the component writes them. save and load put memory streams in front
// of the client, and an exception from the component passes through load to the test. The module
// may stay loaded from one LoadedComponent to the next, so settings can carry over and the order
// of loads matters.
std::wstring component_dll() {
  return twhost::executable_directory() + L"lowpath.dll";
}

// cfg_channel_mappings with an empty list, then cfg_realtime_priority off:
// what a version without the option to release the driver saves.
const Bytes kOlderSave = {
    0x61, 0xe9, 0x83, 0x84, 0xd7, 0x6b, 0x18, 0x4c, 0xbd, 0x86, 0xf9, 0xb1, 0x97, 0xbd, 0x30,
    0x65, 4,    0,    0,    0,    0,    0,    0,    0,    0xdf, 0x74, 0xb6, 0x0f, 0x9f, 0x50,
    0x2b, 0x45, 0xa2, 0xe8, 0x1c, 0x76, 0x86, 0x28, 0x22, 0x57, 1,    0,    0,    0,    0,
};
// The mappings record takes 16 + 4 + 4 = 24 bytes and the next GUID and length 20 more, so the
// payload byte lies at 44, the last of kOlderSave.
constexpr size_t kRealtimeByte = 44;
// Then the release option's record, off: saved last, so the records an older
// version knows come first and it keeps this one as a foreign record.
Bytes with_release(Bytes b, uint8_t on) {
  b.insert(b.end(), {0x71, 0x5a, 0x9e, 0x3c, 0x4d, 0x2b, 0x8f, 0x4e, 0x9a, 0x16, 0x5d,
                     0x0b, 0x7e, 0x42, 0xc3, 0x88, 1,    0,    0,    0,    on});
  return b;
}
// And the buffer sizes chosen for drivers, none.
Bytes with_buffer_choices(Bytes b) {
  b.insert(b.end(), {0x66, 0xc5, 0x98, 0x5d, 0x18, 0x8c, 0xc3, 0x41, 0xb2, 0xf5, 0x1d, 0x87,
                     0xf0, 0x4c, 0x79, 0x6c, 4,    0,    0,    0,    0,    0,    0,    0});
  return b;
}
// 24 + 21 + 21 + 24 = 90 bytes. The nesting fixes the order of the records, and kOlderSave has to
// be defined above, since these globals are initialized in order of definition.
const Bytes kDefaultSave = with_buffer_choices(with_release(kOlderSave, 0));

Bytes save(ComponentClient& client) {
  twhost::MemoryWriter writer;
  twhost::NeverAbort abort;
  client.save_configuration(&writer, &abort);
  return writer.bytes();
}

void load(ComponentClient& client, const Bytes& bytes) {
  twhost::MemoryReader reader(bytes);
  twhost::NeverAbort abort;
  client.load_configuration(&reader, &abort);
}

TEST(ConfigDll, SavesItsRecordsAndReadsItsOwnSaveBack) {
  twhost::StandardHost host(false);
  twhost::LoadedComponent c(component_dll(), host.registry);
  EXPECT_EQ(save(c.client()), kDefaultSave);

  Bytes realtime_on = kDefaultSave;
  realtime_on[kRealtimeByte] = 1;
  load(c.client(), realtime_on);
  EXPECT_EQ(save(c.client()), realtime_on);
  // Built from kOlderSave, so its realtime byte is 0: this load must also turn off what the
  // previous one turned on.
  const Bytes release_on = with_buffer_choices(with_release(kOlderSave, 1));
  load(c.client(), release_on);
  EXPECT_EQ(save(c.client()), release_on);
  // An older version's save leaves the option as it was.
  load(c.client(), kOlderSave);
  EXPECT_EQ(save(c.client()), release_on);
  // Also puts the settings back to their defaults for a later test that meets the same module.
  load(c.client(), kDefaultSave);
  EXPECT_EQ(save(c.client()), kDefaultSave);
}

TEST(ConfigDll, LoadFailureReachesTheHostAsTheComponentsException) {
  twhost::StandardHost host(false);
  twhost::LoadedComponent c(component_dll(), host.registry);
  Bytes cut(kDefaultSave.begin(), kDefaultSave.begin() + 18);  // two bytes into the first length
  try {
    load(c.client(), cut);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // Not the host stream's text: the component's own exception crossed the boundary.
    EXPECT_STREQ(e.what(), "Unsupported format or corrupted file");
  }
}

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"lowpath-config-" + std::to_wstring(GetCurrentProcessId());
  }
  // RemoveDirectoryW removes only empty folders, so the files go first, then sub, then the folder
  // itself. Tests in one process share this path, and the one that expects no file at first
  // depends on earlier cleanup.
  ~TempFolder() {
    for (const wchar_t* name : {L"\\sub\\lowpath.cfg", L"\\sub\\lowpath.cfg.tmp", L"\\sub\\lowpath.cfg.damaged"})
      DeleteFileW((path_ + name).c_str());
    RemoveDirectoryW((path_ + L"\\sub").c_str());
    RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

TEST(ConfigFile, SaveReplacesTheFileAndLeavesNoTemporary) {
  TempFolder folder;
  std::wstring file = folder.path() + L"\\sub\\lowpath.cfg";
  Bytes read_back;
  EXPECT_FALSE(twhost::read_config_file(file, read_back)) << "a first run has no file";
  twhost::write_config_file(file, Bytes{1, 2, 3});
  twhost::write_config_file(file, kDefaultSave);
  ASSERT_TRUE(twhost::read_config_file(file, read_back));
  EXPECT_EQ(read_back, kDefaultSave);
  EXPECT_EQ(GetFileAttributesW((file + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ConfigFile, ComponentSettingsSurviveARestartThroughTheFile) {
  TempFolder folder;
  std::wstring file = folder.path() + L"\\sub\\lowpath.cfg";
  Bytes realtime_on = kDefaultSave;
  realtime_on[kRealtimeByte] = 1;
  twhost::StandardHost host(false);
  {
    twhost::LoadedComponent c(component_dll(), host.registry);
    std::string error;
    // No file exists yet, and that counts as success, not as an error.
    ASSERT_TRUE(twhost::load_component_configuration(c.client(), file, error)) << error;
    load(c.client(), realtime_on);
    twhost::save_component_configuration(c.client(), file);
  }
  {
    twhost::LoadedComponent c(component_dll(), host.registry);
    load(c.client(), kDefaultSave);  // the module may still be the same one: start from off
    std::string error;
    ASSERT_TRUE(twhost::load_component_configuration(c.client(), file, error)) << error;
    EXPECT_EQ(save(c.client()), realtime_on);
  }
}

TEST(ConfigFile, DamagedFileIsReportedAndListedAsFarAsItIsWhole) {
  TempFolder folder;
  std::wstring file = folder.path() + L"\\sub\\lowpath.cfg";
  // The 42 bytes are the whole first record of 24, the 16 of the second GUID and 2 of its 4 length
  // bytes.
  Bytes damaged(kDefaultSave.begin(), kDefaultSave.begin() + 42);
  twhost::write_config_file(file, damaged);
  twhost::StandardHost host(false);
  twhost::LoadedComponent c(component_dll(), host.registry);
  std::string error;
  EXPECT_FALSE(twhost::load_component_configuration(c.client(), file, error));
  EXPECT_EQ(error, "Unsupported format or corrupted file");

  // list_records works on the bytes without the component: it returns the whole record and reports
  // the break through error.
  std::vector<twhost::StoredRecord> records = twhost::list_records(damaged, error);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(twhost::guid_text(records[0].guid),
            twhost::guid_text(Guid{0x8483e961, 0x6bd7, 0x4c18, {0xbd, 0x86, 0xf9, 0xb1, 0x97, 0xbd, 0x30, 0x65}}));
  EXPECT_EQ(records[0].length, 4u);
  EXPECT_EQ(error, "the stream ends inside the length of record 2");
}

// cfg_channel_mappings_legacy with one mapping, then cfg_realtime_priority on.
Bytes older_mapping_then_realtime_on() {
  Bytes b = {0x78, 0x57, 0x61, 0x74, 0xc8, 0xd1, 0x4e, 0x4c, 0xa3, 0x1e, 0x98, 0xfa, 0x56, 0x99, 0xbb, 0x27};
  const Bytes payload = {1, 0, 0, 0,                                                        // one mapping
                         1, 2, 3, 4, 5,   6,   7,   8,   9,   10,  11, 12, 13, 14, 15, 16,  // driver
                         6, 0, 0, 0, 'S', 't', 'e', 'r', 'e', 'o', 2,  0,  0,  0,  1,  0,  0, 0, 0, 0, 0, 0};
  // The length fits in one byte: 4 + 16 + 4 + 6 + 4 + 8 = 42.
  b.insert(b.end(), {uint8_t(payload.size()), 0, 0, 0});
  b.insert(b.end(), payload.begin(), payload.end());
  // Skips the 24 bytes of the empty mappings record and keeps the realtime record, whose value is
  // then the last byte.
  b.insert(b.end(), kOlderSave.begin() + 24, kOlderSave.end());
  b.back() = 1;
  return b;
}

TEST(ConfigDll, OlderMappingsNeedExactlyOneHashingServiceAndFailTheLoadCleanlyWithout) {
  twhost::HashingService second;
  struct Row {
    int instances;
    const char* error;
  } rows[] = {{0, "Service not found"}, {2, "Service duplicated"}, {1, ""}};
  // The row that succeeds comes last: it stores a mapping and turns realtime on, which would spoil
  // the failing rows' comparison with the defaults if the module stayed loaded.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.instances);
    twhost::StandardHost host(false);
    if (r.instances == 0) host.registry.unregister_class(tw_guids::hashing_class);
    if (r.instances == 2) host.registry.register_service(tw_guids::hashing_class, &second);
    twhost::LoadedComponent c(component_dll(), host.registry);
    std::string error;
    try {
      load(c.client(), older_mapping_then_realtime_on());
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, r.error);
    Bytes saved = save(c.client());
    if (r.instances == 1) {
      // Stored back in the current form: 4 + 16 + 4 + 4 + 6 + 16 + 4 + 8 bytes.
      EXPECT_EQ(saved.size(), 20u + 62u + 21u + 21u + 24u);
      // kRealtimeByte does not hold here, as the list is longer: the realtime record starts at 82
      // and its value follows 20 bytes later, at 102.
      EXPECT_EQ(saved[20 + 62 + 20], 1) << "realtime on";
    } else {
      // No half-read list, and the failure stopped the load before the realtime record.
      EXPECT_EQ(saved, kDefaultSave);
    }
  }
}

// Runs the real host program and answers its exit code.
DWORD run_twhost(const std::wstring& arguments) {
  std::wstring exe = twhost::executable_directory() + L"twhost.exe";
  std::wstring command = L"\"" + exe + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, so it gets the string's own buffer rather than a
  // constant.
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0xFFFFFFFF;
  corekit::win::unique_handle process(pi.hProcess), thread(pi.hThread);
  // Stays in place when the wait does not see the process end, so 0xFFFFFFFE means a program
  // stopped after 60 seconds, against 0xFFFFFFFF for one that did not start.
  DWORD code = 0xFFFFFFFE;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 1);
  return code;
}

TEST(ConfigFile, TheHostKeepsADamagedFileAsideAndSavesAfresh) {
  TempFolder folder;
  std::wstring file = folder.path() + L"\\sub\\lowpath.cfg";
  Bytes damaged(kDefaultSave.begin(), kDefaultSave.begin() + 42);
  twhost::write_config_file(file, damaged);
  // The damage must not make the program fail. It runs in a process of its own, so settings left
  // in this one cannot reach the save compared below.
  ASSERT_EQ(run_twhost(L"--config \"" + file + L"\" about"), 0u);
  Bytes kept, saved;
  ASSERT_TRUE(twhost::read_config_file(file + L".damaged", kept));
  EXPECT_EQ(kept, damaged);
  ASSERT_TRUE(twhost::read_config_file(file, saved));
  EXPECT_EQ(saved, kDefaultSave);
}

}  // namespace
