/*
 * Runs the wizard page where the user picks Apache or another web server and, for Apache, the
 * httpd configuration file through an open-file dialog. Create builds the controls once. Show
 * copies the model's choice into the radio buttons and calls Update, which shows the file label,
 * button and chosen path only while Apache is selected. Command turns clicks into model changes,
 * then calls Show and context_.changed.
 */
#include <windows.h>
#include <commdlg.h>

#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/win32/Pages.h"

namespace qv::installer::win32 {

WebServerPage::WebServerPage(PageContext& context) : Page(context) {
  // Returns "" when the dialog is cancelled or fails, so callers treat an empty string as no
  // choice.
  ChooseHttpdFile = [this]() -> std::string {
    // Starts empty because the dialog uses the buffer's content as its initial file name.
    wchar_t file[MAX_PATH * 4] = L"";
    const std::wstring title = Widen(text::kHttpdButton);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = context_.window;
    dialog.lpstrFile = file;
    dialog.nMaxFile = static_cast<DWORD>(std::size(file));
    dialog.lpstrTitle = title.c_str();
    // OFN_NOCHANGEDIR keeps the process's working directory, which relative paths depend on.
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (!::GetOpenFileNameW(&dialog)) return std::string();
    return Narrow(file);
  };
}

void WebServerPage::Create() {
  Add(L"BUTTON", text::kWebServerGroup, BS_GROUPBOX, kMargin, kPageTop, kPageWidth, 84, kWebServerGroup);
  // These are plain radio buttons, not automatic ones, so a click does not check them; Show sets
  // both checks from the model.
  apache_ = Add(L"BUTTON", text::kApacheRadio, WS_TABSTOP | WS_GROUP | BS_RADIOBUTTON, kMargin + 16, kPageTop + 24,
                kPageWidth - 32, 22, kApacheRadioButton);
  other_ = Add(L"BUTTON", text::kOtherRadio, BS_RADIOBUTTON, kMargin + 16, kPageTop + 50, kPageWidth - 32, 22,
               kNotApacheRadioButton);
  label_ = Add(L"STATIC", text::kHttpdLabel, SS_LEFT, kMargin, kPageTop + 100, kPageWidth, 22, kWebserverLabel1);
  button_ = Add(L"BUTTON", text::kHttpdButton, WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, kMargin, kPageTop + 126, 170,
                30, kHttpdButton);
  chosen_ = Add(L"STATIC", "", SS_LEFT | SS_PATHELLIPSIS, kMargin + 182, kPageTop + 132, kPageWidth - 182, 22,
                kHttpdFileLabel);
}

void WebServerPage::Update() {
  const int show = Model().ApacheSelected ? SW_SHOW : SW_HIDE;
  for (HWND control : {label_, button_, chosen_}) ::ShowWindow(control, show);
  SetText(chosen_, Model().HttpdPath);
}

void WebServerPage::Show() {
  ::SendMessageW(apache_, BM_SETCHECK, Model().ApacheSelected ? BST_CHECKED : BST_UNCHECKED, 0);
  ::SendMessageW(other_, BM_SETCHECK, Model().OtherServerSelected ? BST_CHECKED : BST_UNCHECKED, 0);
  Update();
}

bool WebServerPage::Command(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case kApacheRadioButton:
      Model().ChooseApache();
      break;
    case kNotApacheRadioButton:
      Model().ChooseOtherServer();
      break;
    case kHttpdButton: {
      const std::string file = ChooseHttpdFile();
      // Returns without Show or changed, so neither the page nor the wizard hears of a cancelled
      // choice.
      if (file.empty()) return true;  // cancelled: nothing changes
      std::string error;
      if (!Model().LoadHttpdConf(file, error)) {
        // A failed load is reported and the model's earlier path stays on screen.
        context_.failed(error);
        return true;
      }
      break;
    }
    default:
      return false;
  }
  Show();
  context_.changed();
  return true;
}

}  // namespace qv::installer::win32
