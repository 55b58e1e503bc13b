// Login, logout and sessions. The browser holds the cookie "qv_admin" (user
// name, "$", session id); the server holds one session file per user name with
// the same id and the time of the last accepted request.
#include <cstdint>
#include <string>

#include "admin/DataFiles.h"
#include "admin/Form.h"
#include "admin/LoginThrottle.h"
#include "engine/HSessVar.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "platform/Files.h"
#include "platform/Locks.h"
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

// Requests run side by side, each reading a session file, checking it and
// writing it back: without a lock, a logout or a new login that lands between
// another request's read and its write is undone by that write, and the old
// cookie is valid again.
// Each user name has its own lock, so that sessions of different names never
// wait for each other.
class TSessionLock {
 public:
  explicit TSessionLock(const std::string& user) : lock_(SessionLockPath(user), kSessionsLockTimeoutMs) {
    if (!lock_.Locked()) throw Exception("The session file stays locked");
  }

 private:
  platform::FileLock lock_;
};

void SetOrAdd(XMLFile& doc, const std::string& path, const std::string& value) {
  if (doc.Exists(path))
    doc.SetValue(path, value);
  else
    doc.AddValue(path, value);
}

}  // namespace

bool CheckSession(const std::string& cookieValue) {
  size_t dollar = cookieValue.find('$');
  // Without a "$" the cookie cannot equal user "$" id: no file to read, and
  // no lock to wait for on a plain visit.
  if (dollar == std::string::npos) return false;
  const std::string user = cookieValue.substr(0, dollar);
  // A user name that could leave the sessions directory names no file at all.
  const std::string path = SessionFilePath(user);
  if (path.empty()) return false;

  // No file, no session: a cookie under an invented name costs no lock file.
  if (!platform::PlainFileExists(path)) return false;
  TSessionLock lock(user);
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
  // App.UserDoc is the built-in account already: InitRequest built it.

  // A request that carries neither a user name nor a password is a visit of
  // the login page, not a guess: only attempts are counted and held back.
  const std::string password = HttpGetVariable("password", "");
  const bool attempt = !password.empty() || !HttpGetVariable("username", "").empty();
  const std::string address = GlobalEngine ? GlobalEngine->RemoteAddr() : std::string();
  if (attempt) {
    const int64_t wait = BeginLoginAttempt(App.SessionUser, address);
    if (wait > 0) {
      App.ErrorCode = msgTooManyLogins;
      App.RetryAfterSeconds = wait;
      SendTemplatePage(kLoginTemplate);
      return;
    }
  }

  // The account is the built-in one: only the password counts.
  const std::string digest = PasswordDigest(password);
  if (!DigestsEqual(digest, App.UserDoc->GetValue("user.password"))) {
    if (!HttpGetVariable("username", "").empty()) App.ErrorCode = msgLoginFailed;
    SendTemplatePage(kLoginTemplate);
    return;
  }

  if (attempt) LoginSucceeded(App.SessionUser, address);

  const std::string id = NewSessionId();
  long long seconds = 0;
  if (!LoginTimeSeconds(seconds))
    throw Exception("'" + App.ConfDoc->GetValue("conf.logintime") + "' is not a valid integer value");
  const TDateTime now = platform::Now();
  Form1->Cookie->SetCookieValue(App.SessionUser + "$" + id, now + seconds / 86400.0);

  const std::string path = SessionFilePath(App.SessionUser);
  TSessionLock lock(App.SessionUser);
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
    TSessionLock lock(App.SessionUser);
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
