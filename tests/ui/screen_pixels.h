// Test support: the pixels of a window as the screen shows them, and saving
// them where a person finds the screenshots.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "component_loader.h"
#include "corekit/win/handle.h"
#include "prefs_window.h"

namespace screen {

struct Pixels {
  int width = 0, height = 0;
  std::vector<COLORREF> colours;  // row by row
  COLORREF at(int x, int y) const { return colours[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Pixels& other) const {
    return width == other.width && height == other.height && colours == other.colours;
  }
};

// The client area of window as it is on the screen, after a full repaint, or
// as the window's own painting left it.
inline Pixels client_pixels(HWND window, bool repaint = true) {
  if (repaint) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  UpdateWindow(window);
  twhost::let_display_catch_up();
  RECT r{};
  GetClientRect(window, &r);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Pixels p;
  p.width = r.right;
  p.height = r.bottom;
  if (p.width <= 0 || p.height <= 0) return p;
  // One copy of the screen's rectangle: a call per pixel takes seconds under Wine.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), p.width, -p.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, p.width, p.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* bgrx = static_cast<const unsigned char*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i)
      p.colours.push_back(RGB(bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]));
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return p;
}

// build/win/screenshots/NAME.png
inline std::wstring screenshot_path(const wchar_t* name) {
  std::wstring dir = twhost::executable_directory() + L"..\\screenshots\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir + name + L".png";
}

inline bool save_screenshot(HWND window, const wchar_t* name) {
  return twhost::save_window_png(window, screenshot_path(name));
}

// The screen under several windows at once, such as a dialog with its open
// menu: the smallest rectangle holding them all.
inline bool save_screenshot(std::initializer_list<HWND> windows, const wchar_t* name) {
  RECT all{}, one{};
  for (HWND w : windows) {
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_ERASE | RDW_FRAME);
    if (!GetWindowRect(w, &one)) return false;
    UnionRect(&all, &all, &one);
  }
  twhost::let_display_catch_up();
  int width = all.right - all.left, height = all.bottom - all.top;
  int stride = (width * 3 + 3) & ~3;
  std::vector<unsigned char> bgr(static_cast<size_t>(stride) * height);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, width, height, screen, all.left, all.top, SRCCOPY) != FALSE;
    GdiFlush();
    if (copied) std::memcpy(bgr.data(), bits, bgr.size());
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied) return false;
  std::string png = twhost::encode_png(bgr.data(), width, height, stride);
  corekit::win::unique_file_handle f(
      CreateFileW(screenshot_path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!f) return false;
  DWORD written = 0;
  return WriteFile(f.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) && written == png.size();
}

// Writes a tEXt chunk into a PNG file before its end: a picture that says
// what it shows, so that a check can read it without looking at the pixels.
inline bool add_png_text(const std::wstring& path, const std::string& keyword, const std::string& text) {
  std::string png;
  {
    corekit::win::unique_file_handle f(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return false;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f.get(), buffer, sizeof(buffer), &n, nullptr) && n) png.append(buffer, n);
  }
  const size_t end = png.size() >= 12 ? png.size() - 12 : 0;  // the IEND chunk
  if (png.compare(end + 4, 4, "IEND") != 0) return false;
  std::string body = "tEXt" + keyword + std::string(1, '\0') + text;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  png.insert(end, be32(static_cast<uint32_t>(body.size() - 4)) + body + be32(crc));
  corekit::win::unique_file_handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return f && WriteFile(f.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
         written == png.size();
}

}  // namespace screen
