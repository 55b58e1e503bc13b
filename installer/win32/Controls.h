// What the installation window and its pages share: the controls' ids (by
// which tests and screenshots find them, named as the Qt window's object
// names), the fonts, the page area, and small helpers over the plain Win32
// controls. Texts cross into the controls as Latin-1, the form every text of
// the package and the model has.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/HttpdConf.h"

namespace qv::installer {
class InstallerWizard;
}

namespace qv::installer::win32 {

enum ControlId : int {
  kHeaderLabel = 100,
  kToDoLabel,
  kRule,
  kCopyProgress,
  kCopyingLabel,
  kContinue1Button,
  kLicenseMemo = 200,
  kLicenceCheckbox,
  kInstallDriveCombo = 300,
  kInstallDirectoryList,
  kInstallDrive,
  kAdminPasswordLabel,
  kAdminPasswordEdit,
  kAdminPasswordRepeatLabel,
  kAdminPasswordRepeatEdit,
  kAdminPasswordNote,
  kWebServerGroup = 400,
  kApacheRadioButton,
  kNotApacheRadioButton,
  kWebserverLabel1,
  kHttpdButton,
  kHttpdFileLabel,
  kConfigMemo = 500,
  kApacheChangeButton,
  kApacheDontChangeButton,
  kFinishLabel1 = 600,  // kFinishLabel1 + i for the i-th line
};

// The window's client area, and where the pages go within it.
inline constexpr int kClientWidth = 680;
inline constexpr int kClientHeight = 520;
inline constexpr int kMargin = 12;
inline constexpr int kPageTop = 54;
inline constexpr int kPageHeight = 400;
inline constexpr int kPageWidth = kClientWidth - 2 * kMargin;

struct Fonts {
  HFONT normal = nullptr;
  HFONT bold = nullptr;
  HFONT big = nullptr;
  HFONT fixed = nullptr;
};

// What a page needs from the window: where to put its controls, the model,
// and how to tell the window that the model changed or an operation failed.
struct PageContext {
  HWND window = nullptr;
  HINSTANCE instance = nullptr;
  const Fonts* fonts = nullptr;
  InstallerWizard* model = nullptr;
  std::function<void()> changed;
  std::function<void(const std::string&)> failed;
};

std::wstring Widen(const std::string& latin1);
std::string Narrow(const std::wstring& text);
// The text of a control, as Latin-1 (characters beyond it become "?").
std::string TextOf(HWND control);
void SetText(HWND control, const std::string& latin1);
// Lines for a multi-line edit control, which breaks lines at CR LF only.
std::string MemoText(const Lines& lines);

// One page: a group of controls shown or hidden together in the page area.
class Page {
 public:
  explicit Page(PageContext& context) : context_(context) {}
  virtual ~Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Creates the controls, hidden.
  virtual void Create() = 0;
  // Brings the controls up to the model's fields.
  virtual void Show() {}
  // A WM_COMMAND from one of the page's controls; true when handled.
  virtual bool Command(int id, int code) = 0;
  void SetVisible(bool visible);

 protected:
  HWND Add(const wchar_t* kind, const std::string& text, DWORD style, int x, int y, int w, int h, int id,
           HFONT font = nullptr, DWORD exStyle = 0);
  InstallerWizard& Model() { return *context_.model; }
  PageContext& context_;
  std::vector<HWND> controls_;
};

}  // namespace qv::installer::win32
