/*
 * Win32 page for the installation directory and administrator password: a drive chooser, a list of
 * sub-directories to browse, a path field and two password fields. ListDirectory fills the list
 * for one directory, remembers it in listed_ and moves the path field and drive chooser along.
 * Command turns selections into paths relative to listed_. Commit checks the passwords and writes
 * the trimmed, absolute path and the password into the model, and SetBusy locks the inputs while
 * the copy runs.
 */
#include <algorithm>

#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/win32/Pages.h"
#include "platform/Files.h"

namespace qv::installer::win32 {

namespace {

constexpr const char* kParentEntry = "..";

// The visible sub-directories of `dir`, sorted without regard to case.
std::vector<std::string> SubDirectories(const std::string& dir) {
  std::vector<std::string> names;
  platform::SearchRec rec;
  if (platform::FindFirst(JoinPath(dir, "*"), platform::faDirectory, rec)) {
    do {
      if ((rec.Attr & platform::faDirectory) && !(rec.Attr & platform::faHidden) && rec.Name != "." && rec.Name != "..")
        names.push_back(rec.Name);
    } while (platform::FindNext(rec));
    platform::FindClose(rec);
  }
  // Compared as wide strings with lstrcmpiW, so "apps" comes before "Bin" regardless of case.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return ::lstrcmpiW(Widen(a).c_str(), Widen(b).c_str()) < 0;
  });
  return names;
}

// "C:\a\b" is below "C:\a"; a drive's root has nothing above it.
std::string ParentOf(const std::string& dir) {
  // The search starts one before the last character, so a trailing separator is skipped: "C:\a\b"
  // finds index 4 and gives "C:\a", "C:\a\" finds index 2 and gives "C:\", and "C:\" finds none
  // and gives "", which the caller ignores.
  size_t sep = dir.find_last_of('\\', dir.size() > 1 ? dir.size() - 2 : 0);
  if (sep == std::string::npos) return std::string();
  // A separator right after the drive letter is kept: "C:\a" gives "C:\" rather than "C:".
  if (sep == 2 && dir[1] == ':') return dir.substr(0, 3);
  return dir.substr(0, sep);
}

// Two or three characters with a colon second, as in "C:" or "C:\".
bool IsRoot(const std::string& dir) { return dir.size() <= 3 && dir.size() >= 2 && dir[1] == ':'; }

}  // namespace

void DirectoryPage::Create() {
  drives_ = Add(L"COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kMargin, kPageTop, 160, 240,
                kInstallDriveCombo);
  list_ = Add(L"LISTBOX", "", WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, kMargin,
              kPageTop + 32, kPageWidth, 216, kInstallDirectoryList, nullptr, WS_EX_CLIENTEDGE);
  path_ = Add(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kMargin, kPageTop + 256, kPageWidth, 24,
              kInstallDrive, nullptr, WS_EX_CLIENTEDGE);
  const int labelWidth = 200, y = kPageTop + 296;
  Add(L"STATIC", text::kPasswordLabel, SS_LEFT, kMargin, y + 3, labelWidth, 22, kAdminPasswordLabel);
  password_ = Add(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, kMargin + labelWidth, y,
                  kPageWidth - labelWidth, 24, kAdminPasswordEdit, nullptr, WS_EX_CLIENTEDGE);
  Add(L"STATIC", text::kPasswordRepeatLabel, SS_LEFT, kMargin, y + 33, labelWidth, 22, kAdminPasswordRepeatLabel);
  repeat_ = Add(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, kMargin + labelWidth, y + 30,
                kPageWidth - labelWidth, 24, kAdminPasswordRepeatEdit, nullptr, WS_EX_CLIENTEDGE);
  Add(L"STATIC", text::kPasswordNote, SS_LEFT, kMargin, y + 66, kPageWidth, 22, kAdminPasswordNote);

  for (const auto& drive : platform::DriveMap())
    ::SendMessageW(drives_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(drive.root).c_str()));
}

void DirectoryPage::ListDirectory(const std::string& dir) {
  listed_ = dir;
  ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list_, LB_RESETCONTENT, 0, 0);
  // Roots get no ".." entry, since ParentOf has nothing above them.
  if (!IsRoot(dir)) ::SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(kParentEntry).c_str()));
  for (const auto& name : SubDirectories(dir))
    ::SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(name).c_str()));
  ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list_, nullptr, TRUE);
  SetText(path_, dir);
  // The drive chooser follows the directory.
  if (dir.size() >= 2 && dir[1] == ':') {
    const std::wstring root = Widen(dir.substr(0, 2) + "\\");
    // The root "X:\" is looked up exactly; a drive not in the chooser clears its selection (index
    // -1).
    LRESULT index = ::SendMessageW(drives_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(root.c_str()));
    ::SendMessageW(drives_, CB_SETCURSEL, index == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(index), 0);
  }
}

void DirectoryPage::Show() {
  // The list starts at the working directory, which the model put in the
  // path field when the step began.
  ListDirectory(Model().InstallDir());
}

bool DirectoryPage::Command(int id, int code) {
  if (id == kInstallDriveCombo && code == CBN_SELCHANGE) {
    LRESULT index = ::SendMessageW(drives_, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return true;
    std::wstring root(static_cast<size_t>(::SendMessageW(drives_, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
    root.resize(static_cast<size_t>(::SendMessageW(drives_, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(root.data()))));
    ListDirectory(Narrow(root));
    return true;
  }
  if (id == kInstallDirectoryList && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
    LRESULT index = ::SendMessageW(list_, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR) return true;
    std::wstring name(static_cast<size_t>(::SendMessageW(list_, LB_GETTEXTLEN, index, 0)) + 1, L'\0');
    name.resize(static_cast<size_t>(::SendMessageW(list_, LB_GETTEXT, index, reinterpret_cast<LPARAM>(name.data()))));
    // ".." resolves to the parent of listed_, and any other name is joined to listed_; an empty
    // parent, from a root, stops here.
    const std::string chosen = Narrow(name) == kParentEntry ? ParentOf(listed_) : JoinPath(listed_, Narrow(name));
    if (chosen.empty()) return true;
    // One click names the directory; a double click opens it.
    if (code == LBN_DBLCLK) ListDirectory(chosen);
    else SetText(path_, chosen);
    return true;
  }
  return false;
}

bool DirectoryPage::Commit(std::string& error) {
  // The two fields are compared untrimmed, and the password is stored as typed.
  if (TextOf(password_) != TextOf(repeat_)) {
    error = text::kPasswordsDiffer;
    return false;
  }
  std::string path = TextOf(path_);
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  path.erase(0, path.find_first_not_of(" \t"));
  // A relative path is taken from the process's current directory: "inst" becomes CurrentDir
  // joined with "inst".
  if (!path.empty() && !platform::IsAbsolutePath(path)) path = JoinPath(platform::CurrentDir(), path);
  Model().InstallDrive = path;
  Model().AdminPassword = TextOf(password_);
  return true;
}

void DirectoryPage::SetBusy(bool busy) {
  // The password labels and note are left alone; only the five input controls follow busy.
  for (HWND control : {drives_, list_, path_, password_, repeat_}) ::EnableWindow(control, !busy);
}

}  // namespace qv::installer::win32
