// The administration program's one form, its components and the application
// request state that every page shares.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "admin/DataPage.h"
#include "admin/Messages.h"
#include "engine/Classes.h"

namespace qv {

struct TPagePieces;

class XMLFile;
class THttpMemoFilter;
class THttpCookie;
class THttpSelect;
class TGeneralHttpEngine;

// Process-wide; rebuilt by InitRequest for every request.
struct TAppState {
  TAppState();
  ~TAppState();
  std::unique_ptr<XMLFile> ConfDoc;    // qv_admin_light\conf.xml
  std::unique_ptr<XMLFile> GroupsDoc;  // qv_admin_light\groups.xml, once Groups() has read it
  std::unique_ptr<XMLFile> UserDoc;    // the current account (the built-in administrator)
  std::string CookieValue;             // cookie "qv_admin": user "$" session id
  std::string SessionUser;             // CookieValue before its first "$"
  std::string ShortcutCommand;
  std::string ShortcutDir;
  std::string ShortcutFile;
  std::string ActDir;                  // the directory as the user sees it
  int ErrorCode = msgNone;             // the PageMessage to show
  long long RetryAfterSeconds = 0;     // the wait that msgTooManyLogins names
  std::string ShortcutOptions;         // one <option> per shortcut of the account
  std::string CommandText;             // entry "command"
  std::string GroupName;               // entry "groupname"

  // groups.xml, read on the request's first use: the login page and the
  // pages that check no group right never read it. A read error raises there.
  const XMLFile& Groups();
};
extern TAppState App;

class TForm1 : public TForm {
 public:
  TForm1();
  ~TForm1() override;
  std::string ClassName() const override { return "TForm1"; }

  // Owned by the form; they go in the reverse order of their creation.
  std::unique_ptr<TGeneralHttpEngine> HttpEngine;
  std::unique_ptr<THttpMemoFilter> MemoFilter;
  std::unique_ptr<THttpCookie> Cookie;
  std::unique_ptr<THttpSelect> groupSelect;

  void HttpEngineExecRequest(TObject* sender);
  void MemoFilterHttpEntry(const std::string& entryName, bool& handled);
};
extern TForm1* Form1;

// ---- shared by the pages --------------------------------------------------------------
void InitRequest();
// True when the request variable name, or name + ".x" (an image button), is non-empty.
bool ButtonPressed(const std::string& name);
// Removes the menu cells the current account may not use.
void ApplyMenuRights(TStringList& lines);
// Loads a template file into MemoFilter and renders it whole.
void SendTemplatePage(const std::string& path);
// Loads a template file into lines; a missing file raises.
void LoadTemplate(const std::string& path, TStringList& lines);
// A data-table page's template: loaded, its menu cut to the account's rights,
// and cut into head, rows x cells cell templates and tail.
void LoadPageTemplate(const std::string& path, int rows, int cells, TPagePieces& pieces);
// SendLines through MemoFilter's RenderToText.
void SendPageLines(TStringList& out);
// A data page (AssemblePage) sent through SendPageLines.
void SendDataPage(const TPagePieces& pieces, const std::function<void(TStringList& out)>& addRows);
// The same page rendered whole into a TPageText, then sent in the same
// portions: for pages as long as a directory.
void SendRenderedDataPage(const TPagePieces& pieces, const TPageRowWriter& addRows);
// Sends the browser to the program's start page: the answer to a page the
// account has no right to open.
void RedirectToStart();
// Rebuilds App.ShortcutOptions from App.UserDoc.
void BuildShortcutOptions();
// Text from outside (names, echoed request values) as HTML text: '"', '&',
// '<', '>', '\'', control characters, codes 160 and up, and the template
// filter's entry delimiters "%" and "#" become character references, so that a
// name is shown as it is and never read as markup nor expanded as a template
// entry.
std::string HtmlText(const std::string& text);

// A decoded "shortcut" value cut into its command (before the first ":"; none
// without a ":"), and its argument (after the first ":", else the whole text)
// cut into the directory and the file name after its last "\" or ":".
struct TShortcutParts {
  std::string Command, Dir, File;
};
TShortcutParts SplitShortcut(const std::string& decoded);

// ---- pages ------------------------------------------------------------------------------
bool CheckSession(const std::string& cookieValue);
void Login();
void Logout();
void FileManagerPage();
void ProcessManagerPage();
void ServerManagerPage();
void ShortcutsPage();
void PasswordChangePage();
void UserManagerPage();
void GroupManagerPage();

}  // namespace qv
