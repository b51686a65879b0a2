// Screenshots: the screen's pixels under a window, saved as PNG files.
#include "screen_capture.h"

#include <cstdint>

#include "corekit/win/handle.h"

namespace twhost {

namespace {

// Saves what the screen shows of a window as a PNG file. save_window_png makes the window repaint,
// gives the display time to follow, and passes its rectangle to copy_screen; save_png then encodes
// the copied pixels and writes the file. Since the pixels come from the screen, a window lying on
// top is captured too. A failed copy travels on as an image without pixels, which save_png answers
// with false.
uint32_t crc32(const unsigned char* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// PNG and zlib store numbers with the high byte first: 258 becomes 00 00 01 02.
void put_u32_be(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

}  // namespace

// The length counts the data alone, while the checksum covers type and data. The type must have
// four characters; an empty chunk takes 12 bytes.
std::string png_chunk(const char* type, const std::string& data) {
  std::string out;
  put_u32_be(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32_be(out, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  return out;
}

// Expects rows from top to bottom, stride bytes apart. Each becomes a filter byte and RGB triples
// without the padding: at width 5, 16 bytes.
std::string encode_png(const unsigned char* bgr, int width, int height, int stride) {
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    const unsigned char* row = bgr + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      raw.push_back(static_cast<char>(row[3 * x + 2]));
      raw.push_back(static_cast<char>(row[3 * x + 1]));
      raw.push_back(static_cast<char>(row[3 * x]));
    }
  }
  // zlib stream of stored blocks: no compressor needed for a screenshot.
  std::string z = "\x78\x01";
  // The Adler-32 sums zlib wants at the end of the stream, taken over the unpacked bytes.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block holds at most 65535 bytes, so 100000 bytes become blocks of 65535 and 34465,
  // the second marked as final. Empty input still gets one final block.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    z.push_back(pos + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, pos, n);
    pos += n;
    if (n == 0) break;
  }
  put_u32_be(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32_be(header, static_cast<uint32_t>(width));
  put_u32_be(header, static_cast<uint32_t>(height));
  // The explicit length keeps the zero bytes, which would otherwise end the string.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  png += png_chunk("IHDR", header);
  png += png_chunk("IDAT", z);
  png += png_chunk("IEND", std::string());
  return png;
}

void let_display_catch_up() {
  // Wine hands painted pixels to the display a moment later, when the thread
  // next looks at its queue: let it, or a control painted last may be missing.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 200;) {
    MSG m;
    // Leaves posted messages in the queue for the thread's own loop.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

namespace {

struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};
struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC like) : dc(CreateCompatibleDC(like)) {}
  ~MemoryDc() {
    if (dc) DeleteDC(dc);
  }
};
struct Bitmap {
  HBITMAP bitmap = nullptr;
  ~Bitmap() {
    if (bitmap) DeleteObject(bitmap);
  }
};

}  // namespace

ScreenImage copy_screen(const RECT& area) {
  ScreenImage image;
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return image;
  ScreenDc screen;
  MemoryDc memory(screen.dc);
  if (!screen.dc || !memory.dc) return image;
  BITMAPINFO info{};
  // The negative height makes the rows run from top to bottom, as encode_png reads them.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  Bitmap bitmap{CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0)};
  if (!bitmap.bitmap) return image;
  HGDIOBJ old = SelectObject(memory.dc, bitmap.bitmap);
  const bool copied = BitBlt(memory.dc, 0, 0, width, height, screen.dc, area.left, area.top, SRCCOPY) != FALSE;
  // GDI may batch drawing; the copy must be finished before bits is read directly.
  GdiFlush();
  // A bitmap cannot be deleted while it is selected into a device context.
  SelectObject(memory.dc, old);
  if (!copied) return image;
  image.width = width;
  image.height = height;
  // Bitmap rows are padded to a multiple of 4 bytes: width 5 gives 15, rounded up to 16.
  image.stride = (width * 3 + 3) & ~3;
  const auto* first = static_cast<const unsigned char*>(bits);
  image.bgr.assign(first, first + static_cast<size_t>(image.stride) * height);
  return image;
}

bool save_png(const ScreenImage& image, const std::wstring& path) {
  if (image.bgr.empty()) return false;
  std::string png = encode_png(image.bgr.data(), image.width, image.height, image.stride);
  // Replaces an existing file.
  corekit::win::unique_file_handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return f && WriteFile(f.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
         written == png.size();
}

bool save_window_png(HWND window, const std::wstring& path) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_ERASE | RDW_FRAME);
  let_display_catch_up();
  RECT r{};
  return GetWindowRect(window, &r) && save_png(copy_screen(r), path);
}

}  // namespace twhost
