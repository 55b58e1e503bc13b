/*
 * Win32 page that shows the proposed configuration in a read-only fixed-width memo, with two
 * buttons that appear only for Apache. One applies the change to httpd.conf through the model, the
 * other records that the user will change it by hand; after either, the window is told through
 * context_.changed.
 */
#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/win32/Pages.h"

namespace qv::installer::win32 {

void ConfigPage::Create() {
  memo_ = Add(L"EDIT", "",
              WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                  ES_AUTOHSCROLL,
              kMargin, kPageTop, kPageWidth, kPageHeight - 44, kConfigMemo, context_.fonts->fixed, WS_EX_CLIENTEDGE);
  // The buttons sit 34 pixels above the page's bottom, right-aligned: the 180-wide one ends at the
  // right margin (x 488), and the 140-wide one sits 8 pixels to its left (x 340).
  const int y = kPageTop + kPageHeight - 34;
  manual_ = Add(L"BUTTON", text::kManualButton, WS_TABSTOP | BS_PUSHBUTTON, kClientWidth - kMargin - 180, y, 180, 30,
                kApacheDontChangeButton);
  apply_ = Add(L"BUTTON", text::kApplyButton, WS_TABSTOP | BS_PUSHBUTTON, kClientWidth - kMargin - 180 - 8 - 140, y,
               140, 30, kApacheChangeButton);
}

void ConfigPage::Show() {
  SetText(memo_, MemoText(Model().ConfigMemo));
  // Only Apache has a file to change; another server's page is text alone.
  ::ShowWindow(apply_, Model().ApacheSelected ? SW_SHOW : SW_HIDE);
  ::ShowWindow(manual_, Model().ApacheSelected ? SW_SHOW : SW_HIDE);
  ::EnableWindow(apply_, !Model().Applied);
}

bool ConfigPage::Command(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == kApacheChangeButton) {
    std::string error;
    // On failure the page stays as it is and the window reports the model's message.
    if (!Model().ApplyHttpdConf(error)) {
      context_.failed(error);
      return true;
    }
    Show();
    context_.changed();
    return true;
  }
  if (id == kApacheDontChangeButton) {
    Model().ChangeManually();
    context_.changed();
    return true;
  }
  return false;
}

}  // namespace qv::installer::win32
