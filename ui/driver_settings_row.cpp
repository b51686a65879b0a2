/*
 * Turns what a worker learned about a driver into the buffer size list and the state line, and
 * reads the choice back. The items carry their frames as item data, so the selection is read from
 * there and no text is parsed. Frames 0 stands for the preferred size throughout, and is also the
 * answer when nothing is selected. Apart from that, a subclass on a list turns Enter into the
 * click of a button.
 */
#include "ui/driver_settings_row.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>

#include "corekit/wide.h"
#include "protocol/buffer_sizes.h"

namespace lowpath::ui {

namespace {

protocol::BufferBounds bounds_of(const protocol::DriverState& s) {
  return {s.min, s.max, s.preferred, s.granularity};
}

std::string frames_text(uint32_t frames) {
  return std::to_string(frames) + " frames";
}

LRESULT CALLBACK enter_keys(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR button) {
  switch (message) {
    case WM_GETDLGCODE: {
      const MSG* msg = reinterpret_cast<const MSG*>(lparam);
      LRESULT code = DefSubclassProc(list, message, wparam, lparam);
      // The dialog manager asks with the key message in lparam before it gives Enter to the
      // default button. Claiming that one key lets WM_KEYDOWN below arrive.
      if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      if (wparam != VK_RETURN) break;
      // Posted, so that the click is handled after this key message is done. With the button
      // disabled Enter is swallowed all the same.
      if (IsWindowEnabled(reinterpret_cast<HWND>(button)))
        PostMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(reinterpret_cast<HWND>(button)), BN_CLICKED),
                     static_cast<LPARAM>(button));
      return 0;
    case WM_CHAR:
      // TranslateMessage makes this character from the same key press; the list must not take it
      // as typed text.
      if (wparam == L'\r') return 0;
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(list, &enter_keys, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

}  // namespace

std::vector<BufferItem> buffer_items(const worker_client::DriverDescription* driver, uint32_t chosen) {
  std::vector<BufferItem> items;
  // Without usable bounds only the plain first item and a chosen size are listed.
  const bool known = driver && driver->known && protocol::bounds_usable(bounds_of(driver->state));
  items.push_back(
      {0, known ? "the driver's preferred size (" + frames_text(static_cast<uint32_t>(driver->state.preferred)) + ")"
                : "the driver's preferred size"});
  std::vector<uint32_t> sizes;
  if (known) sizes = protocol::offered_buffer_sizes(bounds_of(driver->state));
  // The preferred size is the first item already, unless chosen by its number.
  if (known && chosen != static_cast<uint32_t>(driver->state.preferred))
    sizes.erase(std::remove(sizes.begin(), sizes.end(), static_cast<uint32_t>(driver->state.preferred)), sizes.end());
  // If 128 and 512 are left and 300 is chosen, the list becomes 128, 300, 512.
  if (chosen && std::find(sizes.begin(), sizes.end(), chosen) == sizes.end()) {
    sizes.push_back(chosen);
    std::sort(sizes.begin(), sizes.end());
  }
  for (uint32_t frames : sizes) items.push_back({frames, frames_text(frames)});
  return items;
}

std::string driver_state_line(const worker_client::DriverDescription* driver) {
  if (!driver || !driver->known) return {};
  const protocol::DriverState& s = driver->state;
  std::string line = "When last opened: ";
  char number[32];
  if (s.rate) {
    std::snprintf(number, sizeof(number), "%g kHz", s.rate / 1000.0);
    line += number;
  } else {
    line += "rate not told";
  }
  if (s.preferred > 0) line += ", a buffer of " + frames_text(static_cast<uint32_t>(s.preferred));
  if (s.output_latency >= 0 && s.rate) {
    // 512 frames at a rate of 44100 give 11.6 ms. Without a rate there is nothing to divide by, so
    // the frames are shown instead.
    std::snprintf(number, sizeof(number), "%.1f ms", 1000.0 * s.output_latency / s.rate);
    line += std::string(", output latency ") + number;
  } else if (s.output_latency >= 0) {
    line += ", output latency " + frames_text(static_cast<uint32_t>(s.output_latency));
  } else {
    line += ", output latency not told";
  }
  return line;
}

void show_buffer_items(HWND box, const std::vector<BufferItem>& items, uint32_t chosen) {
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  // Stays 0, the preferred size, when no item has the chosen frames.
  int selected = 0;
  for (const BufferItem& item : items) {
    std::wstring text = corekit::wide(item.text.c_str());
    auto index = static_cast<int>(SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    if (index < 0) continue;
    SendMessageW(box, CB_SETITEMDATA, index, item.frames);
    if (item.frames == chosen) selected = index;
  }
  SendMessageW(box, CB_SETCURSEL, selected, 0);
}

uint32_t selected_buffer_frames(HWND box) {
  LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return 0;
  LRESULT frames = SendMessageW(box, CB_GETITEMDATA, index, 0);
  return frames == CB_ERR ? 0 : static_cast<uint32_t>(frames);
}

void enter_presses(HWND list, HWND button) {
  SetWindowSubclass(list, &enter_keys, 0, reinterpret_cast<DWORD_PTR>(button));
}

}  // namespace lowpath::ui
