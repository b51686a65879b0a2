// The preferences page: drivers and their control panels, the realtime option,
// and the working copy of the channel mappings with Add, Edit and Remove.
#include "ui/preferences_page.h"

#include <commctrl.h>
#include <objbase.h>

#include <exception>

#include "catalogue/device_catalogue.h"
#include "catalogue/realtime_priority.h"
#include "corekit/exceptions.h"
#include "corekit/format.h"
#include "corekit/service_lookup.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"
#include "tunewright/shared.h"
#include "ui/channel_mapping_editor.h"
#include "ui/resource_ids.h"

namespace lowpath {

namespace {

constexpr uint32_t kStateBase = 0x10000;
constexpr uint32_t kStateModified = 0x1;
constexpr uint32_t kStateRealtimeChanged = 0x4;
constexpr const char* kHelpSite = "https://help.tunewright.example/";

Guid fresh_guid() {
  GUID g{};
  if (FAILED(CoCreateGuid(&g))) throw exception_win32(static_cast<uint32_t>(GetLastError()));
  Guid out;
  static_assert(sizeof(out) == sizeof(g));
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

}  // namespace

bool AsioPreferencesPage::query(ServiceBase** out, const Guid& guid) {
  if (guid == tw_guids::preferences_page_class || guid == tw_guids::preferences_page_interface_2 ||
      guid == tw_guids::preferences_page_interface_3)
    return answer(out);
  return false;
}

void AsioPreferencesPage::must_not_call() {
  corekit::bug_check("The host called a page operation it must not call");
}

Guid* AsioPreferencesPage::page_guid(Guid* out) {
  *out = tw_guids::asio_page;
  return out;
}

Guid* AsioPreferencesPage::second_page_guid(Guid* out) {
  *out = tw_guids::asio_page_second;
  return out;
}

bool AsioPreferencesPage::help_address(StringSink* out) {
  const char* page_name = name();
  Guid guid;
  page_guid(&guid);
  out->truncate(0);
  corekit::utf8_string guid_text = corekit::format_guid(guid);
  ServiceBase* service = nullptr;
  if (!try_get_single_service(tw_guids::information_class, &service) || !service)
    corekit::bug_check("The host has no information service");
  corekit::utf8_string information(static_cast<HostInformation*>(service)->information_text());
  service->release();
  for (const char* part : {kHelpSite, information.c_str(), "/", "preferences", "/", guid_text.c_str(), "/", page_name})
    out->add_text(part, SIZE_MAX);
  return true;
}

PreferencesPageInstance* AsioPreferencesPage::create_page_instance(void* parent, PageHostCallback* callback) {
  auto* page = new AsioPreferencesDialog(callback);
  page->create_window(static_cast<HWND>(parent));
  return page;
}

AsioPreferencesDialog::AsioPreferencesDialog(PageHostCallback* callback)
    : callback_(corekit::service_ref<PageHostCallback>::copy(callback)) {
  drivers_ = enumerate_drivers(false);
  workers_.emplace();
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  register_separator_class();
}

AsioPreferencesDialog::~AsioPreferencesDialog() {
  hook_.release();
  workers_.reset();
  drivers_.clear();
  header_font_.reset();
  mappings_.clear();
  callback_.reset();
}

void AsioPreferencesDialog::create_window(HWND parent) {
  HWND w = CreateDialogParamW(component_module(), MAKEINTRESOURCEW(IDD_PREFERENCES_PAGE), parent,
                              &DialogObject::dialog_proc, reinterpret_cast<LPARAM>(static_cast<DialogObject*>(this)));
  if (!w) {
    DWORD error = GetLastError();
    delete this;
    throw exception_win32(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
  }
}

uint32_t AsioPreferencesDialog::release() {
  uint32_t left = --refs_;
  if (left != 0) return left;
  // Still alive while the window goes, since its handlers use this object.
  if (window_ && !window_destroyed_) DestroyWindow(window_);
  delete this;
  return 0;
}

bool AsioPreferencesDialog::query(ServiceBase** out, const Guid& guid) {
  if (!(guid == tw_guids::page_instance_interface)) return false;
  add_ref();
  if (*out) (*out)->release();
  *out = static_cast<PreferencesPageInstance*>(this);
  return true;
}

bool AsioPreferencesDialog::realtime_checked() const {
  if (!window_) return realtime_shown_;
  return IsDlgButtonChecked(window_, IDC_REALTIME) == BST_CHECKED;
}

uint32_t AsioPreferencesDialog::state() {
  if (!modified_) return kStateBase;
  uint32_t flags = kStateBase | kStateModified;
  if (realtime_checked() != realtime_priority()) flags |= kStateRealtimeChanged;
  return flags;
}

void AsioPreferencesDialog::apply() {
  {
    CatalogueLock lock;
    device_catalogue().mappings() = mappings_;
  }
  realtime_priority() = realtime_checked();
  modified_ = false;
}

bool AsioPreferencesDialog::handle(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) {
  // Add, Edit and the control panel wait in loops that dispatch messages, in
  // which the host may release the page: it must outlive the handler. Not for
  // every message: those of the window's destruction arrive inside the last
  // release.
  struct KeepAlive {
    AsioPreferencesDialog* page;
    explicit KeepAlive(AsioPreferencesDialog* p) : page(p) { page->add_ref(); }
    ~KeepAlive() { page->release(); }
  };
  switch (message) {
    case WM_INITDIALOG:
      initialise();
      result = FALSE;  // no default focus: the host decides
      return true;
    case WM_DESTROY:
      window_destroyed_ = true;
      return false;
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) return false;
      switch (LOWORD(wparam)) {
        case IDC_ADD_NEW: {
          KeepAlive alive(this);
          add();
          return true;
        }
        case IDC_EDIT: {
          KeepAlive alive(this);
          edit(first_selected_mapping());
          return true;
        }
        case IDC_REMOVE:
          remove();
          return true;
        case IDC_USE_64_BIT:
        case IDC_REALTIME:
          realtime_shown_ = IsDlgButtonChecked(window_, IDC_REALTIME) == BST_CHECKED;
          modified_ = true;
          callback_->notify_state_changed();
          return true;
        default:
          return false;
      }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->code != NM_DBLCLK) return false;
      int row = reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem;
      KeepAlive alive(this);
      if (header->hwndFrom == mapping_list_) {
        edit(row);
        return true;
      }
      if (header->hwndFrom == driver_list_) {
        open_control_panel(row);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

void AsioPreferencesDialog::initialise() {
  hook_.hand_over(window_);
  driver_list_ = GetDlgItem(window_, IDC_DRIVER_LIST);
  mapping_list_ = GetDlgItem(window_, IDC_MAPPING_LIST);
  header_font_.reset(make_header_font(reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0))));
  SendDlgItemMessageW(window_, IDC_DRIVERS_SEPARATOR, WM_SETFONT, reinterpret_cast<WPARAM>(header_font_.get()), TRUE);
  SendDlgItemMessageW(window_, IDC_MAPPINGS_SEPARATOR, WM_SETFONT, reinterpret_cast<WPARAM>(header_font_.get()), TRUE);
  {
    CatalogueLock lock;
    device_catalogue().refresh();
    mappings_ = device_catalogue().mappings();
  }
  SendMessageW(driver_list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x14000);
  SendMessageW(mapping_list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x14000);
  for (const ChannelMapping& m : mappings_) list_insert_item(mapping_list_, 0xFFFFFFFFu, m.name.c_str());
  ShowWindow(GetDlgItem(window_, IDC_USE_64_BIT), SW_HIDE);
  realtime_shown_ = realtime_priority();
  CheckDlgButton(window_, IDC_REALTIME, realtime_shown_ ? BST_CHECKED : BST_UNCHECKED);
  for (size_t i = 0; i < drivers_.size(); ++i)
    list_insert_item(driver_list_, static_cast<uint32_t>(i), drivers_[i].name.c_str());
  if (drivers_.empty()) list_insert_item(driver_list_, 0, "No ASIO drivers found.");
  modified_ = false;
}

int AsioPreferencesDialog::first_selected_mapping() const {
  return static_cast<int>(SendMessageW(mapping_list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void AsioPreferencesDialog::mark_modified() {
  if (modified_) return;
  modified_ = true;
  callback_->notify_state_changed();
}

void AsioPreferencesDialog::add() {
  if (!tw_modal_dialog_may_open()) {
    tw_modal_dialog_bring_forward();
    return;
  }
  ChannelMapping record;
  record.device_id = fresh_guid();
  if (!run_channel_mapping_editor(window_, true, record)) return;
  mappings_.push_back(record);
  int32_t row = list_insert_item(mapping_list_, 0xFFFFFFFFu, record.name.c_str());
  if (row >= 0) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(mapping_list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    SendMessageW(mapping_list_, LVM_SETSELECTIONMARK, 0, row);
    SendMessageW(mapping_list_, LVM_ENSUREVISIBLE, row, FALSE);
  }
  mark_modified();
}

void AsioPreferencesDialog::edit(int row) {
  if (row < 0 || static_cast<size_t>(row) >= mappings_.size()) return;
  if (!tw_modal_dialog_may_open()) {
    tw_modal_dialog_bring_forward();
    return;
  }
  ChannelMapping copy = mappings_[row];
  if (!run_channel_mapping_editor(window_, false, copy)) return;
  mappings_[row] = copy;
  list_set_item_text(mapping_list_, row, 0, mappings_[row].name.c_str());
  mark_modified();
}

void AsioPreferencesDialog::remove() {
  int row = first_selected_mapping();
  if (row < 0 || static_cast<size_t>(row) >= mappings_.size()) return;
  SendMessageW(mapping_list_, LVM_DELETEITEM, row, 0);
  mappings_.remove_at(row);
  mark_modified();
}

void AsioPreferencesDialog::open_control_panel(int row) {
  if (row < 0 || static_cast<size_t>(row) >= drivers_.size()) return;
  lowpath::open_control_panel(*workers_, drivers_[row], control_panel_pending_);
}

}  // namespace lowpath
