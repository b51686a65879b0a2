// The preferences page "ASIO": its static service and the page instance the
// host creates each time it shows the page.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "catalogue/buffer_choices.h"
#include "catalogue/channel_mapping.h"
#include "catalogue/driver_enumeration.h"
#include "corekit/array.h"
#include "corekit/service_ref.h"
#include "corekit/static_service.h"
#include "corekit/win/handle.h"
#include "tunewright/preferences.h"
#include "ui/dialog_controls.h"
#include "ui/dialog_workers.h"
#include "ui/driver_reading.h"

namespace lowpath::ui {

class AsioPreferencesPage final : public corekit::StaticService<PreferencesPage> {
 public:
  bool query(ServiceBase** out, const Guid& guid) override;
  void must_not_call() override;
  const char* name() override { return "ASIO"; }
  Guid* page_guid(Guid* out) override;
  Guid* second_page_guid(Guid* out) override;
  bool reserved_query() override { return false; }
  void reserved_no_effect() override {}
  bool help_address(StringSink* out) override;
  double reserved_number() override { return 0.0; }
  PreferencesPageInstance* create_page_instance(void* parent, PageHostCallback* callback) override;
};

class AsioPreferencesDialog final : public PreferencesPageInstance, public DialogObject {
 public:
  // The page's workers start when a control panel first needs one.
  explicit AsioPreferencesDialog(PageHostCallback* callback);
  // The modeless child of parent, and the reading of the drivers behind it;
  // throws exception_win32 when either cannot be made.
  void create_window(HWND parent);

  uint32_t release() override;
  uint32_t add_ref() override { return ++refs_; }
  bool query(ServiceBase** out, const Guid& guid) override;
  uint32_t state() override;
  void* window() override { return window_; }
  void apply() override;
  void reserved4() override {}

  bool handle(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) override;

 private:
  ~AsioPreferencesDialog();
  void initialise();
  void add();
  void edit(int row);
  void remove();
  void mark_modified();
  void open_control_panel(int row);
  void return_focus(HWND opener);
  int first_selected_mapping() const;
  bool realtime_checked() const;
  bool release_checked() const;
  // What the reading has brought since the last look.
  void take_reading();
  void show_drivers();
  void show_driver_status();
  void show_mapping_buttons();
  // The selected driver's buffer size, its Driver settings button and state.
  void show_driver_row();
  int selected_driver() const;
  // The other mappings' names, which an edited one must not take.
  corekit::array<corekit::utf8_string> mapping_names(int except) const;

  corekit::service_ref<PageHostCallback> callback_;
  corekit::array<catalogue::ChannelMapping> mappings_;
  bool modified_ = false;
  corekit::win::unique_font header_font_;
  corekit::array<catalogue::AsioDriverInfo> drivers_;
  std::shared_ptr<DriverReading> reading_;
  bool names_taken_ = false, channels_taken_ = false;
  std::optional<DialogWorkers> workers_;
  HWND driver_list_ = nullptr;
  HWND mapping_list_ = nullptr;
  DialogHook hook_;
  std::atomic<uint32_t> refs_{1};
  // From its creation until its WM_DESTROY, whoever destroys it (the host may
  // destroy the parent first); empty before this object goes, since the
  // window's handlers use it.
  corekit::win::unique_window own_window_;
  // The check box's last state, for a host that applies after the window is gone.
  bool realtime_shown_ = false;
  bool release_shown_ = false;
  bool control_panel_pending_ = false;
  // The working copy of the drivers' buffer sizes, applied with the rest.
  catalogue::BufferChoices buffer_choices_;
  std::vector<DriverReading::DriverStateOf> states_;
};

}  // namespace lowpath::ui
