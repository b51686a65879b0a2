// The workers a component started: for the tests that kill one or ask which
// bitness plays, and the benchmark that counts their CPU time.
#pragma once
#include <windows.h>
// needs windows.h first
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "corekit/win/handle.h"

namespace e2e {

struct WorkerChild {
  DWORD pid;
  std::wstring executable;  // ASIOserv64.exe or ASIOserv.exe
};

// The running workers of either bitness started by parent, in the order the
// system lists them.
inline std::vector<WorkerChild> worker_children(DWORD parent) {
  corekit::win::unique_file_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  std::vector<WorkerChild> found;
  if (!snap) return found;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
    if (e.th32ParentProcessID == parent &&
        (_wcsicmp(e.szExeFile, L"ASIOserv64.exe") == 0 || _wcsicmp(e.szExeFile, L"ASIOserv.exe") == 0))
      found.push_back({e.th32ProcessID, e.szExeFile});
  return found;
}

// The ids of the running workers started by parent.
inline std::vector<DWORD> workers_of(DWORD parent) {
  std::vector<DWORD> ids;
  for (const WorkerChild& w : worker_children(parent)) ids.push_back(w.pid);
  return ids;
}

}  // namespace e2e
