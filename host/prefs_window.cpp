// twhost's preferences window.
#include "prefs_window.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "component_loader.h"
#include "corekit/win/handle.h"
#include "screen_capture.h"
#include "tunewright/guids.h"

namespace twhost {

namespace {

// Hosts a component's preferences page in a window with OK, Cancel and Apply, and can drive that
// window from a script. prefs_options turns the command line into script steps, prefs_command gets
// the page from the component, and run creates the window, puts the page instance in it and pumps
// messages until finish sets done_. Clicks, the close box and timer ticks arrive through proc,
// which finds the object in the window's user data. The methods share window_ and instance_, which
// run sets in that order; layout needs both, while update_apply accepts either being null.
constexpr int kApply = 0x3021;
constexpr UINT_PTR kScriptTimer = 1;
// Ticks an "editor=ok" step waits for the editor's OK to be enabled: 30 s.
constexpr int kOkWaits = 100;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 80, kButtonHeight = 24, kButtonGap = 6, kStatusHeight = 42;

// Empty parts are dropped, so "a;;b" gives "a" and "b", and an empty text gives no parts.
// prefs_options relies on this when it appends ";cancel" to an empty script.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Looks through the top-level windows of the calling thread, so a dialog run by another thread is
// not found. The title must match exactly and the window must be visible; without a match the
// answer is null.
HWND find_thread_window(const wchar_t* title) {
  struct Search {
    const wchar_t* title;
    HWND found;
  } search{title, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t text[256];
        GetWindowTextW(w, text, 256);
        if (IsWindowVisible(w) && wcscmp(text, s->title) == 0) {
          s->found = w;
          // FALSE ends the enumeration, so the first match is kept.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class PrefsWindow final : public PageHostCallback {
 public:
  PrefsWindow(const SaveSettings& save, const PrefsOptions& options)
      : save_(save), steps_(split(options.script, ';')) {}

  // The object lives on the stack of run_prefs_window, so references are not counted and a release
  // by the page frees nothing.
  uint32_t release() override { return 1; }
  uint32_t add_ref() override { return 1; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  // The page may call this while create_page_instance still runs, before instance_ is set;
  // update_apply then returns at once, and run calls it again afterwards.
  void notify_state_changed() override { update_apply(); }

  int run(PreferencesPage& page) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PrefsWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"twhost:prefs";
    RegisterClassW(&wc);
    std::wstring title = L"Preferences - " + wide(page.name());
    // The last argument hands this object to proc, which picks it up at WM_NCCREATE. The local
    // owner destroys the window when run returns or throws, while the PrefsWindow that proc points
    // to still exists.
    corekit::win::unique_window window(CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, wc.lpszClassName,
                                                       title.c_str(), WS_CAPTION | WS_SYSMENU, 40, 40, 400, 300,
                                                       nullptr, nullptr, wc.hInstance, this));
    window_ = window.get();
    if (!window_) throw std::runtime_error("the preferences window cannot be created");
    instance_ = page.create_page_instance(window_, this);
    // The window was created with a provisional 400 by 300 size; layout fits it to the page before
    // it is shown.
    layout();
    update_apply();
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    // Without steps no timer is started, and the window waits for its user.
    if (!steps_.empty()) SetTimer(window_, kScriptTimer, 300, nullptr);
    MSG msg;
    while (!done_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Handles Tab, Enter, Escape and the shortcut letters. A message it has processed must not
      // be dispatched a second time.
      if (IsDialogMessageW(window_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // instance_ is cleared before the release, so a state notification sent during it finds null
    // in update_apply and does not use an instance that is going away. The release also comes
    // before the parent window is destroyed.
    PreferencesPageInstance* instance = instance_;
    instance_ = nullptr;
    if (instance) instance->release();
    // Something else may have destroyed it, and its handle is then no longer ours.
    if (!IsWindow(window_)) window.release();
    return result_;
  }

 private:
  static LRESULT CALLBACK proc(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(w, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    // Messages that arrive before WM_NCCREATE find no pointer here and go to the default handling.
    auto* self = reinterpret_cast<PrefsWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (self) {
      switch (message) {
        case WM_COMMAND:
          // BN_CLICKED is 0, so this also accepts the IDOK and IDCANCEL commands that
          // IsDialogMessageW sends for Enter and Escape. Unknown ids fall through to the default
          // handling.
          if (HIWORD(wparam) == BN_CLICKED && self->command(LOWORD(wparam))) return 0;
          break;
        case WM_CLOSE:
          // Returning 0 keeps DefWindowProcW from destroying the window here; run leaves its loop
          // and then releases the page and the window in order.
          self->finish(1);
          return 0;
        case WM_NEXTDLGCTL: {
          // As a dialog answers it: a label's keyboard shortcut on the page
          // moves the focus through the window that runs the dialog keys.
          HWND to = lparam ? reinterpret_cast<HWND>(wparam) : GetNextDlgTabItem(w, GetFocus(), wparam != 0);
          if (to) SetFocus(to);
          return 0;
        }
        case WM_TIMER:
          if (wparam == kScriptTimer) {
            self->next_step();
            return 0;
          }
          break;
        default:
          break;
      }
    }
    return DefWindowProcW(w, message, wparam, lparam);
  }

  // The page keeps its own size and the window is built around it. For a page of 300 by 200, the
  // buttons start at y = 8 + 200 + 8 = 216, the status line would start at 216 + 24 + 8 = 248, and
  // the client area becomes 316 by 248.
  void layout() {
    HWND page = static_cast<HWND>(instance_->window());
    RECT r{};
    GetWindowRect(page, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    page_width_ = width;
    SetWindowPos(page, nullptr, kMargin, kMargin, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(page, SW_SHOW);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    int y = kMargin + height + kMargin;
    status_y_ = y + kButtonHeight + kMargin;
    // Aligns the row of buttons with the page's right edge: for a width of 300, x starts at 8 +
    // 300 - 240 - 12 = 56, and the third button ends at 228 + 80 = 308.
    int x = kMargin + width - 3 * kButtonWidth - 2 * kButtonGap;
    const struct {
      int id;
      const wchar_t* text;
    } buttons[] = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}, {kApply, L"Apply"}};
    // The order of creation is also the Tab order among the buttons.
    for (const auto& b : buttons) {
      HWND button = CreateWindowExW(
          0, L"BUTTON", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | (b.id == IDOK ? BS_DEFPUSHBUTTON : 0), x, y,
          kButtonWidth, kButtonHeight, window_, reinterpret_cast<HMENU>(static_cast<intptr_t>(b.id)),
          GetModuleHandleW(nullptr), nullptr);
      SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      x += kButtonWidth + kButtonGap;
    }
    fit_window(status_y_);
  }

  void fit_window(int client_height) {
    RECT client{0, 0, kMargin + page_width_ + kMargin, client_height};
    // Turns the client size into the outer size SetWindowPos expects. The styles must match those
    // run created the window with, or the client area comes out wrong.
    AdjustWindowRectEx(&client, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    SetWindowPos(window_, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                 SWP_NOMOVE | SWP_NOZORDER);
  }

  // A line under the buttons, made on first use so the usual window keeps its size.
  void show_status(const std::string& text) {
    if (!status_) {
      status_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, kMargin, status_y_, page_width_,
                                kStatusHeight, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
      SendMessageW(status_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
      // Grows the window once by the height of the line and a margin; it stays that size when the
      // text is cleared later.
      fit_window(status_y_ + kStatusHeight + kMargin);
    }
    SetWindowTextW(status_, wide(text).c_str());
  }

  void update_apply() {
    if (!instance_ || !window_) return;
    // Bit 0 of the page's state decides whether Apply is enabled.
    EnableWindow(GetDlgItem(window_, kApply), (instance_->state() & 1) != 0);
  }

  // False when the settings took effect but could not be stored: the window
  // then stays open and says so.
  bool apply() {
    // The page takes over its settings first, because save_ stores what is applied. The button is
    // refreshed even if saving fails; OK stays enabled and runs both steps again, so the save can
    // be retried.
    instance_->apply();
    std::string error = save_();
    update_apply();
    if (error.empty()) {
      // Removes the message of an earlier failed save.
      if (status_) SetWindowTextW(status_, L"");
      return true;
    }
    std::fprintf(stderr, "twhost: warning: the settings could not be saved: %s\n", error.c_str());
    std::fflush(stderr);
    show_status("The settings apply now but could not be saved: " + error);
    return false;
  }

  bool command(int id) {
    if (id == kApply) {
      apply();
    } else if (id == IDOK) {
      if (apply()) finish(0);
    } else if (id == IDCANCEL) {
      // Settings already taken over with Apply are not undone, and the result is still 1.
      finish(1);
    } else {
      return false;
    }
    return true;
  }

  void finish(int result) {
    result_ = result;
    done_ = true;
    // A click or WM_CLOSE can be sent rather than posted, and is then handled inside GetMessageW,
    // which keeps waiting. The empty message makes it return, so that the loop sees done_.
    PostMessageW(window_, WM_NULL, 0, 0);
  }

  HWND page_control(int id) { return GetDlgItem(static_cast<HWND>(instance_->window()), id); }

  // Prints the first column, cut at 511 characters a row.
  void print_list(int id) {
    HWND list = page_control(id);
    int n = static_cast<int>(SendMessageW(list, 0x1004 /* LVM_GETITEMCOUNT */, 0, 0));
    std::printf("list %d: %d rows\n", id, n);
    for (int i = 0; i < n; ++i) {
      wchar_t text[512] = {};
      // Repeats the leading fields of LVITEMW, so their order and types must stay as they are. The
      // control reads the subitem, buffer and buffer size from it and writes the text into the
      // buffer.
      struct {
        UINT mask;
        int iItem, iSubItem;
        UINT state, stateMask;
        LPWSTR pszText;
        int cchTextMax;
      } item{0, i, 0, 0, 0, text, 512};
      SendMessageW(list, 0x1073 /* LVM_GETITEMTEXTW */, i, reinterpret_cast<LPARAM>(&item));
      std::printf("  %s\n", utf8(text).c_str());
    }
    std::fflush(stdout);
  }

  // Runs one step; steps that open modal dialogs are posted, so that the
  // timer keeps running the script inside their loops.
  void next_step() {
    if (step_ >= steps_.size()) {
      KillTimer(window_, kScriptTimer);
      return;
    }
    // step_ moves on before the step runs, so a tick arriving inside a nested message loop takes
    // the next step and not this one again.
    std::string step = steps_[step_++];
    // Splits at the first '=', so a file name may contain more of them. A step such as "apply" has
    // none and is all verb.
    size_t eq = step.find('=');
    std::string verb = step.substr(0, eq);
    std::string arg = eq == std::string::npos ? std::string() : step.substr(eq + 1);
    if (verb == "click") {
      PostMessageW(page_control(std::stoi(arg)), BM_CLICK, 0, 0);
    } else if (verb == "editor") {
      HWND editor = find_thread_window(L"ASIO Channel Mapping Editor");
      // An OK that cannot be pressed yet (the editor still reads its drivers)
      // is pressed at a later tick, as a person waits for it.
      if (editor && arg == "ok" && !IsWindowEnabled(GetDlgItem(editor, IDOK)) && ++ok_waits_ < kOkWaits) {
        // Undoes the advance above, so the next tick repeats this step. After 99 such ticks the
        // hundredth goes on and posts OK regardless.
        --step_;
        return;
      }
      ok_waits_ = 0;
      if (editor)
        PostMessageW(editor, WM_COMMAND, arg == "ok" ? IDOK : IDCANCEL, 0);
      else
        std::fprintf(stderr, "twhost: no editor is open\n");
    } else if (verb == "answer") {
      // The page's question, such as Remove's.
      HWND question = find_thread_window(L"Remove channel mapping");
      if (question)
        PostMessageW(question, WM_COMMAND, arg == "yes" ? IDYES : IDNO, 0);
      else
        std::fprintf(stderr, "twhost: no question is open\n");
    } else if (verb == "list") {
      print_list(std::stoi(arg));
    } else if (verb == "checked") {
      std::printf("check box %s: %s\n", arg.c_str(),
                  IsDlgButtonChecked(static_cast<HWND>(instance_->window()), std::stoi(arg)) ? "checked" : "clear");
      std::fflush(stdout);
    } else if (verb == "status") {
      wchar_t text[512] = {};
      if (status_) GetWindowTextW(status_, text, 512);
      std::printf("status: %s\n", utf8(text).c_str());
      std::fflush(stdout);
    } else if (verb == "screenshot") {
      // An open editor is captured in place of the preferences window.
      HWND editor = find_thread_window(L"ASIO Channel Mapping Editor");
      if (!save_window_png(editor ? editor : window_, wide(arg)))
        std::fprintf(stderr, "twhost: no screenshot %s\n", arg.c_str());
    } else if (verb == "apply" || verb == "ok" || verb == "cancel") {
      // Goes through the real buttons, so a script takes the same path through command as a user's
      // click.
      PostMessageW(GetDlgItem(window_, verb == "apply" ? kApply : verb == "ok" ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
    } else {
      std::fprintf(stderr, "twhost: unknown script step \"%s\"\n", step.c_str());
    }
  }

  SaveSettings save_;
  std::vector<std::string> steps_;
  // Index of the step the next tick runs; equal to the number of steps when the script is
  // finished.
  size_t step_ = 0;
  int ok_waits_ = 0;
  HWND window_ = nullptr;
  HWND status_ = nullptr;
  int page_width_ = 0, status_y_ = 0;
  PreferencesPageInstance* instance_ = nullptr;
  bool done_ = false;
  // Starts as 1, so a loop that ends without finish does not count as OK.
  int result_ = 1;
};

}  // namespace

const char* const kPrefsScriptHelp =
    "  --script \"STEP;STEP...\"  one step every 300 ms: click=ID (a page control), editor=ok|cancel,\n"
    "                           answer=yes|no (the page's question, as Remove asks),\n"
    "                           apply, ok, cancel, list=ID (print a list's rows), checked=ID,\n"
    "                           status (print the line under the buttons),\n"
    "                           screenshot=FILE.png (of the editor while it is open)\n"
    "  --screenshot FILE.png    save a screenshot; with --close, then close without applying\n";

int run_prefs_window(PreferencesPage& page, const SaveSettings& save, const PrefsOptions& options) {
  PrefsWindow window(save, options);
  return window.run(page);
}

PrefsOptions prefs_options(const std::vector<std::wstring>& args) {
  PrefsOptions options;
  std::string screenshot;
  bool close = false;
  // Starts at 1 because args[0] is the command word.
  for (size_t i = 1; i < args.size(); ++i) {
    bool takes_value = args[i] == L"--script" || args[i] == L"--screenshot";
    // Checked before ++i below, which would otherwise read past the last argument.
    if (takes_value && i + 1 == args.size()) throw std::invalid_argument(utf8(args[i]) + " needs a value");
    if (args[i] == L"--script") {
      options.script = utf8(args[++i]);
    } else if (args[i] == L"--screenshot") {
      screenshot = utf8(args[++i]);
    } else if (args[i] == L"--close") {
      close = true;
    } else {
      throw std::invalid_argument("unknown prefs option " + utf8(args[i]));
    }
  }
  if (!screenshot.empty())
    options.script = "screenshot=" + screenshot + (options.script.empty() ? "" : ";" + options.script);
  // Added last, so it follows the screenshot and the script: --screenshot a.png --script "click=5"
  // --close gives "screenshot=a.png;click=5;cancel".
  if (close) options.script += ";cancel";
  return options;
}

int prefs_command(LoadedComponent& component, const PrefsOptions& options, const SaveSettings& save) {
  ServiceFactory* factory = component.factory(tw_guids::preferences_page_class);
  if (!factory) {
    std::fprintf(stderr, "twhost: the component has no preferences page\n");
    return 1;
  }
  ServiceBase* service = nullptr;
  factory->create(&service);
  // Releases the service also when run_prefs_window throws, and in either case after the window is
  // gone.
  struct Release {
    ServiceBase* service;
    ~Release() { service->release(); }
  } release{service};
  return run_prefs_window(*static_cast<PreferencesPage*>(service), save, options);
}

}  // namespace twhost
