// Test support: the pixels of a window as the screen shows them, and saving
// them where a person finds the screenshots.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component_loader.h"
#include "prefs_window.h"

namespace screen {

struct Pixels {
  int width = 0, height = 0;
  std::vector<COLORREF> colours;  // row by row
  COLORREF at(int x, int y) const { return colours[static_cast<size_t>(y) * width + x]; }
};

// The client area of window as it is on the screen, after a full repaint.
inline Pixels client_pixels(HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  twhost::let_display_catch_up();
  RECT r{};
  GetClientRect(window, &r);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Pixels p;
  p.width = r.right;
  p.height = r.bottom;
  HDC dc = GetDC(nullptr);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.colours.push_back(GetPixel(dc, origin.x + x, origin.y + y));
  ReleaseDC(nullptr, dc);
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

}  // namespace screen
