// The form of the administration program: its components with their settings,
// the request state every page shares, the dispatch of a request to its page
// and the entries the application adds to the page templates.
#include "admin/Form.h"

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Rights.h"
#include "engine/GenEng.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "xml/xmlTools.h"

namespace qv {

TAppState::TAppState() = default;
TAppState::~TAppState() = default;

TAppState App;
TForm1* Form1 = nullptr;

namespace {

void WriteText(const std::string& text) {
  if (!text.empty()) HttpWrite(text);
}

std::string SecondsText(long long seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

// ---- the form ---------------------------------------------------------------------------------

TForm1::TForm1() {
  Name = "Form1";
  Form1 = this;

  HttpEngine = std::make_unique<TGeneralHttpEngine>(this);
  HttpEngine->Name = "HttpEngine";
  HttpEngine->AllowedMethods().SetGet(true);
  HttpEngine->AllowedMethods().SetPut(true);
  HttpEngine->AllowedMethods().SetPost(true);
  HttpEngine->SetAutoContentType("text/html");
  HttpEngine->SetAutoReadLimit(0);
  HttpEngine->SetCGIMode(NormalMode);
  HttpEngine->SetDebugMode(NoDebug);
  HttpEngine->SetNoCache(true);
  HttpEngine->SetTempDir("Temp");
  HttpEngine->CGISession().SetSessionName("Default");
  HttpEngine->CGISession().SetSessionType(sPrivateCookie);
  HttpEngine->CGISession().SetFileBased(true);
  HttpEngine->CGISession().SetVisibility(AllApplications);
  // The key lives in the engine's setting, whose default is the shipped key.
  HttpEngine->CGISession().SetEncryptionKey(DefaultSessionKey());
  HttpEngine->SetSessionName("Default");
  HttpEngine->SetBufferedOutput(true);
  HttpEngine->SetCGIAutoTerminate(true);
  HttpEngine->SetOnExecRequest([this](TObject* sender) { HttpEngineExecRequest(sender); });

  MemoFilter = std::make_unique<THttpMemoFilter>(this);
  MemoFilter->Name = "MemoFilter";
  MemoFilter->OnHttpEntry = [this](const std::string& name, bool& handled) { MemoFilterHttpEntry(name, handled); };

  Cookie = std::make_unique<THttpCookie>(this);
  Cookie->SetName("Cookie");
  Cookie->CookieName = "qv_admin";
  Cookie->Secure = false;
  Cookie->Encrypted = false;
  Cookie->EncryptionKey = DefaultSessionKey();
  // The session cookie is no script's business, and no other site's page may
  // send it: a link on a foreign page that deletes a file finds no session.
  Cookie->HttpOnly = true;
  Cookie->SameSite = "Strict";

  groupSelect = std::make_unique<THttpSelect>(this);
  groupSelect->SetName("groupSelect");
  groupSelect->AutoRemember = false;
  groupSelect->MultipleChoice = false;
  groupSelect->VariableName = "groupSelect";
  groupSelect->NumberShown = 0;
  groupSelect->Width = 0;
  groupSelect->Height = 0;
  groupSelect->Sorted = false;
  groupSelect->Units = uPixel;

  // Loading is complete: the engine takes over OnCreate and serves the
  // request when the form is created.
  HttpEngine->Loaded();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::HttpEngineExecRequest(TObject* /*sender*/) {
  InitRequest();

  if (App.ConfDoc->GetValue("conf.enabled") != "true") {
    SendTemplatePage(kDisabledTemplate);
    return;
  }

  if (!CheckSession(App.CookieValue)) {
    Login();
    return;
  }

  const std::string shortcut = HttpGetVariable("shortcut", "");
  if (!shortcut.empty()) {
    // The option values were URL-encoded when the list was built; the form
    // encoding wrapped them once more and the engine removed that layer.
    TShortcutParts parts = SplitShortcut(UrlDecode(shortcut));
    App.ShortcutCommand = parts.Command;
    App.ShortcutDir = parts.Dir;
    App.ShortcutFile = parts.File;
    const std::string& c = App.ShortcutCommand;
    if (c == "changedir" || c == "downloadfile" || c == "deletefile" || c == "copyfile" || c == "movefile")
      FileManagerPage();
    else if (c == "killprocess" || c == "startprocess")
      ProcessManagerPage();
    // Any other command has no page: the answer is empty.
    return;
  }

  const std::string type = HttpGetVariable("type", "");
  if (type == "file")
    FileManagerPage();
  else if (type == "process")
    ProcessManagerPage();
  else if (type == "passchange")
    PasswordChangePage();
  else if (type == "shortcut")
    ShortcutsPage();
  else if (type == "server")
    ServerManagerPage();
  else if (type == "user")
    UserManagerPage();
  else if (type == "group")
    GroupManagerPage();
  else if (type == "logout")
    Logout();
  else
    Login();
}

void TForm1::MemoFilterHttpEntry(const std::string& entryName, bool& handled) {
  handled = true;
  if (entryName == "dir")
    WriteText(HtmlText(App.ActDir));
  else if (entryName == "actdir")
    WriteText(UrlEncode(App.ActDir));
  else if (entryName == "shortcutoptions")
    WriteText(App.ShortcutOptions);
  else if (entryName == "command")
    WriteText(HtmlText(App.CommandText));
  else if (entryName == "groupname")
    WriteText(HtmlText(App.GroupName));
  else if (entryName == "errorcode")
    WriteText(ErrorMessage(App.ErrorCode) +
              (App.ErrorCode == msgTooManyLogins ? SecondsText(App.RetryAfterSeconds) : std::string()));
  else
    WriteText("%" + entryName + "%");
}

// ---- shared by the pages --------------------------------------------------------------------

void InitRequest() {
  App.CookieValue = Form1->Cookie->GetCookieValue("");
  size_t dollar = App.CookieValue.find('$');
  App.SessionUser = dollar == std::string::npos ? std::string() : App.CookieValue.substr(0, dollar);

  // The previous request's documents go before the new ones are made.
  App.ConfDoc.reset();
  App.GroupsDoc.reset();
  App.UserDoc.reset();
  App.ConfDoc = std::make_unique<XMLFile>();
  App.UserDoc = std::make_unique<XMLFile>();
  App.ConfDoc->Load(kConfFile);
  BuildAdminAccount(*App.UserDoc, *App.ConfDoc);

  App.ErrorCode = msgNone;
  App.RetryAfterSeconds = 0;
  BuildShortcutOptions();
  App.ShortcutCommand.clear();
  App.ShortcutDir.clear();
  App.ShortcutFile.clear();
}

const XMLFile& TAppState::Groups() {
  if (!GroupsDoc) {
    auto doc = std::make_unique<XMLFile>();
    doc->Load(kGroupsFile);
    GroupsDoc = std::move(doc);
  }
  return *GroupsDoc;
}

bool ButtonPressed(const std::string& name) {
  return !HttpGetVariable(name, "").empty() || !HttpGetVariable(name + ".x", "").empty();
}

void ApplyMenuRights(TStringList& lines) {
  const XMLFile& user = *App.UserDoc;
  const XMLFile& groups = App.Groups();
  ApplyMenuCells(lines, ManagerAllowed(user, groups, "processmanager"), ManagerAllowed(user, groups, "servermanager"),
                 user.GetValue("user.group") == kAdminGroup);
}

void LoadPageTemplate(const std::string& path, int rows, int cells, TPagePieces& pieces) {
  TStringList lines;
  LoadTemplate(path, lines);
  ApplyMenuRights(lines);
  SplitTemplate(lines, rows, cells, pieces);
}

void LoadTemplate(const std::string& path, TStringList& lines) {
  TFileStream file(path, TFileStream::OpenRead);
  std::string text;
  if (!file.ReadToEnd(text)) throw Exception("Read error on " + path);
  lines.SetText(text);
}

void SendTemplatePage(const std::string& path) {
  LoadTemplate(path, Form1->MemoFilter->Text);
  Form1->MemoFilter->Render();
}

namespace {

// How a page line is rendered: through MemoFilter's RenderToText. A line in
// which no "%" or "#" starts an entry comes out of the filter as it went in,
// and is taken as it is: the rows of a long listing carry "%" only in their
// URL-encoded names ("report%2D1.dat"), which the filter writes back unchanged.
TLineRenderer PageLineRenderer() {
  THttpMemoFilter& filter = *Form1->MemoFilter;
  return [&filter](std::string& line) {
    line += "\r\n";  // the line end the filter's text gives each line
    if (!HasEntry(line, filter.MaxEntryLength)) return;
    line.resize(line.size() - 2);
    // One item, whatever the line holds: a name with a line break in it stays
    // in its line.
    filter.Text.Clear();
    filter.Text.Add(std::move(line));
    line = filter.RenderToText();
  };
}

unsigned PagePauseMs() { return App.ConfDoc ? ListingPauseMs(*App.ConfDoc) : kDefaultListingPauseMs; }

}  // namespace

void SendPageLines(TStringList& out) { SendLines(out, PageLineRenderer(), PagePauseMs()); }

void SendRenderedDataPage(const TPagePieces& pieces, const TPageRowWriter& addRows) {
  const TLineRenderer render = PageLineRenderer();
  TPageText page(render, PagePauseMs());
  AssemblePage(pieces, addRows, page);
  page.Send();
}

void SendDataPage(const TPagePieces& pieces, const std::function<void(TStringList& out)>& addRows) {
  TStringList out;
  AssemblePage(pieces, addRows, out);
  SendPageLines(out);
}

void RedirectToStart() { HttpRedirect("qv_admin_light.qvc", false); }

void BuildShortcutOptions() {
  const XMLFile& user = *App.UserDoc;
  std::string options;
  const int n = user.Count("user.shortcuts.cut");
  for (int i = 0; i < n; ++i) {
    options += "<option value=\"";
    options += UrlEncode(user.GetValueAt("user.shortcuts.cut[].command", i));
    options += "\">";
    options += HtmlText(user.GetValueAt("user.shortcuts.cut[].name", i));
    options += "</option>\r\n";
  }
  App.ShortcutOptions = options;
}

std::string HtmlText(const std::string& text) {
  return CharacterReferences(text, [](unsigned char c) {
    return c == '"' || c == '&' || c == '<' || c == '>' || c == '\'' || c == '%' || c == '#' || c < 32 || c == 127 ||
           c >= 160;
  });
}

TShortcutParts SplitShortcut(const std::string& decoded) {
  TShortcutParts parts;
  std::string argument = decoded;
  size_t colon = decoded.find(':');
  if (colon != std::string::npos) {
    parts.Command = decoded.substr(0, colon);
    argument = decoded.substr(colon + 1);
  }
  size_t cut = argument.find_last_of("\\:");
  parts.File = cut == std::string::npos ? argument : argument.substr(cut + 1);
  parts.Dir = argument.substr(0, argument.size() - parts.File.size());
  return parts;
}

}  // namespace qv
