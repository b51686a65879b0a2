// Prints what Windows reads from each file's version resource, one line per
// file: name, file version, product version, product name, description.
#include <windows.h>

#include <cstdio>
#include <vector>

// The returned text lies inside block, which must outlive it and stay unresized. Only strings
// stored under US English in Unicode are found, and a missing or empty one gives "-".
static const wchar_t* query(std::vector<char>& block, const wchar_t* key) {
  wchar_t path[128];
  swprintf(path, 128, L"\\StringFileInfo\\040904b0\\%ls", key);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path, &value, &length) || !length) return L"-";
  return static_cast<const wchar_t*>(value);
}

// A file without a version resource makes the exit code 1, but the remaining files are still
// printed.
int wmain(int argc, wchar_t** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[i], &ignored);
    // One byte at least, so that data() points at real storage.
    std::vector<char> block(size ? size : 1);
    if (!size || !GetFileVersionInfoW(argv[i], 0, size, block.data())) {
      wprintf(L"%ls|no version resource\n", argv[i]);
      status = 1;
      continue;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    unsigned major = 0, minor = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
      // The upper word is the major number and the lower the minor: 0x00020005 prints as 2.5.
      major = HIWORD(fixed->dwFileVersionMS);
      minor = LOWORD(fixed->dwFileVersionMS);
    }
    wprintf(L"%ls|%u.%u|%ls|%ls|%ls|%ls\n", argv[i], major, minor, query(block, L"FileVersion"),
            query(block, L"ProductVersion"), query(block, L"ProductName"), query(block, L"FileDescription"));
  }
  return status;
}
