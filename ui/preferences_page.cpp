// The preferences page: drivers and their control panels, the realtime option,
// and the working copy of the channel mappings with Add, Edit and Remove.
#include "ui/preferences_page.h"

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <exception>
#include <string>

#include "catalogue/device_catalogue.h"
#include "catalogue/playback_options.h"
#include "corekit/exceptions.h"
#include "corekit/format.h"
#include "corekit/service_lookup.h"
#include "corekit/wide.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"
#include "tunewright/shared.h"
#include "ui/channel_mapping_editor.h"
#include "ui/driver_settings_row.h"
#include "ui/mapping_rules.h"
#include "ui/resource_ids.h"

namespace lowpath::ui {

namespace {

// Part of every value state() returns, and the whole of it while nothing was changed.
constexpr uint32_t kStateBase = 0x10000;
constexpr uint32_t kStateModified = 0x1;
constexpr uint32_t kStateRealtimeChanged = 0x4;
constexpr const char* kHelpSite = "https://help.tunewright.example/";
// Posted by the reading of the drivers when a listing is there.
constexpr UINT kDriversRead = WM_APP + 1;
// How long the page waits for the names before it shows itself without them:
// a listing that takes no longer than this is not worth a flicker.
constexpr DWORD kNamesWaitMs = 500;
// Serves both as the placeholder row of the driver list and as the status line until the channels
// are in.
constexpr const char* kReading = "Reading the drivers\xE2\x80\xA6";
constexpr const char* kNo64BitDrivers =
    "The 64-bit ASIO drivers are not listed: ASIOserv64.exe could not be started or did not answer.";

Guid fresh_guid() {
  GUID g{};
  if (FAILED(CoCreateGuid(&g))) throw exception_win32(static_cast<uint32_t>(GetLastError()));
  Guid out;
  // The bytes are copied from one GUID type to the other, so both must have the same size.
  static_assert(sizeof(out) == sizeof(g));
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

}  // namespace

// All three identifiers lead to this one object; for any other, out is left as it was.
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

// Joins the site, the host's information text, "/preferences/", the page's GUID, "/" and the
// page's name. Whatever the sink held before is dropped first.
bool AsioPreferencesPage::help_address(StringSink* out) {
  const char* page_name = name();
  Guid guid;
  page_guid(&guid);
  out->truncate(0);
  corekit::utf8_string guid_text = corekit::format_guid(guid);
  ServiceBase* service = nullptr;
  if (!corekit::try_get_single_service(tw_guids::information_class, &service) || !service)
    corekit::bug_check("The host has no information service");
  // Put into a string of its own while the service is still held, since the text may not outlast
  // the reference released next.
  corekit::utf8_string information(static_cast<HostInformation*>(service)->information_text());
  service->release();
  for (const char* part : {kHelpSite, information.c_str(), "/", "preferences", "/", guid_text.c_str(), "/", page_name})
    out->add_text(part, SIZE_MAX);
  return true;
}

PreferencesPageInstance* AsioPreferencesPage::create_page_instance(void* parent, PageHostCallback* callback) {
  auto* page = new AsioPreferencesDialog(callback);
  // When this throws, create_window has already deleted the page, so there is nothing to clean up
  // here and the pointer must not be used again.
  page->create_window(static_cast<HWND>(parent));
  return page;
}

AsioPreferencesDialog::AsioPreferencesDialog(PageHostCallback* callback)
    : callback_(corekit::service_ref<PageHostCallback>::copy(callback)) {
  workers_.emplace();
  // The dialog's window classes must be registered before create_window makes the dialog, or its
  // controls cannot be created.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  register_separator_class();
}

// The window is gone by now: release() and the failure branches of create_window end it before
// they delete the page. The members are let go in the order written here, not in the reverse order
// of their declaration.
AsioPreferencesDialog::~AsioPreferencesDialog() {
  hook_.release();
  workers_.reset();
  drivers_.clear();
  header_font_.reset();
  mappings_.clear();
  callback_.reset();
}

void AsioPreferencesDialog::create_window(HWND parent) {
  // WM_INITDIALOG is sent inside this call, so initialise() runs before own_window_ holds the
  // handle and before there is a reading_.
  HWND w = CreateDialogParamW(component_module(), MAKEINTRESOURCEW(IDD_PREFERENCES_PAGE), parent,
                              &DialogObject::dialog_proc, reinterpret_cast<LPARAM>(static_cast<DialogObject*>(this)));
  if (!w) {
    // Taken before the delete, whose own calls could overwrite the thread's last error.
    DWORD error = GetLastError();
    delete this;
    throw exception_win32(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
  }
  own_window_.reset(w);
  try {
    reading_ = DriverReading::start(DriverReading::Kind::page);
  } catch (...) {
    // The window goes first, since its WM_DESTROY handler still uses this object; reading_ is null
    // then, which that handler checks.
    own_window_.reset();
    delete this;
    throw;
  }
  // Announced first, then looked at: a listing that came before this call is found by
  // take_reading() below, and one that comes later sends its message. A listing seen both ways
  // does no harm, as take_reading() takes each one once.
  reading_->announce_to(w, kDriversRead);
  reading_->wait_for_names(kNamesWaitMs);
  take_reading();
}

// The last reference takes the window along. If the host destroyed the parent first, WM_DESTROY
// has already emptied own_window_ and the reset below finds nothing to destroy.
uint32_t AsioPreferencesDialog::release() {
  uint32_t left = --refs_;
  if (left != 0) return left;
  // Still alive while the window goes, since its handlers use this object.
  own_window_.reset();
  delete this;
  return 0;
}

bool AsioPreferencesDialog::query(ServiceBase** out, const Guid& guid) {
  if (!(guid == tw_guids::page_instance_interface)) return false;
  // Counted before the old pointer is released: if *out already holds the only reference to this
  // page, the count goes from 1 to 2 and back to 1 instead of reaching 0 and deleting it.
  add_ref();
  if (*out) (*out)->release();
  *out = static_cast<PreferencesPageInstance*>(this);
  return true;
}

bool AsioPreferencesDialog::realtime_checked() const {
  // Once the window is gone the value kept at the last click answers, so that state() and apply()
  // still have one.
  if (!window_) return realtime_shown_;
  return IsDlgButtonChecked(window_, IDC_REALTIME) == BST_CHECKED;
}

bool AsioPreferencesDialog::release_checked() const {
  if (!window_) return release_shown_;
  return IsDlgButtonChecked(window_, IDC_RELEASE_WHILE_PAUSED) == BST_CHECKED;
}

// After a click on the realtime box the result is 0x10005 while the box differs from the stored
// option. Clicked back it is 0x10001, because modified_ stays set until apply().
uint32_t AsioPreferencesDialog::state() {
  if (!modified_) return kStateBase;
  uint32_t flags = kStateBase | kStateModified;
  if (realtime_checked() != catalogue::playback_options().realtime_priority) flags |= kStateRealtimeChanged;
  return flags;
}

void AsioPreferencesDialog::apply() {
  {
    // Held only for the copy of the mappings; the options and buffer choices are stored after it
    // is let go. The page keeps its own copy and can be edited further.
    catalogue::CatalogueLock lock;
    catalogue::device_catalogue().mappings() = mappings_;
  }
  catalogue::set_playback_options({.realtime_priority = realtime_checked(), .release_while_paused = release_checked()});
  catalogue::set_buffer_choices(buffer_choices_);
  // Last, so that the page still counts as modified if one of the steps above throws.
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
    // This may be the last release, which destroys the window and deletes the page. The handlers
    // therefore return right after it without touching a member.
    ~KeepAlive() { page->release(); }
  };
  switch (message) {
    case WM_INITDIALOG:
      initialise();
      result = FALSE;  // no default focus: the host decides
      return true;
    case WM_DESTROY:
      // The window is already being destroyed, so ownership is given up rather than used to
      // destroy it again.
      own_window_.release();
      if (reading_) reading_->stop();
      return false;
    case kDriversRead:
      // The pointer in lparam is only compared, not followed, so a message from any other reading
      // is dropped.
      if (reading_ && lparam == reinterpret_cast<LPARAM>(reading_.get())) take_reading();
      return true;
    case WM_SETCURSOR:
      // The busy cursor is shown until the channels are in; take_reading() ends it.
      if (channels_taken_) return false;
      answer_busy_cursor(window_, result);
      return true;
    case WM_COMMAND:
      // Windows sends this for a choice by the user but not for CB_SETCURSEL, so filling the list
      // in show_driver_row() does not mark the page modified.
      if (LOWORD(wparam) == IDC_BUFFER_SIZE && HIWORD(wparam) == CBN_SELCHANGE) {
        int row = selected_driver();
        if (row < 0) return true;
        // Changes the page's working copy only; apply() stores it.
        catalogue::choose_buffer_frames(buffer_choices_, drivers_[row].guid,
                                        selected_buffer_frames(GetDlgItem(window_, IDC_BUFFER_SIZE)));
        mark_modified();
        return true;
      }
      if (HIWORD(wparam) != BN_CLICKED) return false;
      switch (LOWORD(wparam)) {
        // Reached by a click and by Enter in the driver list, for which enter_presses posts the
        // same message.
        case IDC_DRIVER_SETTINGS: {
          KeepAlive alive(this);
          open_control_panel(selected_driver());
          return true;
        }
        case IDC_ADD_NEW: {
          KeepAlive alive(this);
          add();
          return_focus(GetDlgItem(window_, IDC_ADD_NEW));
          return true;
        }
        case IDC_EDIT: {
          KeepAlive alive(this);
          edit(first_selected_mapping());
          return_focus(GetDlgItem(window_, IDC_EDIT));
          return true;
        }
        case IDC_REMOVE: {
          // The question waits in a loop that dispatches messages.
          KeepAlive alive(this);
          remove();
          return true;
        }
        case IDC_USE_64_BIT:
        case IDC_REALTIME:
        case IDC_RELEASE_WHILE_PAUSED:
          // Both boxes are read whichever was clicked, to keep the values that answer once the
          // window is gone.
          realtime_shown_ = IsDlgButtonChecked(window_, IDC_REALTIME) == BST_CHECKED;
          release_shown_ = IsDlgButtonChecked(window_, IDC_RELEASE_WHILE_PAUSED) == BST_CHECKED;
          modified_ = true;
          // Unlike mark_modified(), this tells the host at each click: the realtime flag of
          // state() can change while the page is already modified.
          callback_->notify_state_changed();
          return true;
        default:
          return false;
      }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(lparam);
      // Comes for the row that loses the selection as well as for the one that gains it, so the
      // functions below ask the list for the selection instead of using the message's row.
      if (header->code == LVN_ITEMCHANGED) {
        if (header->hwndFrom == mapping_list_) show_mapping_buttons();
        if (header->hwndFrom == driver_list_) {
          show_driver_status();
          show_driver_row();
        }
        return false;
      }
      if (header->code == NM_SETFOCUS && (header->hwndFrom == mapping_list_ || header->hwndFrom == driver_list_)) {
        mark_focus_row(header->hwndFrom);
        return false;
      }
      if (header->code != NM_DBLCLK) return false;
      // A double-click beside the rows gives -1, which edit() and open_control_panel() turn away.
      int row = reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem;
      KeepAlive alive(this);
      if (header->hwndFrom == mapping_list_) {
        edit(row);
        return_focus(mapping_list_);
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
  // The controls use the font without owning it, so header_font_ keeps it until the destructor,
  // when the window is gone.
  header_font_.reset(make_header_font(reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0))));
  SendDlgItemMessageW(window_, IDC_DRIVERS_SEPARATOR, WM_SETFONT, reinterpret_cast<WPARAM>(header_font_.get()), TRUE);
  SendDlgItemMessageW(window_, IDC_MAPPINGS_SEPARATOR, WM_SETFONT, reinterpret_cast<WPARAM>(header_font_.get()), TRUE);
  // The first refresh of the run waits for the drivers' names; what it repairs
  // is repaired here too when they come.
  {
    catalogue::CatalogueLock lock;
    mappings_ = catalogue::device_catalogue().mappings();
  }
  SendMessageW(driver_list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x14000);
  SendMessageW(mapping_list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x14000);
  for (HWND list : {driver_list_, mapping_list_}) {
    list_insert_column(list, 0, "", 0);
    add_row_tips(list);
  }
  // Row i shows mappings_[i]. edit() and remove() use the row number as the index, so every change
  // must keep the two in step.
  for (const catalogue::ChannelMapping& m : mappings_) list_insert_item(mapping_list_, 0xFFFFFFFFu, m.name.c_str());
  fit_list_column(mapping_list_);
  ShowWindow(GetDlgItem(window_, IDC_USE_64_BIT), SW_HIDE);
  const catalogue::PlaybackOptions options = catalogue::playback_options();
  realtime_shown_ = options.realtime_priority;
  CheckDlgButton(window_, IDC_REALTIME, realtime_shown_ ? BST_CHECKED : BST_UNCHECKED);
  release_shown_ = options.release_while_paused;
  CheckDlgButton(window_, IDC_RELEASE_WHILE_PAUSED, release_shown_ ? BST_CHECKED : BST_UNCHECKED);
  // A row without a driver behind it: drivers_ is still empty, so selected_driver() answers -1 for
  // it and nothing can be opened.
  list_insert_item(driver_list_, 0, kReading);
  // A working copy, like mappings_: choices made on the page reach the catalogue only through
  // apply().
  buffer_choices_ = catalogue::buffer_choices();
  tw_set_dlg_item_text(window_, IDC_DRIVER_SETTINGS, "Driver &settings\xE2\x80\xA6");
  enter_presses(driver_list_, GetDlgItem(window_, IDC_DRIVER_SETTINGS));
  show_driver_status();
  show_mapping_buttons();
  modified_ = false;
}

// Called once by create_window and then for each announced listing. The two flags let each stage
// run once, and both run in one call when the channels are there already. The names come first
// because the mappings are repaired against them.
void AsioPreferencesDialog::take_reading() {
  if (!names_taken_ && reading_->has_names()) {
    names_taken_ = true;
    drivers_ = reading_->names();
    repair_mappings(mappings_, drivers_);
    // The rows were filled in initialise(), before the repair, so their texts are set again. The
    // repair does not mark the page modified.
    for (size_t i = 0; i < mappings_.size(); ++i)
      list_set_item_text(mapping_list_, static_cast<uint32_t>(i), 0, mappings_[i].name.c_str());
    fit_list_column(mapping_list_);
    show_drivers();
  }
  if (!channels_taken_ && reading_->has_channels()) {
    channels_taken_ = true;
    // The same drivers, unless one came or went in between: the rows follow.
    drivers_ = reading_->channels();
    // Taken together with the channels and before show_drivers(), which looks up the selected
    // driver's state in it.
    states_ = reading_->states();
    show_drivers();
    end_busy_cursor(window_);
  }
}

// -1 without a selection and also for the placeholder rows, which exist only while drivers_ is
// empty. Any other result is a valid index into drivers_.
int AsioPreferencesDialog::selected_driver() const {
  int row = static_cast<int>(SendMessageW(driver_list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  return row >= 0 && static_cast<size_t>(row) < drivers_.size() ? row : -1;
}

void AsioPreferencesDialog::show_driver_row() {
  const int row = selected_driver();
  HWND box = GetDlgItem(window_, IDC_BUFFER_SIZE);
  HWND button = GetDlgItem(window_, IDC_DRIVER_SETTINGS);
  const worker_client::DriverDescription* described = nullptr;
  uint32_t chosen = 0;
  if (row >= 0) {
    // Looked up by GUID, since states_ has entries only for working drivers and its positions are
    // not those of the rows. Before the channels are in it is empty, and the row shows the plain
    // preferred size and a stored choice.
    for (const DriverReading::DriverStateOf& s : states_)
      if (s.driver == drivers_[row].guid) described = &s.description;
    chosen = catalogue::chosen_buffer_frames(buffer_choices_, drivers_[row].guid);
  }
  // Without a driver the list is emptied, not left with the sizes of the one selected before.
  show_buffer_items(box, row >= 0 ? buffer_items(described, chosen) : std::vector<BufferItem>(), chosen);
  HWND focus = GetFocus();
  // A disabled control cannot keep the keyboard: the list takes it.
  if (row < 0 && (focus == box || focus == button))
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(driver_list_), TRUE);
  EnableWindow(box, row >= 0);
  EnableWindow(button, row >= 0);
  tw_set_dlg_item_text(window_, IDC_DRIVER_STATE, driver_state_line(described).c_str());
}

void AsioPreferencesDialog::show_drivers() {
  // Read before the rows are deleted, which loses the selection.
  int selected = static_cast<int>(SendMessageW(driver_list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  SendMessageW(driver_list_, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < drivers_.size(); ++i)
    list_insert_item(driver_list_, static_cast<uint32_t>(i), driver_caption(drivers_[i]).c_str());
  if (drivers_.empty()) list_insert_item(driver_list_, 0, "No ASIO drivers found.");
  // The selection is carried over by its row number. If row 3 was selected and only three drivers
  // are left, none is selected afterwards.
  if (selected >= 0 && static_cast<size_t>(selected) < drivers_.size()) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(driver_list_, LVM_SETITEMSTATE, selected, reinterpret_cast<LPARAM>(&state));
  }
  fit_list_column(driver_list_);
  // Called here as well as for LVN_ITEMCHANGED, since without a selected row no such message needs
  // to come.
  show_driver_status();
  show_driver_row();
}

// Why the selected driver does not work, else the first that does not; while
// the drivers are read, that they are.
void AsioPreferencesDialog::show_driver_status() {
  corekit::utf8_string status;
  if (!channels_taken_) {
    status = kReading;
  } else {
    int selected =
        static_cast<int>(SendMessageW(driver_list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    // Points into drivers_, which does not change before the line is made from it.
    const catalogue::AsioDriverInfo* broken = nullptr;
    if (selected >= 0 && static_cast<size_t>(selected) < drivers_.size() && !drivers_[selected].problem.empty())
      broken = &drivers_[selected];
    // Without the 64-bit worker the page lists the 32-bit drivers only: the
    // user learns why the others are missing.
    if (!broken && reading_ && !reading_->x64_listed()) status = kNo64BitDrivers;
    // The notice about the 64-bit drivers has filled status by now and keeps this loop from
    // starting: it comes after the selected driver's problem but before that of any other.
    for (size_t i = 0; i < drivers_.size() && !broken && status.empty(); ++i)
      if (!drivers_[i].problem.empty()) broken = &drivers_[i];
    if (broken) status = driver_problem_line(*broken);
  }
  tw_set_dlg_item_text(window_, IDC_DRIVER_STATUS, status.c_str());
}

void AsioPreferencesDialog::show_mapping_buttons() {
  const bool selected = first_selected_mapping() >= 0;
  HWND focus = GetFocus();
  for (int id : {IDC_EDIT, IDC_REMOVE}) {
    HWND button = GetDlgItem(window_, id);
    // A disabled button cannot keep the keyboard: the list takes it.
    if (!selected && focus == button)
      SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(mapping_list_), TRUE);
    EnableWindow(button, selected);
  }
}

// The names the editor must not accept. edit() leaves out its own row, so that a mapping may keep
// its name; add() passes -1, which matches no row.
corekit::array<corekit::utf8_string> AsioPreferencesDialog::mapping_names(int except) const {
  corekit::array<corekit::utf8_string> names;
  for (size_t i = 0; i < mappings_.size(); ++i)
    if (static_cast<int>(i) != except) names.push_back(mappings_[i].name);
  return names;
}

int AsioPreferencesDialog::first_selected_mapping() const {
  return static_cast<int>(SendMessageW(mapping_list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void AsioPreferencesDialog::mark_modified() {
  // The host is told of the first change only, until apply() clears the flag.
  if (modified_) return;
  modified_ = true;
  callback_->notify_state_changed();
}

void AsioPreferencesDialog::add() {
  // One modal dialog at a time: if one is open it is brought to the front and nothing else
  // happens.
  if (!tw_modal_dialog_may_open()) {
    tw_modal_dialog_bring_forward();
    return;
  }
  catalogue::ChannelMapping record;
  // The identifier is made before the editor opens; if the user cancels, it is dropped with the
  // record.
  record.device_id = fresh_guid();
  if (!run_channel_mapping_editor(window_, true, record, mapping_names(-1))) return;
  // Added at the end here and in the list, so that the new row's number is also the mapping's
  // index.
  mappings_.push_back(record);
  int32_t row = list_insert_item(mapping_list_, 0xFFFFFFFFu, record.name.c_str());
  fit_list_column(mapping_list_);
  if (row >= 0) select_row(mapping_list_, row);
  mark_modified();
}

void AsioPreferencesDialog::edit(int row) {
  if (row < 0 || static_cast<size_t>(row) >= mappings_.size()) return;
  if (!tw_modal_dialog_may_open()) {
    tw_modal_dialog_bring_forward();
    return;
  }
  // The editor works on a copy, so a cancelled edit leaves the mapping and its row as they were.
  catalogue::ChannelMapping copy = mappings_[row];
  if (!run_channel_mapping_editor(window_, false, copy, mapping_names(row))) return;
  mappings_[row] = copy;
  list_set_item_text(mapping_list_, row, 0, mappings_[row].name.c_str());
  fit_list_column(mapping_list_);
  mark_modified();
}

void AsioPreferencesDialog::remove() {
  int row = first_selected_mapping();
  if (row < 0 || static_cast<size_t>(row) >= mappings_.size()) return;
  // The question names the mapping, so it is built before the message box, during which mappings_
  // may change.
  std::wstring question = L"Remove the channel mapping \"" + corekit::wide(mappings_[row].name.c_str()) + L"\"?";
  if (MessageBoxW(window_, question.c_str(), L"Remove channel mapping", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // The page may have gone, or the rows changed, while the question was open.
  if (!window_ || row != first_selected_mapping() || static_cast<size_t>(row) >= mappings_.size()) return;
  // Row and mapping go one right after the other, with no waiting in between, so that the numbers
  // agree again.
  SendMessageW(mapping_list_, LVM_DELETEITEM, row, 0);
  mappings_.remove_at(row);
  fit_list_column(mapping_list_);
  // The next one takes its place, so that Remove goes on from there.
  if (!mappings_.empty()) select_row(mapping_list_, std::min(row, static_cast<int>(mappings_.size()) - 1));
  // After the last mapping is removed nothing is selected, which disables Edit and Remove.
  show_mapping_buttons();
  mark_modified();
}

// After the editor the keyboard is where it was before, on what opened it.
void AsioPreferencesDialog::return_focus(HWND opener) {
  // The host may have closed the page while the editor was open.
  if (!window_ || !IsWindow(opener)) return;
  HWND to = IsWindowEnabled(opener) && IsWindowVisible(opener) ? opener : mapping_list_;
  // Sent to the dialog rather than calling SetFocus, so that the dialog manager also updates the
  // default button.
  SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(to), TRUE);
}

void AsioPreferencesDialog::open_control_panel(int row) {
  // Turns away -1 and the placeholder rows, which have no entry in drivers_.
  if (row < 0 || static_cast<size_t>(row) >= drivers_.size()) return;
  // The full name is needed, as this method hides the function of the same name.
  lowpath::ui::open_control_panel(*workers_, drivers_[row], control_panel_pending_);
}

}  // namespace lowpath::ui
