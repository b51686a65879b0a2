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
#include "screen_capture.h"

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
  OffsetRect(&r, origin.x, origin.y);
  // One copy of the screen's rectangle: a call per pixel takes seconds under Wine.
  twhost::ScreenImage image = twhost::copy_screen(r);
  Pixels p;
  p.width = r.right - r.left;
  p.height = r.bottom - r.top;
  if (image.bgr.empty()) return p;
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* row = image.bgr.data() + static_cast<size_t>(y) * image.stride;
    for (int x = 0; x < image.width; ++x) p.colours.push_back(RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
  }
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
  return twhost::save_png(twhost::copy_screen(all), screenshot_path(name));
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
  png.insert(end, twhost::png_chunk("tEXt", keyword + std::string(1, '\0') + text));
  corekit::win::unique_file_handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return f && WriteFile(f.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
         written == png.size();
}

}  // namespace screen
