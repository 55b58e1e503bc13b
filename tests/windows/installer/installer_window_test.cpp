// The installer's Win32 window on a real display (Xvfb under Wine): every page
// walked through its own controls, with what each shows and enables checked,
// and a screenshot of the window on each page kept in build-win/e2e-artifacts/.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/win32/InstallerWindow.h"
#include "installer/win32/Pages.h"
#include "platform/Files.h"
#include "platform/Setup.h"

namespace qv::installer::win32 {
namespace {

// The build's own paths are the Linux host's; Wine shows the host's root as Z:.
std::string HostPath(const std::string& path) {
  // A host path such as "/src/qv" becomes "Z:\src\qv", under the drive Wine maps to the host's
  // root; a path without a leading slash only has its slashes turned to backslashes.
  std::string out = path[0] == '/' ? "Z:" + path : path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The read's own result is not checked: callers compare the returned bytes, so a file that cannot
// be read shows up as a mismatch in the comparison.
std::string ReadFile(const std::string& path) {
  std::string data;
  platform::ReadWholeFile(path, data);
  return data;
}

// ASSERT_TRUE in a void helper returns only from this helper, not from the calling test, though
// the test is still marked failed.
void WriteFile(const std::string& path, const std::string& data) {
  ASSERT_TRUE(platform::WriteFileAtomic(path, data)) << path;
}

// Handles the window's messages for `ms` milliseconds, or until `done`.
bool Pump(int ms, const std::function<bool()>& done = nullptr) {
  // The deadline is fixed once, so the time spent handling messages counts against `ms`.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    MSG message;
    // Every queued message of this thread is handled before `done` is checked, so a state change
    // made by a handler is seen in the same round.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // With `done`, true means the condition came before the deadline; without it, waiting out the
    // time is the expected outcome and also returns true.
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return !done;
    ::Sleep(10);
  }
}

// Contents go depth first because RemoveDirectoryW removes only an empty directory; "." and ".."
// are skipped so the walk never climbs back up or loops.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(h, &entry));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
}

// Saves the window as the screen shows it to a 24-bit BMP file; returns how
// many different colours it holds (a blank or unpainted window has one or two).
size_t SaveWindow(HWND window, const std::string& path) {
  ::SetForegroundWindow(window);
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // BitBlt copies from the screen, not from the window, so the redraw must be handled and painted
  // before the copy.
  Pump(300);
  RECT r;
  ::GetWindowRect(window, &r);
  // GetWindowRect gives screen coordinates with the frame included, so the capture holds the title
  // bar and border too.
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
  // The bitmap is selected out again before GetDIBits, which requires a bitmap that is not
  // selected into any device context.
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  ::SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;  // bottom-up, as BMP files store rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Each BMP row is padded to a multiple of four bytes: a 101-pixel row is 303 bytes, and (303 +
  // 3) & ~3 gives 304.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::string pixels(stride * static_cast<size_t>(h), '\0');
  ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // The pixel data follows both headers; with the 14-byte packed file header and the 40-byte info
  // header it starts at byte 54.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  bytes += pixels;
  // EXPECT rather than ASSERT, so a failed write still lets the colours be counted and checked.
  EXPECT_TRUE(platform::WriteFileAtomic(path, bytes)) << path;

  // The stride skips each row's padding bytes; for a 24-bit BI_RGB pixel the bytes run blue,
  // green, red, so the key is B | G<<8 | R<<16.
  std::set<unsigned> colours;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + static_cast<size_t>(y) * stride + x * 3;
      colours.insert(p[0] | p[1] << 8 | p[2] << 16);
    }
  return colours.size();
}

// The windows go to a desktop of this run's own. Wine draws a desktop on the
// display of the process that first used it, and the test leg's wineserver
// outlives each Xvfb: the default desktop may still be bound to a display
// that has gone (or to none, when a console program came first).
class OwnDesktop : public ::testing::Environment {
 public:
  // Global environments are set up before any test runs, so every window the tests create lands on
  // this desktop.
  void SetUp() override {
    // Process ids start again with each wineserver: the clock tells runs apart.
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Joining the process id with the performance counter keeps the name apart from desktops left
    // by earlier runs under the same wineserver.
    const std::wstring name = L"qv_installer_test_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                              std::to_wstring(now.QuadPart);
    HDESK desktop = ::CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(desktop, nullptr);
    // SetThreadDesktop fails once the thread owns windows or hooks, so it has to run before any
    // test opens the installer window.
    ASSERT_TRUE(::SetThreadDesktop(desktop));
  }
};
// Registering during static initialisation adds the environment before RUN_ALL_TESTS; gtest takes
// ownership of the object, and the constant exists only to make that call run.
const auto* const kOwnDesktop = ::testing::AddGlobalTestEnvironment(new OwnDesktop);

class InstallerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length written, or zero on failure, and its path ends in a
    // backslash, so the directory name can be appended directly.
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    root_ = Narrow(temp) + "qv_installer_window_" + std::to_string(::GetCurrentProcessId());
    pkg_ = root_ + "\\pkg";
    target_ = root_ + "\\www\\tool";
    conf_ = root_ + "\\httpd.conf";
    // The package as the ZIP holds it, from the sources, with a stand-in
    // for the program.
    const std::string source = HostPath(QV_SOURCE_DIR) + "\\package";
    // Only the two installer texts and the listed qv_admin_light directories are copied; the file
    // loop is flat, so each subdirectory has to be named.
    ASSERT_TRUE(platform::CreateDirectories(pkg_ + "\\installer"));
    for (const char* text : {"installer\\license.txt", "installer\\webserver_config.txt"})
      ASSERT_TRUE(platform::CopyFileKeepMode(source + "\\" + text, pkg_ + "\\" + text));
    for (const char* sub : {"", "\\bin", "\\css", "\\images", "\\shtml", "\\users"}) {
      const std::string from = source + "\\qv_admin_light" + sub, to = pkg_ + "\\qv_admin_light" + sub;
      ASSERT_TRUE(platform::CreateDirectories(to));
      platform::SearchRec rec;
      if (platform::FindFirst(from + "\\*", 0, rec)) {
        do {
          // Directories and hidden files are skipped; only plain files of each listed directory
          // reach the copy.
          if (!(rec.Attr & (platform::faDirectory | platform::faHidden))) {
            ASSERT_TRUE(platform::CopyFileKeepMode(from + "\\" + rec.Name, to + "\\" + rec.Name));
          }
        } while (platform::FindNext(rec));
        platform::FindClose(rec);
      }
    }
    // Fixed contents, so the copy test can compare the installed program byte for byte.
    WriteFile(pkg_ + "\\qv_admin_light.qvc", "MZ stand-in");
    // A minimal httpd.conf with CRLF line ends and a commented-out AddHandler line: the Apache
    // path reads this file, proposes its changes from it and appends to it.
    WriteFile(conf_, "ServerRoot \"C:/Apache24\"\r\n#AddHandler cgi-script .cgi\r\n");
    // Screenshots go to the build tree, outside root_, so TearDown's RemoveTree does not delete
    // them.
    artifacts_ = HostPath(QV_BINARY_DIR) + "\\e2e-artifacts";
    ASSERT_TRUE(platform::CreateDirectories(artifacts_));
  }
  // Opening is kept out of SetUp so a test can change the package first, as the missing-licence
  // test does; ShowError is hooked before Create so errors raised during creation are already
  // collected.
  void Open() {
    window_ = std::make_unique<InstallerWindow>(pkg_);
    window_->ShowError = [this](const std::string& error) { errors_.push_back(error); };
    ASSERT_TRUE(window_->Create(SW_SHOWNORMAL)) << "error " << ::GetLastError();
    Pump(200);
  }
  void TearDown() override {
    window_.reset();
    // Each byte becomes one wide character, which keeps the path as given only while it is ASCII.
    RemoveTree(std::wstring(root_.begin(), root_.end()));
  }

  HWND Item(int id) { return ::GetDlgItem(window_->Handle(), id); }
  std::string Text(int id) { return TextOf(Item(id)); }
  bool Visible(int id) { return ::IsWindowVisible(Item(id)) != 0; }
  bool Enabled(int id) { return ::IsWindowEnabled(Item(id)) != 0; }
  // BM_CLICK is handled synchronously; the short pump then handles whatever the click posted, such
  // as a page change.
  void Click(int id) {
    ::SendMessageW(Item(id), BM_CLICK, 0, 0);
    Pump(50);
  }
  void Screenshot(const std::string& name) {
    const std::string path = artifacts_ + "\\installer-window-" + name + ".bmp";
    // A blank or unpainted window has one or two colours, so more than eight means the page was
    // drawn.
    EXPECT_GT(SaveWindow(window_->Handle(), path), 8u) << "the window looks blank in " << path;
  }
  // Licence accepted: the directory page.
  void ToDirectoryPage() {
    Open();
    Click(kLicenceCheckbox);
    Click(kContinue1Button);
    ASSERT_EQ(window_->Model().Step, WizardStep::Directory);
  }
  // The copy runs while the window keeps pumping; the wait ends when IsCopying turns false, and
  // the last reported error is added to a wrong-page failure.
  void CopyInto(const std::string& dir) {
    SetText(Item(kInstallDrive), dir);
    Click(kContinue1Button);
    ASSERT_TRUE(Pump(20000, [this] { return !window_->IsCopying(); }));
    ASSERT_EQ(window_->Model().Step, WizardStep::WebServer) << (errors_.empty() ? "" : errors_.back());
  }

  std::string root_, pkg_, target_, conf_, artifacts_;
  std::unique_ptr<InstallerWindow> window_;
  std::vector<std::string> errors_;
};

TEST_F(InstallerWindowTest, ApacheInstallationPageByPage) {
  Open();
  HWND window = window_->Handle();
  EXPECT_EQ(TextOf(window), text::kWindowTitle);
  const LONG style = ::GetWindowLongW(window, GWL_STYLE);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) << "the window must keep its size";
  EXPECT_EQ(Text(kHeaderLabel), text::kHeader);

  // Licence: the text, and Continue exactly while the box is checked.
  EXPECT_EQ(Text(kToDoLabel), text::kToDoLicence);
  EXPECT_EQ(Text(kContinue1Button), text::kContinue);
  // The expected memo is built from the licence file by the same SplitLines and MemoText helpers
  // the window uses.
  EXPECT_EQ(Text(kLicenseMemo), MemoText(SplitLines(ReadFile(pkg_ + "\\installer\\license.txt"))));
  EXPECT_FALSE(Enabled(kContinue1Button));
  // Three clicks toggle the box on, off and on again, so the walk continues with the licence
  // accepted.
  Click(kLicenceCheckbox);
  EXPECT_TRUE(Enabled(kContinue1Button));
  Click(kLicenceCheckbox);
  EXPECT_FALSE(Enabled(kContinue1Button));
  Click(kLicenceCheckbox);
  Screenshot("1-licence");

  // Directory: the working directory first; the list names what is in it.
  Click(kContinue1Button);
  EXPECT_EQ(Text(kToDoLabel), text::kToDoDirectory);
  EXPECT_FALSE(Visible(kLicenseMemo));
  EXPECT_TRUE(Visible(kInstallDirectoryList));
  EXPECT_EQ(Text(kInstallDrive), platform::CurrentDir());
  SetText(Item(kInstallDrive), root_);
  SetText(Item(kAdminPasswordEdit), "s3cret");
  // A repeat that differs must give exactly one error and keep the directory page.
  SetText(Item(kAdminPasswordRepeatEdit), "s3cre");
  Click(kContinue1Button);
  ASSERT_EQ(errors_, std::vector<std::string>{text::kPasswordsDiffer});
  EXPECT_EQ(window_->Model().Step, WizardStep::Directory);
  SetText(Item(kAdminPasswordRepeatEdit), "s3cret");
  Screenshot("2-directory");
  // The copy goes to target_, replacing the root_ typed earlier, which only served the password
  // check.
  CopyInto(target_);
  EXPECT_EQ(ReadFile(target_ + "\\qv_admin_light.qvc"), "MZ stand-in");
  EXPECT_EQ(ReadFile(target_ + "\\qv_admin_light\\shtml\\login.shtml"),
            ReadFile(pkg_ + "\\qv_admin_light\\shtml\\login.shtml"));

  // Web server: nothing chosen, then Apache waits for its file.
  EXPECT_EQ(Text(kToDoLabel), text::kToDoWebServer);
  EXPECT_FALSE(Enabled(kContinue1Button));
  EXPECT_FALSE(Visible(kHttpdButton));
  Click(kApacheRadioButton);
  EXPECT_TRUE(Visible(kHttpdButton));
  EXPECT_EQ(Text(kWebserverLabel1), text::kHttpdLabel);
  EXPECT_FALSE(Enabled(kContinue1Button));
  // Replacing ChooseHttpdFile keeps a file dialog from opening; an empty answer counts as
  // cancelled and must leave Continue disabled.
  window_->WebServer().ChooseHttpdFile = [] { return std::string(); };  // cancelled
  Click(kHttpdButton);
  EXPECT_FALSE(Enabled(kContinue1Button));
  window_->WebServer().ChooseHttpdFile = [this] { return conf_; };
  Click(kHttpdButton);
  EXPECT_TRUE(Enabled(kContinue1Button));
  EXPECT_EQ(Text(kHttpdFileLabel), conf_);
  Screenshot("3-webserver");

  // Configuration: the proposal, Continue waiting for one of the two buttons.
  Click(kContinue1Button);
  EXPECT_EQ(Text(kContinue1Button), text::kFinishing);
  EXPECT_FALSE(Enabled(kContinue1Button));
  EXPECT_TRUE(Visible(kApacheChangeButton) && Visible(kApacheDontChangeButton));
  const std::string memo = Text(kConfigMemo);
  // rfind(x, 0) == 0 is a starts-with test: the memo must begin with the head line and a CRLF.
  EXPECT_EQ(memo.rfind(std::string(text::kMemoHead) + "\r\n", 0), 0u) << memo;
  EXPECT_NE(memo.find("<Directory \"" + target_ + "\\\">"), std::string::npos) << memo;
  EXPECT_NE(memo.find("NewLine: AddHandler cgi-script .qvc .cgi"), std::string::npos) << memo;
  // The _htaccess file is already written when the configuration page opens, before either Apache
  // button is pressed.
  EXPECT_EQ(ReadFile(target_ + "\\qv_admin_light\\users\\_htaccess").rfind("AuthType Basic\r\n", 0), 0u);
  Screenshot("4-configuration");
  Click(kApacheChangeButton);
  EXPECT_TRUE(Enabled(kContinue1Button));
  EXPECT_FALSE(Enabled(kApacheChangeButton));
  EXPECT_NE(Text(kConfigMemo).find(std::string("\r\n") + text::kMemoChanged), std::string::npos);
  // Only after "change" does httpd.conf hold the marked Directory block for the installed path.
  EXPECT_NE(ReadFile(conf_).find("#qv_admin configuration\r\n<Directory \"" + target_ + "\\\">\r\n"), std::string::npos)
      << ReadFile(conf_);

  // Finish: the login, then Close ends the window.
  Click(kContinue1Button);
  EXPECT_EQ(Text(kToDoLabel), text::kToDoCompleted);
  EXPECT_EQ(Text(kContinue1Button), text::kClose);
  const Lines finish = window_->Model().FinishLines();
  for (size_t i = 0; i < finish.size(); ++i) EXPECT_EQ(Text(kFinishLabel1 + static_cast<int>(i)), finish[i]);
  EXPECT_EQ(Text(kFinishLabel1 + 5), text::kFinishChosenLogin);
  Screenshot("5-finish");
  Click(kContinue1Button);
  EXPECT_TRUE(Pump(5000, [this] { return window_->Closed(); }));
  // The one error is the earlier mismatch of the two passwords; no other error may have been
  // reported along the way.
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(InstallerWindowTest, OtherServerShowsItsTextAndNoApacheButtons) {
  ToDirectoryPage();
  CopyInto(target_);
  Click(kNotApacheRadioButton);
  EXPECT_FALSE(Visible(kHttpdButton));
  EXPECT_TRUE(Enabled(kContinue1Button));
  Click(kContinue1Button);
  EXPECT_EQ(window_->Model().Step, WizardStep::Configuration);
  // With a server other than Apache, neither configuration button is shown and Continue is enabled
  // at once.
  EXPECT_FALSE(Visible(kApacheChangeButton) || Visible(kApacheDontChangeButton));
  EXPECT_TRUE(Enabled(kContinue1Button));
  const std::string expected = MemoText(SplitLines(ReadFile(pkg_ + "\\installer\\webserver_config.txt")));
  EXPECT_EQ(Text(kConfigMemo).rfind(expected, 0), 0u) << Text(kConfigMemo);
  // Without Apache no _htaccess is written.
  EXPECT_FALSE(platform::FileExists(target_ + "\\qv_admin_light\\users\\_htaccess"));
  Screenshot("4-configuration-other-server");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(InstallerWindowTest, AFailingCopyIsSaidAndThePageStays) {
  ToDirectoryPage();
  // A file where the directory should be.
  WriteFile(root_ + "\\blocked", "a file");
  SetText(Item(kInstallDrive), root_ + "\\blocked\\tool");
  Click(kContinue1Button);
  ASSERT_TRUE(Pump(20000, [this] { return !window_->IsCopying(); }));
  EXPECT_EQ(window_->Model().Step, WizardStep::Directory);
  ASSERT_EQ(errors_.size(), 1u);
  // The error must begin with the directory that could not be made; a reason may follow it.
  EXPECT_EQ(errors_[0].rfind("cannot create the directory " + root_ + "\\blocked\\tool", 0), 0u) << errors_[0];
  EXPECT_TRUE(Enabled(kContinue1Button));
  EXPECT_TRUE(Enabled(kInstallDrive));
}

TEST_F(InstallerWindowTest, TheDriveAndDirectoryListsNameThePath) {
  ToDirectoryPage();
  HWND window = window_->Handle(), drives = Item(kInstallDriveCombo), list = Item(kInstallDirectoryList);
  // LB_SETCURSEL and CB_SETCURSEL send no notification of their own, so the WM_COMMAND the control
  // would send is sent to the window by hand.
  auto notify = [&](int id, int code) {
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(id)));
    Pump(50);
  };
  auto entry = [&](const wchar_t* name) {
    // A start index of -1 searches the whole list from its beginning.
    return ::SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
  };
  auto pick = [&](const wchar_t* name, int code) {
    const LRESULT index = entry(name);
    ASSERT_NE(index, LB_ERR) << Narrow(name);
    ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    notify(kInstallDirectoryList, code);
  };
  // The working directory is listed with a way up.
  EXPECT_NE(entry(L".."), LB_ERR);

  const LRESULT c = ::SendMessageW(drives, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"C:\\"));
  ASSERT_NE(c, CB_ERR);
  ::SendMessageW(drives, CB_SETCURSEL, static_cast<WPARAM>(c), 0);
  notify(kInstallDriveCombo, CBN_SELCHANGE);
  EXPECT_EQ(Text(kInstallDrive), "C:\\");
  EXPECT_EQ(entry(L".."), LB_ERR) << "a drive's root has nothing above it";

  // A single click only names the directory; the list still shows the drive's root, so ".." is
  // still absent.
  pick(L"users", LBN_SELCHANGE);  // one click names the directory
  EXPECT_EQ(Text(kInstallDrive), "C:\\users");
  EXPECT_EQ(entry(L".."), LB_ERR);
  pick(L"users", LBN_DBLCLK);  // a double click opens it
  EXPECT_EQ(Text(kInstallDrive), "C:\\users");
  pick(L"..", LBN_DBLCLK);
  EXPECT_EQ(Text(kInstallDrive), "C:\\");
  EXPECT_EQ(::SendMessageW(drives, CB_GETCURSEL, 0, 0), c);
}

TEST_F(InstallerWindowTest, AMissingLicenceIsSaidAndTheFirstPageStays) {
  ::DeleteFileW(Widen(pkg_ + "\\installer\\license.txt").c_str());
  Open();
  // The pump ends as soon as the first error arrives, or after 200 ms.
  Pump(200, [this] { return !errors_.empty(); });
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("cannot read " + pkg_ + "\\installer\\license.txt: ", 0), 0u) << errors_[0];
  EXPECT_EQ(Text(kLicenseMemo), "");
  // With no licence text the box stays disabled, so the first page cannot be left.
  EXPECT_FALSE(Enabled(kLicenceCheckbox));
  EXPECT_FALSE(Enabled(kContinue1Button));
}

}  // namespace
}  // namespace qv::installer::win32
