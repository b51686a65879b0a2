// Screenshots: the screen's pixels under a window, as twhost's --screenshot
// and the dialog tests save them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace twhost {

// Waits until what this thread painted has reached the screen.
void let_display_catch_up();

// The screen's pixels in a rectangle: rows top down, blue, green and red a
// pixel, each row padded to 4 bytes. Empty when the screen cannot be copied.
struct ScreenImage {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> bgr;
};
ScreenImage copy_screen(const RECT& area);

// Encodes rows of BGR pixels, top row first, as PNG.
std::string encode_png(const unsigned char* bgr, int width, int height, int stride);
// One PNG chunk: its length, type, data and check sum.
std::string png_chunk(const char* type, const std::string& data);
bool save_png(const ScreenImage& image, const std::wstring& path);
// The window's pixels as they are on the screen, after a full repaint.
bool save_window_png(HWND window, const std::wstring& path);

}  // namespace twhost
