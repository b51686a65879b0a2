// The benchmark's peer: answers every request that wants a reply with an empty
// success and swallows the rest, doing nothing else.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace {

bool read_exact(HANDLE in, void* buffer, DWORD n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n) {
    DWORD got = 0;
    if (!ReadFile(in, p, n, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

}  // namespace

int main() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::vector<uint8_t> payload;
  const uint8_t success[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  for (;;) {
    uint32_t header[3];
    if (!read_exact(in, header, sizeof(header))) return 0;
    payload.resize(header[2]);
    if (header[2] && !read_exact(in, payload.data(), header[2])) return 0;
    if (header[0] == 0) {
      DWORD written = 0;
      WriteFile(out, success, sizeof(success), &written, nullptr);
    }
  }
}
