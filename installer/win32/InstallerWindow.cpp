/*
 * Win32 installation window: it owns the model, the fonts, the shared page context and the five
 * pages, and routes window messages to them. Create registers the class and builds the window,
 * whose WM_CREATE makes the window's own controls and the pages and loads the licence. Refresh
 * then shows the page for the model's step and the state of Continue. Continue moves the model on,
 * except on the directory step, where it commits the page and starts the copy on a worker thread.
 * The worker reports through posted messages, and CopyEnded joins it and hands the outcome to the
 * model.
 */
#include "installer/win32/InstallerWindow.h"

#include <commctrl.h>

#include "installer/Texts.h"
#include "installer/win32/Pages.h"

namespace qv::installer::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"qv_admin_installer_window";
// From the copy's worker thread: a file begins (wParam done, lParam total),
// and the copy has ended.
constexpr UINT kCopyProgressMessage = WM_APP + 1;
constexpr UINT kCopyEndedMessage = WM_APP + 2;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 32;

// Fonts come from the system's message font: normal as is, bold, big as bold at one and a half
// times the height (a height of -12 gives -18), and fixed as Courier New at the normal weight.
Fonts MakeFonts() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  LOGFONTW font = metrics.lfMessageFont;
  Fonts fonts;
  fonts.normal = ::CreateFontIndirectW(&font);
  font.lfWeight = FW_BOLD;
  fonts.bold = ::CreateFontIndirectW(&font);
  font.lfHeight = font.lfHeight * 3 / 2;
  fonts.big = ::CreateFontIndirectW(&font);
  font = metrics.lfMessageFont;
  font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  ::lstrcpynW(font.lfFaceName, L"Courier New", LF_FACESIZE);
  fonts.fixed = ::CreateFontIndirectW(&font);
  return fonts;
}

}  // namespace

// Only wiring here: no window exists yet, so context_.instance is set in Create and
// context_.window in CreateControls.
InstallerWindow::InstallerWindow(std::string package) : model_(std::move(package)) {
  context_.model = &model_;
  context_.fonts = &fonts_;
  context_.changed = [this] { Refresh(); };
  context_.failed = [this](const std::string& error) { ShowError(error); };
  ShowError = [this](const std::string& error) {
    ::MessageBoxW(window_, Widen(error).c_str(), Widen(text::kWindowTitle).c_str(), MB_OK | MB_ICONERROR);
  };
  licence_ = std::make_unique<LicencePage>(context_);
  directory_ = std::make_unique<DirectoryPage>(context_);
  webServer_ = std::make_unique<WebServerPage>(context_);
  config_ = std::make_unique<ConfigPage>(context_);
  finish_ = std::make_unique<FinishPage>(context_);
}

InstallerWindow::~InstallerWindow() {
  // The worker is joined first, since it posts to the window and writes copyOk_ and copyError_.
  if (worker_.joinable()) worker_.join();
  if (window_) ::DestroyWindow(window_);
  for (HFONT font : {fonts_.normal, fonts_.bold, fonts_.big, fonts_.fixed})
    if (font) ::DeleteObject(font);
}

bool InstallerWindow::Create(int show) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&common);
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = &InstallerWindow::Procedure;
  kind.hInstance = instance;
  kind.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  kind.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  kind.lpszClassName = kWindowClass;
  // An already registered class is accepted, so a second window in the same process can still be
  // created.
  if (!::RegisterClassExW(&kind) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  // Fixed size: a caption with the system menu and minimise only.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  // Fonts and the instance must be ready before CreateWindowExW, because WM_CREATE builds the
  // controls with them inside that call.
  fonts_ = MakeFonts();
  context_.instance = instance;
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kWindowClass, Widen(text::kWindowTitle).c_str(),
                              style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, nullptr, instance, this);
  if (!window_) return false;
  ::ShowWindow(window_, show);
  ::UpdateWindow(window_);
  // licenceError_ is set by CreateControls during WM_CREATE, so it is known only once
  // CreateWindowExW has returned.
  if (!licenceError_.empty()) {
    // Said once the window is on screen; the wizard stays on this page.
    ::PostMessageW(window_, WM_APP, 0, 0);
  }
  return true;
}

LRESULT CALLBACK InstallerWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The object arrives through lpCreateParams, the last argument of CreateWindowExW, and is kept
  // in GWLP_USERDATA; messages before WM_NCCREATE have no object and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<InstallerWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<InstallerWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT InstallerWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == kContinue1Button && code == BN_CLICKED) {
        ContinueClicked();
        return 0;
      }
      // Enter in a field presses the default button, as in a dialog.
      if (id == IDOK) {
        ContinueClicked();
        return 0;
      }
      // Anything else goes to the page on show; commands it does not handle fall through to
      // DefWindowProcW.
      if (shown_ && shown_->Command(id, code)) return 0;
      break;
    }
    // In the shown code, WM_APP is posted only by Create, when the licence failed to load.
    case WM_APP:
      ShowError(licenceError_);
      return 0;
    case kCopyProgressMessage: {
      std::string file;
      {
        // The worker writes copyingFile_ under the same lock, so a copy is taken before the
        // controls are touched.
        std::lock_guard<std::mutex> lock(progressLock_);
        file = copyingFile_;
      }
      ::SendMessageW(progress_, PBM_SETRANGE32, 0, lParam);
      ::SendMessageW(progress_, PBM_SETPOS, wParam, 0);
      SetText(copying_, file);
      return 0;
    }
    case kCopyEndedMessage:
      CopyEnded();
      return 0;
    case WM_CLOSE:
      // Half a copy is worse than a finished one: the window waits for it.
      if (IsCopying()) return 0;
      ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      // window_ is cleared so the destructor does not destroy the window again; the quit message
      // ends the loop in RunInstallerWindow.
      closed_ = true;
      window_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}

void InstallerWindow::CreateControls() {
  context_.window = window_;
  auto add = [this](const wchar_t* kind, const char* text, DWORD style, int x, int y, int w, int h, int id,
                    HFONT font) {
    HWND control = ::CreateWindowExW(0, kind, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), context_.instance, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
  };
  add(L"STATIC", text::kHeader, SS_LEFT, kMargin, 10, 340, 32, kHeaderLabel, fonts_.big);
  toDo_ = add(L"STATIC", "", SS_RIGHT, 360, 16, kClientWidth - 360 - kMargin, 24, kToDoLabel, fonts_.bold);
  add(L"STATIC", "", SS_ETCHEDHORZ, kMargin, 46, kPageWidth, 2, kRule, fonts_.normal);
  const int bottom = kPageTop + kPageHeight + 12;
  progress_ = add(PROGRESS_CLASSW, "", 0, kMargin, bottom + 4, kPageWidth - kButtonWidth - 16, 16, kCopyProgress,
                  fonts_.normal);
  copying_ = add(L"STATIC", "", SS_LEFT | SS_PATHELLIPSIS, kMargin, bottom + 26, kPageWidth - kButtonWidth - 16, 22,
                 kCopyingLabel, fonts_.normal);
  continue_ = add(L"BUTTON", text::kContinue, WS_TABSTOP | BS_DEFPUSHBUTTON, kClientWidth - kMargin - kButtonWidth,
                  bottom + 8, kButtonWidth, kButtonHeight, kContinue1Button, fonts_.normal);
  // Every page creates its controls now, so Refresh can later switch between them by visibility
  // alone.
  for (Page* page : {static_cast<Page*>(licence_.get()), static_cast<Page*>(directory_.get()),
                     static_cast<Page*>(webServer_.get()), static_cast<Page*>(config_.get()),
                     static_cast<Page*>(finish_.get())})
    page->Create();
  std::string error;
  if (!model_.LoadLicense(error)) licenceError_ = error;
  Refresh();
}

void InstallerWindow::Refresh() {
  SetText(toDo_, model_.ToDoLabel());
  SetText(continue_, model_.ContinueCaption());
  ::EnableWindow(continue_, model_.ContinueEnabled && !IsCopying());
  ::ShowWindow(progress_, IsCopying() ? SW_SHOW : SW_HIDE);
  ::ShowWindow(copying_, IsCopying() ? SW_SHOW : SW_HIDE);
  Page* page = licence_.get();
  switch (model_.Step) {
    case WizardStep::Licence: break;
    case WizardStep::Directory: page = directory_.get(); break;
    case WizardStep::WebServer: page = webServer_.get(); break;
    case WizardStep::Configuration: page = config_.get(); break;
    // Finish and Closed share the finish page; the licence page is the fallback.
    case WizardStep::Finish:
    case WizardStep::Closed: page = finish_.get(); break;
  }
  if (page != shown_) {
    if (shown_) shown_->SetVisible(false);
    page->SetVisible(true);
    shown_ = page;
    // The directory page lists the model's directory once, on entry; later
    // refreshes keep what the user has browsed to.
    if (page == directory_.get()) directory_->Show();
  }
  if (page != directory_.get()) page->Show();
}

void InstallerWindow::ContinueClicked() {
  // Enter and the button both end here, so the same guard covers both.
  if (IsCopying() || !model_.ContinueEnabled) return;
  std::string error;
  switch (model_.Step) {
    case WizardStep::Licence:
      if (!model_.Continue(error)) return ShowError(error);
      break;
    case WizardStep::Directory:
      // The directory step moves on through the copy rather than through Continue; StartCopy does
      // its own Refresh.
      if (!directory_->Commit(error)) return ShowError(error);
      StartCopy();
      return;
    case WizardStep::WebServer:
    case WizardStep::Configuration:
      if (!model_.Continue(error)) return ShowError(error);
      break;
    case WizardStep::Finish:
      // The window closes whatever Continue returns, by way of WM_CLOSE, as the system menu would.
      model_.Continue(error);
      ::PostMessageW(window_, WM_CLOSE, 0, 0);
      return;
    case WizardStep::Closed:
      return;
  }
  Refresh();
}

void InstallerWindow::StartCopy() {
  model_.BeginCopy();
  directory_->SetBusy(true);
  ::SendMessageW(progress_, PBM_SETPOS, 0, 0);
  SetText(copying_, "");
  // The worker reads the model's fields, which the busy page no longer
  // changes, and reports each file through the window's message queue.
  HWND window = window_;
  // The handle is captured for the thread, which never reads window_; progress and the end come
  // back as posted messages handled on the window's thread.
  worker_ = std::thread([this, window] {
    copyOk_ = model_.DeployFiles(
        [this, window](size_t done, size_t total, const std::string& target) {
          {
            std::lock_guard<std::mutex> lock(progressLock_);
            copyingFile_ = target;
          }
          ::PostMessageW(window, kCopyProgressMessage, done, static_cast<LPARAM>(total));
        },
        copyError_);
    ::PostMessageW(window, kCopyEndedMessage, 0, 0);
  });
  // worker_ is joinable now, so this Refresh disables Continue and shows the progress bar.
  Refresh();
}

void InstallerWindow::CopyEnded() {
  // Joining first makes IsCopying false for the Refresh below and makes the worker's copyOk_ and
  // copyError_ visible here.
  worker_.join();
  model_.EndCopy(copyOk_);
  directory_->SetBusy(false);
  Refresh();
  if (!copyOk_) ShowError(copyError_);
  // CopyFinished runs last, after the model, the page and any error report have taken the outcome.
  if (CopyFinished) CopyFinished(copyOk_);
}

int RunInstallerWindow(const std::string& package) {
  // Started from the desktop, the console that the system opened for this
  // program (its first and only process) has no use beside the window.
  DWORD processes[2];
  // GetConsoleProcessList returns how many processes share the console; 1 means this process
  // alone.
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
  InstallerWindow window(package);
  if (!window.Create(SW_SHOWNORMAL)) return 1;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // IsDialogMessageW gives Tab between controls and turns Enter into IDOK; other messages are
    // dispatched as usual.
    if (!::IsDialogMessageW(window.Handle(), &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return 0;
}

}  // namespace qv::installer::win32
