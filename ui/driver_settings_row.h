// The page's row for the driver selected in its list: the buffer size to play
// it with, its "Driver settings…" button and a line with what the driver
// answered when the page's worker last opened it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "worker_client/worker_commands.h"

namespace lowpath::ui {

struct BufferItem {
  uint32_t frames;  // 0: the driver's preferred size
  std::string text;
};

// "the driver's preferred size (N frames)" first, then the sizes its bounds
// allow; a chosen size the bounds do not offer (bounds unknown, or changed
// since) is listed too, so the choice shows as it is stored.
std::vector<BufferItem> buffer_items(const worker_client::DriverDescription* driver, uint32_t chosen);

// "When last opened: 48 kHz, a buffer of 256 frames, output latency 5.3 ms";
// empty when the driver's worker told nothing.
std::string driver_state_line(const worker_client::DriverDescription* driver);

// Fills the drop-down list and selects the chosen size.
void show_buffer_items(HWND box, const std::vector<BufferItem>& items, uint32_t chosen);
// The frames of the selected item; 0 for the preferred size or none.
uint32_t selected_buffer_frames(HWND box);

// Enter in the list presses the button instead of the host's default button.
void enter_presses(HWND list, HWND button);

}  // namespace lowpath::ui
