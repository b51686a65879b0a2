// Registration of profiles: the helpers, the command line tool and the DLL's
// own registration.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>

#include "catalogue/speakers.h"
#include "corekit/win/com_init.h"
#include "drivers/virtual/registry.h"
#include "test_host.h"

namespace vasio_test {
namespace {

// Answers nullopt both when the profile's key is missing and when the key lacks the value, so a
// false result alone does not tell the two apart. Tests use it with the CLSID value to ask whether
// a profile exists at all.
std::optional<vasio::RegValue> profile_value(const char* profile, const wchar_t* name,
                                             vasio::View view = vasio::View::x64) {
  // The name is widened byte by byte, which is right for ASCII names only.
  std::wstring key = std::wstring(vasio::kAsioKey) + L"\\" + std::wstring(profile, profile + strlen(profile));
  corekit::win::unique_hkey k = vasio::open_key(HKEY_LOCAL_MACHINE, key, KEY_READ, view);
  if (!k) return std::nullopt;
  // The result keeps the registry type: std::get<DWORD> on a value stored as a string throws, so
  // reading a value also checks how it was written.
  return vasio::read_value(k.get(), name);
}

bool class_registered(const wchar_t* clsid, vasio::View view = vasio::View::x64) {
  return static_cast<bool>(
      vasio::open_key(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + clsid, KEY_READ, view));
}

// The file a view's class entry starts, empty without one.
std::wstring class_server(const wchar_t* clsid, vasio::View view) {
  // COM reads the DLL to load from the unnamed value of InprocServer32, hence the null name in the
  // read below.
  corekit::win::unique_hkey server = vasio::open_key(
      HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + clsid + L"\\InprocServer32", KEY_READ, view);
  if (!server) return {};
  auto path = vasio::read_value(server.get(), nullptr);
  return path ? std::get<std::wstring>(*path) : std::wstring();
}

TEST(Registration, ValuesAreWrittenWithTheirTypesAndRemovedWithTheClass) {
  // The CLSID goes in with lower-case digits and the channel count in hex; the checks below expect
  // upper case and 16, so both are normalised on the way in.
  vasio::register_virtual_profile(kProfile, "{6a0e1d52-3c8b-4f5e-9b7a-2d4c6e8f0a13}",
                                  {{"Channels", "0x10"}, {"SampleRates", "48000"}});
  auto channels = profile_value(kProfile, L"Channels");
  ASSERT_TRUE(channels);
  // Channels becomes a DWORD, 0x10 being 16, while SampleRates stays a string because it can hold
  // a list of rates.
  EXPECT_EQ(std::get<DWORD>(*channels), 16u);
  EXPECT_EQ(std::get<std::wstring>(*profile_value(kProfile, L"SampleRates")), L"48000");
  EXPECT_EQ(std::get<std::wstring>(*profile_value(kProfile, L"CLSID")), L"{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}");
  corekit::win::unique_hkey server = vasio::open_key(
      HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}\\InprocServer32");
  ASSERT_TRUE(server);
  EXPECT_EQ(std::get<std::wstring>(*vasio::read_value(server.get(), nullptr)), vasio::driver_beside_executable());
  // With Apartment, COM creates the object directly on a single-threaded apartment's thread, so
  // the host calls the driver itself and not a proxy.
  EXPECT_EQ(std::get<std::wstring>(*vasio::read_value(server.get(), L"ThreadingModel")), L"Apartment");

  // Registering again replaces the profile: no stale values survive.
  vasio::register_virtual_profile(kProfile, kClsid, {{"Channels", "4"}});
  EXPECT_FALSE(profile_value(kProfile, L"SampleRates"));

  EXPECT_TRUE(vasio::unregister_virtual_profile(kProfile));
  EXPECT_FALSE(profile_value(kProfile, L"CLSID"));
  EXPECT_FALSE(class_registered(L"{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}"));
  // A second removal finds nothing and says so by answering false, without throwing.
  EXPECT_FALSE(vasio::unregister_virtual_profile(kProfile));
}

TEST(Registration, BadRequestsAreRefusedBeforeAnythingIsWritten) {
  // Each row holds one bad request and a part of the message it must produce. 4294967296 is one
  // more than a DWORD can hold, and -1 must be refused, not wrapped round to 4294967295.
  struct Row {
    std::string name;
    std::string clsid;
    vasio::ProfileValues values;
    const char* text;
  } rows[] = {
      {kProfile, kClsid, {{"Chanels", "2"}}, "'Chanels' is not a profile value"},
      {kProfile, kClsid, {{"Channels", "two"}}, "Channels: 'two' is not a number"},
      {kProfile, kClsid, {{"Channels", "-1"}}, "Channels: '-1' is not a number"},
      {kProfile, kClsid, {{"BufferSize", "4294967296"}}, "BufferSize: '4294967296' is not a number"},
      {kProfile, "6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13", {}, "is not a braced CLSID"},
      {kProfile, "{not a guid at all, but thirty-eight}", {}, "is not a braced CLSID"},
      {"", kClsid, {}, "must be non-empty"},
      {"A\\B", kClsid, {}, "hold no backslash"},
  };
  for (const Row& row : rows) {
    try {
      vasio::register_virtual_profile(row.name, row.clsid, row.values);
      // A non-fatal failure, so the remaining rows still run.
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const vasio::registry_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.text), std::string::npos) << e.what();
    }
    // This holds only if no earlier test left the profile registered, so each test has to remove
    // what it adds.
    EXPECT_FALSE(profile_value(kProfile, L"CLSID")) << row.text;
  }
  try {
    // The fourth argument here names the DLL to register instead of a view; it must exist when the
    // profile is written.
    vasio::register_virtual_profile(kProfile, kClsid, {}, L"C:\\nowhere\\lowpath_virtual_asio.dll");
    ADD_FAILURE() << "a missing DLL was registered";
  } catch (const vasio::registry_error& e) {
    EXPECT_NE(std::string(e.what()).find("the driver is missing"), std::string::npos) << e.what();
  }
}

// Starts a program directly, with no shell between, and answers its exit code. 0xFFFFFFFF means
// that it did not start and 0xFFFFFFFE that its code could not be read; one still running after 30
// seconds gives STILL_ACTIVE, 259. None of these equals a code the tests expect.
DWORD run(const std::wstring& path, const std::wstring& arguments) {
  // The path is quoted because it may contain spaces, which would otherwise split the program's
  // first argument.
  std::wstring command = L"\"" + path + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xFFFFFFFF;
  }
  corekit::win::unique_handle owned_process(process.hProcess), owned_thread(process.hThread);
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 0xFFFFFFFE;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

DWORD run_tool(const std::wstring& arguments) {
  std::wstring path = vasio::driver_beside_executable();
  // Keeps the folder with its last backslash: for C:\t\x.dll that backslash is at 4, and the first
  // 5 characters are C:\t\. The tool must therefore lie beside the test's DLL.
  return run(path.substr(0, path.find_last_of(L'\\') + 1) + L"vasio_register.exe", arguments);
}

TEST(Registration, CommandLineToolAddsAndRemoves) {
  // The pipes need no escaping as no shell sees them. FailInit=no=way is split at its first equals
  // sign only, so the value may contain more of them.
  EXPECT_EQ(run_tool(std::wstring(L"add \"Lowpath Test Driver\" ") + L"{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}" +
                     L" Channels=6 \"ChannelNames=L|R|C\" FailInit=no=way"),
            0u);
  EXPECT_EQ(std::get<DWORD>(*profile_value(kProfile, L"Channels")), 6u);
  EXPECT_EQ(std::get<std::wstring>(*profile_value(kProfile, L"ChannelNames")), L"L|R|C");
  EXPECT_EQ(std::get<std::wstring>(*profile_value(kProfile, L"FailInit")), L"no=way");
  // An argument without an equals sign is refused with 1, and the profile added before survives,
  // as the successful remove on the next line shows. An unknown command answers 2 instead.
  EXPECT_EQ(run_tool(L"add \"Lowpath Test Driver\" {6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13} Channels"), 1u);
  EXPECT_EQ(run_tool(L"remove \"Lowpath Test Driver\""), 0u);
  EXPECT_FALSE(profile_value(kProfile, L"CLSID"));
  EXPECT_EQ(run_tool(L"remove \"Lowpath Test Driver\""), 1u);
  EXPECT_EQ(run_tool(L"frobnicate"), 2u);
}

// Either view, or both, each view's class starting the DLL of its bitness;
// removing takes the profile out of every view it is in.
TEST(Registration, ProfilesGoIntoTheViewsAskedFor) {
  using vasio::View;
  const wchar_t* clsid = L"{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}";
  struct Row {
    const char* what;
    // An ASSERT inside one of these functions returns from that function only; the loop then goes
    // on to check the views.
    std::function<void()> add;
    bool in64, in32;
  } rows[] = {
      {"API, default",
       [] {
         vasio::register_virtual_profile(kProfile, kClsid, {{"Channels", "3"}});
       },
       true, false},
      {"API, 32",
       [] {
         vasio::register_virtual_profile(kProfile, kClsid, {{"Channels", "3"}}, View::x86);
       },
       false, true},
      {"API, both",
       [] {
         vasio::register_virtual_profile(kProfile, kClsid, {{"Channels", "3"}}, View::both);
       },
       true, true},
      {"tool, 64",
       [] {
         ASSERT_EQ(run_tool(L"add \"Lowpath Test Driver\" {6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13} --view 64 Channels=3"),
                   0u);
       },
       true, false},
      {"tool, 32",
       [] {
         // The view option stands after the values here and before them in the other rows, so its
         // place must not matter.
         ASSERT_EQ(run_tool(L"add \"Lowpath Test Driver\" {6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13} Channels=3 --view 32"),
                   0u);
       },
       false, true},
      {"tool, both",
       [] {
         ASSERT_EQ(
             run_tool(L"add \"Lowpath Test Driver\" {6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13} --view both Channels=3"),
             0u);
       },
       true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.add();
    for (View view : {View::x64, View::x86}) {
      bool expected = view == View::x64 ? row.in64 : row.in32;
      SCOPED_TRACE(view == View::x64 ? "64-bit view" : "32-bit view");
      auto channels = profile_value(kProfile, L"Channels", view);
      // Fatal, because the value is dereferenced below when it is expected.
      ASSERT_EQ(channels.has_value(), expected);
      if (!expected) continue;
      EXPECT_EQ(std::get<DWORD>(*channels), 3u);
      EXPECT_EQ(class_server(clsid, view), vasio::driver_beside_executable(view));
    }
    // Profiles in both views are removed by the tool and the others by the function, so both ways
    // of removing are run. Neither is told which view to clear.
    if (row.in64 && row.in32) {
      EXPECT_EQ(run_tool(L"remove \"Lowpath Test Driver\""), 0u);
    } else {
      EXPECT_TRUE(vasio::unregister_virtual_profile(kProfile));
    }
    for (View view : {View::x64, View::x86}) {
      EXPECT_FALSE(profile_value(kProfile, L"CLSID", view));
      EXPECT_FALSE(class_registered(clsid, view));
    }
  }
  // A view that does not exist is refused before anything is written.
  EXPECT_EQ(run_tool(L"add \"Lowpath Test Driver\" {6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13} --view 16"), 1u);
  EXPECT_EQ(run_tool(L"add \"Lowpath Test Driver\" {6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13} --view"), 1u);
  for (View view : {View::x64, View::x86}) EXPECT_FALSE(profile_value(kProfile, L"CLSID", view));
}

TEST(Registration, DllRegistersAndRemovesItsDefaultProfiles) {
  // The module must stay loaded as long as the two entry points are called, so its owner lives to
  // the end of the test.
  corekit::win::unique_hmodule module(LoadLibraryW(vasio::driver_beside_executable().c_str()));
  ASSERT_TRUE(module);
  HMODULE dll = module.get();
  using Entry = HRESULT(__stdcall*)();
  // The step through void* avoids the compiler's warning about casting between unrelated function
  // types.
  auto do_register = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
  auto do_unregister = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
  ASSERT_TRUE(do_register && do_unregister);
  ASSERT_EQ(do_register(), S_OK);
  for (const auto& p : vasio::default_profiles()) {
    auto clsid = profile_value(p.name.c_str(), L"CLSID");
    ASSERT_TRUE(clsid) << p.name;
    EXPECT_TRUE(class_registered(std::get<std::wstring>(*clsid).c_str())) << p.name;
    EXPECT_TRUE(profile_value(p.name.c_str(), L"CaptureFolder")) << p.name;
  }
  EXPECT_EQ(do_unregister(), S_OK);
  for (const auto& p : vasio::default_profiles()) EXPECT_FALSE(profile_value(p.name.c_str(), L"CLSID")) << p.name;
}

// A user who checks the outputs' names against the plain device sees the
// speaker the plain device sends to each output.
TEST(Registration, TheEightOutputDefaultNamesItsOutputsAsThePlainDevicePlaysThem) {
  // The list is kept in a local because the iterator found below points into it.
  const auto defaults = vasio::default_profiles();
  // The pair is compared as text, so the profile is found only if its channel count is written
  // exactly as 8.
  auto eight = std::find_if(defaults.begin(), defaults.end(), [](const vasio::DefaultProfile& p) {
    return std::find(p.values.begin(), p.values.end(), std::pair<std::string, std::string>{"Channels", "8"}) !=
           p.values.end();
  });
  ASSERT_NE(eight, defaults.end());
  // Declared before COM and the driver: destruction runs backwards, so the driver is released
  // first, then COM ends, and the registration goes last.
  vasio::ScopedProfile profile(eight->name, eight->clsid, eight->values);
  corekit::win::unique_com_init com;
  DriverRef d(eight->clsid.c_str());
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->init(nullptr));
  const corekit::array<uint32_t> plain = lowpath::catalogue::default_channel_map(8);
  ASSERT_EQ(plain.size(), 8u);
  for (long c = 0; c < 8; ++c) {
    // Zeroed, so isInput is 0 and the question is about an output.
    asio::ChannelInfo info{};
    info.channel = c;
    ASSERT_EQ(d->getChannelInfo(&info), asio::ASE_OK) << c;
    EXPECT_STREQ(info.name, lowpath::catalogue::speaker_name(plain[static_cast<size_t>(c)])) << "output " << c + 1;
  }
}

// As the release's note says: the 32-bit DLL through the 32-bit regsvr32, its
// drivers in the 32-bit view, starting that DLL.
TEST(Registration, The32BitDllRegistersItsDefaultsInThe32BitView) {
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
  // On 64-bit Windows the 32-bit system programs live in SysWOW64, so the full path decides which
  // regsvr32 runs.
  const std::wstring regsvr32 = std::wstring(windows) + L"\\SysWOW64\\regsvr32.exe";
  const std::wstring dll = vasio::driver_beside_executable(vasio::View::x86);
  // The silent switch matters: without it regsvr32 shows a message box and waits for someone to
  // close it.
  ASSERT_EQ(run(regsvr32, L"/s \"" + dll + L"\""), 0u);
  for (const auto& p : vasio::default_profiles()) {
    auto clsid = profile_value(p.name.c_str(), L"CLSID", vasio::View::x86);
    ASSERT_TRUE(clsid) << p.name;
    EXPECT_EQ(class_server(std::get<std::wstring>(*clsid).c_str(), vasio::View::x86), dll) << p.name;
  }
  EXPECT_EQ(run(regsvr32, L"/u /s \"" + dll + L"\""), 0u);
  for (const auto& p : vasio::default_profiles())
    EXPECT_FALSE(profile_value(p.name.c_str(), L"CLSID", vasio::View::x86)) << p.name;
}

}  // namespace
}  // namespace vasio_test
