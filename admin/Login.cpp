// Login, logout and sessions. The browser holds the cookie "qv_admin" (user
// name, "$", session id); the server holds one session file per user name with
// the same id and the time of the last accepted request.
#include <cstdint>
#include <string>

#include "admin/DataFiles.h"
#include "admin/Form.h"
#include "engine/HSessVar.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "platform/Platform.h"
#include "xml/xmlTools.h"

namespace qv {

namespace {

// conf.logintime in seconds; false when it is not a decimal integer.
bool LoginTimeSeconds(long long& seconds) {
  const std::string text = App.ConfDoc->GetValue("conf.logintime");
  long long a = StrToInt64Def(text, 0), b = StrToInt64Def(text, 1);
  if (a != b) return false;  // neither default survives a valid number
  seconds = a;
  return true;
}

void SetOrAdd(XMLFile& doc, const std::string& path, const std::string& value) {
  if (doc.Exists(path))
    doc.SetValue(path, value);
  else
    doc.AddValue(path, value);
}

}  // namespace

bool CheckSession(const std::string& cookieValue) {
  size_t dollar = cookieValue.find('$');
  const std::string user = dollar == std::string::npos ? std::string() : cookieValue.substr(0, dollar);
  // A user name that could leave the sessions directory names no file at all.
  const std::string path = SessionFilePath(user);
  if (path.empty()) return false;

  XMLFile session;
  session.Load(path);
  const bool matches = cookieValue == user + "$" + session.GetValue("session.id");

  TDateTime last = 0;
  long long lifetime = 0;
  if (!TryStrToDateTime(session.GetValue("session.date"), last) || !LoginTimeSeconds(lifetime)) return false;

  // Both ends in whole seconds, as the file keeps the time: a session is
  // valid for logintime seconds after its last accepted request, that second
  // included.
  const int64_t elapsed = platform::UnixNowMs() / 1000 - platform::ToUnixTime(last);
  const bool valid = matches && elapsed <= lifetime;
  if (valid) {
    session.SetValue("session.date", DateTimeToStr(platform::Now()));
    session.Save(path);
  }
  return valid;
}

void Login() {
  App.SessionUser = "admin";
  App.UserDoc = std::make_unique<XMLFile>();
  BuildAdminAccount(*App.UserDoc, *App.ConfDoc);

  // The account is the built-in one: only the password counts.
  const std::string digest = PasswordDigest(HttpGetVariable("password", ""));
  if (!DigestsEqual(digest, App.UserDoc->GetValue("user.password"))) {
    if (!HttpGetVariable("username", "").empty()) App.ErrorCode = msgLoginFailed;
    SendTemplatePage(kLoginTemplate);
    return;
  }

  const std::string id = NewSessionId();
  long long seconds = 0;
  if (!LoginTimeSeconds(seconds))
    throw Exception("'" + App.ConfDoc->GetValue("conf.logintime") + "' is not a valid integer value");
  const TDateTime now = platform::Now();
  Form1->Cookie->SetCookieValue(App.SessionUser + "$" + id, now + seconds / 86400.0);

  const std::string path = SessionFilePath(App.SessionUser);
  XMLFile session;
  session.Load(path);
  if (!session.HasDocument()) session.New();
  SetOrAdd(session, "session.id", id);
  SetOrAdd(session, "session.date", DateTimeToStr(now));
  session.Save(path);

  BuildShortcutOptions();
  FileManagerPage();
}

void Logout() {
  Form1->Cookie->DeleteCookie();

  // The session ends on the server as well: the file gets an id that no
  // cookie carries, so a copy of the old cookie is worth nothing from now on.
  const std::string path = SessionFilePath(App.SessionUser);
  if (!path.empty()) {
    XMLFile session;
    session.Load(path);
    if (session.Exists("session.id")) {
      session.SetValue("session.id", NewSessionId());
      session.Save(path);
    }
  }

  Login();
}

}  // namespace qv
