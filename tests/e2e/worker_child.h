// The worker a component started for this process: for the tests that kill
// it and the benchmark that counts its CPU time.
#pragma once
#include <windows.h>
// needs windows.h first
#include <tlhelp32.h>

namespace e2e {

// The id of this process's child running ASIOserv64.exe, or 0.
inline DWORD worker_of_this_process() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD found = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(e.szExeFile, L"ASIOserv64.exe") == 0)
      found = e.th32ProcessID;
  CloseHandle(snap);
  return found;
}

}  // namespace e2e
