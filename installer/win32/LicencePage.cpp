/*
 * Win32 first page: the licence text in a read-only fixed-width memo, and a bold checkbox that
 * records acceptance in the model.
 */
#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/win32/Pages.h"

namespace qv::installer::win32 {

void LicencePage::Create() {
  memo_ = Add(L"EDIT", "", WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
              kMargin, kPageTop, kPageWidth, kPageHeight - 40, kLicenseMemo, context_.fonts->fixed, WS_EX_CLIENTEDGE);
  agree_ = Add(L"BUTTON", text::kLicenceCheckbox, WS_TABSTOP | BS_AUTOCHECKBOX, kMargin, kPageTop + kPageHeight - 30,
               kPageWidth, 24, kLicenceCheckbox, context_.fonts->bold);
}

void LicencePage::Show() {
  // The licence is text with LF line ends; the control breaks at CR LF only.
  SetText(memo_, MemoText(SplitLines(Model().LicenseText)));
  ::EnableWindow(agree_, Model().LicenseLoaded);
  ::SendMessageW(agree_, BM_SETCHECK, Model().LicenceAccepted ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool LicencePage::Command(int id, int code) {
  if (id != kLicenceCheckbox || code != BN_CLICKED) return false;
  // BS_AUTOCHECKBOX has already toggled the box when BN_CLICKED arrives, so its new state is what
  // the model receives.
  Model().SetLicenceAccepted(::SendMessageW(agree_, BM_GETCHECK, 0, 0) == BST_CHECKED);
  context_.changed();
  return true;
}

}  // namespace qv::installer::win32
