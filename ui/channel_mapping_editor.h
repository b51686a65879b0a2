// The modal dialog in which the user creates or changes one channel mapping,
// with a test signal on any output channel.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/channel_mapping.h"
#include "catalogue/driver_enumeration.h"
#include "corekit/array.h"
#include "ui/dialog_controls.h"
#include "ui/dialog_workers.h"
#include "ui/driver_reading.h"
#include "worker_client/worker_process.h"

namespace lowpath::ui {

// Plays from its start until it is destroyed: the worker's end ends the sound.
class TestSignal {
 public:
  explicit TestSignal(const worker_client::WorkerSettings& settings) : worker(settings) {}
  void add_ref() { ++refs_; }
  void release() {
    if (--refs_ == 0) delete this;
  }
  worker_client::WorkerProcess worker;

 private:
  ~TestSignal() = default;
  std::atomic<uint32_t> refs_{1};
};

// Owns one reference to a TestSignal.
class TestSignalRef {
 public:
  TestSignalRef() noexcept = default;
  explicit TestSignalRef(TestSignal* signal) noexcept : signal_(signal) {}
  ~TestSignalRef() { reset(); }
  TestSignalRef(TestSignalRef&& other) noexcept : signal_(other.signal_) { other.signal_ = nullptr; }
  TestSignalRef& operator=(TestSignalRef&& other) noexcept {
    if (this != &other) {
      reset();
      signal_ = other.signal_;
      other.signal_ = nullptr;
    }
    return *this;
  }
  TestSignal* operator->() const noexcept { return signal_; }
  explicit operator bool() const noexcept { return signal_ != nullptr; }
  void reset() noexcept {
    if (TestSignal* s = signal_) {
      signal_ = nullptr;
      s->release();
    }
  }

 private:
  TestSignal* signal_ = nullptr;
};

class ChannelMappingEditor final : public DialogObject {
 public:
  // taken: the names the mapping must not have, those of the other mappings.
  ChannelMappingEditor(bool new_mapping, catalogue::ChannelMapping& record,
                       const corekit::array<corekit::utf8_string>& taken);
  // The modal run after the worker is there: the dialog's end code.
  INT_PTR run(HWND owner);

  bool handle(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) override;
  // The channel menu for the list's focused row, as the keyboard opens it.
  void menu_for_focused_row();

 private:
  friend bool run_channel_mapping_editor(HWND owner, bool new_mapping, catalogue::ChannelMapping& record,
                                         const corekit::array<corekit::utf8_string>& taken);

  void initialise();
  // The drivers once they are read.
  void take_reading();
  void show_drivers();
  bool propose_driver();
  void refill(std::optional<size_t> selection);
  // The record's own map, for a driver whose channels are not there: the user
  // sees what the mapping was, and nothing can be changed.
  void show_stored_map();
  void set_status(const char* text);
  void fit_status();
  void allow_changes(bool allowed);
  void show_channel_menu(int row, POINT at);
  void context_menu(LPARAM position);
  void play_test_signal(uint32_t channel);
  void configure();
  void confirm();
  std::optional<size_t> driver_selection() const;
  // The existing output device's name that name matches, else null.
  const char* device_named(const char* name) const;
  void refuse_name(const char* line);
  void propose_name(const catalogue::AsioDriverInfo& driver);

  bool new_mapping_;
  Guid current_driver_;
  // The worker the test signal plays the current driver through.
  catalogue::DriverBitness current_bitness_ = catalogue::DriverBitness::x64;
  catalogue::ChannelMapping& record_;
  // What the name field was given last; any other text the user typed.
  corekit::utf8_string proposed_name_;
  const corekit::array<corekit::utf8_string>& taken_;
  std::shared_ptr<DriverReading> reading_;
  // Every driver is read.
  bool drivers_taken_ = false;
  bool names_shown_ = false;
  // read_[k]: driver k's channels, or why it has none, are in drivers_[k].
  std::vector<bool> read_;
  bool user_chose_driver_ = false;
  bool ok_focused_ = false;
  // The rows are the current driver's channels, which the menu may change.
  bool channels_shown_ = false;
  // Destroyed in reverse: the hook, the workers, the test signal, the drivers.
  corekit::array<catalogue::AsioDriverInfo> drivers_;
  TestSignalRef test_signal_;
  std::optional<DialogWorkers> workers_;
  std::optional<DialogHook> hook_;
  bool control_panel_pending_ = false;
  // The line under the channel list and the buttons under it as the template
  // places them, in the dialog's client coordinates; the dialog's own size.
  struct StatusLayout {
    RECT dialog, status, buttons[2];
  };
  std::optional<StatusLayout> status_layout_;
};

// The driver's control panel through the dialog worker of its bitness; a
// failure is shown to the user. pending refuses a second request while one waits.
void open_control_panel(DialogWorkers& workers, const catalogue::AsioDriverInfo& driver, bool& pending);

// True when the user ended the editor with OK; the record then carries the
// chosen driver, the name and the channel map, a name none of taken has.
// Reports its own failures.
bool run_channel_mapping_editor(HWND owner, bool new_mapping, catalogue::ChannelMapping& record,
                                const corekit::array<corekit::utf8_string>& taken);

}  // namespace lowpath::ui
