// The administration program as a real CGI process in a copy of the package:
// login, sessions and their lifetime, logout, the disabled switch, routing by
// "type" and by "shortcut", and cookies whose user names try to leave the
// sessions directory.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "tests/unit/cgi_harness.h"

namespace {

using qv::cgitest::FixtureTree;
using qv::cgitest::LocalDateTime;
using qv::cgitest::Response;

const char* kLoginTitle = "<title>Log in - qv_admin</title>";
const char* kFilesTitle = "<title>Files - qv_admin</title>";
const char* kDisabledTitle = "<title>Switched off - qv_admin</title>";
const char* kMessage1 = "Wrong username or password";

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string XmlValue(const std::string& xml, const std::string& element) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex("<" + element + ">([^<]*)</" + element + ">"))) return "";
  return m[1];
}

std::string SessionFile(const std::string& id, const std::string& date) {
  return "<?xml version=\"1.0\"?>\r\n\r\n<session>\r\n  <id>" + id + "</id>\r\n  <date>" + date +
         "</date>\r\n</session>\r\n";
}

// Waits until a second has just begun, so that what follows runs within one
// clock second.
time_t StartOfFreshSecond() {
  using namespace std::chrono;
  for (;;) {
    // One clock reading for both (time() may lag a clock tick behind).
    auto total = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto ms = total % 1000;
    if (ms >= 10 && ms < 300) return static_cast<time_t>(total / 1000);
    // Aim well inside the window: a prompt wake-up a few ms past the second
    // must not land below it again and again.
    std::this_thread::sleep_for(milliseconds(1000 - ms + 50));
  }
}

class AdminProcess : public ::testing::Test {
 protected:
  FixtureTree tree;
  std::string Conf() const { return tree.ReadFile("qv_admin_light/conf.xml"); }
  void SetConf(const std::string& from, const std::string& to) {
    std::string c = Conf();
    size_t at = c.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    c.replace(at, from.size(), to);
    tree.WriteFile("qv_admin_light/conf.xml", c);
  }
  std::string AdminSession() const { return tree.ReadFile("qv_admin_light/sessions/admin.xml"); }
};

TEST_F(AdminProcess, FirstVisitShowsTheLoginPageWithoutMessageOrCookie) {
  Response r = tree.Get("");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.Status(), 200);
  EXPECT_EQ(r.Header("content-type"), "text/html");
  EXPECT_TRUE(Has(r.body, kLoginTitle)) << r.raw;
  EXPECT_TRUE(Has(r.body, "<div class=\"msg\" role=\"alert\"></div>"));
  EXPECT_TRUE(r.SetCookies("qv_admin").empty());
  EXPECT_FALSE(tree.Exists("qv_admin_light/sessions/admin.xml"));
}

TEST_F(AdminProcess, LoginChecksThePasswordOnly) {
  struct Case {
    const char* user;
    const char* password;
    bool loggedIn;
    bool message;
  } cases[] = {
      {"admin", "quill", true, false},  {"", "quill", true, false},      {"nobody", "quill", true, false},
      {"admin", "Quill", false, true},  {"admin", "", false, true},      {"", "wrong", false, false},
      {"", "", false, false},           {"admin", "quil", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    FixtureTree t;
    Response r = t.Post({{"username", c.user}, {"password", c.password}});
    EXPECT_EQ(r.exitCode, 0);
    std::string cookie = r.CookieValue("qv_admin");
    if (c.loggedIn) {
      // The start listing of the file manager, a cookie "admin$<id>" and the same id on the server.
      EXPECT_TRUE(Has(r.body, kFilesTitle)) << r.body.substr(0, 400);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(cookie, m, std::regex("admin\\$([0-9]{1,19})"))) << cookie;
      EXPECT_LE(std::stoull(m[1]), 1000000000000000000ULL);
      // No script reads it and no other site's page sends it.
      EXPECT_TRUE(Has(r.SetCookies("qv_admin")[0], "; HttpOnly; SameSite=Strict;")) << r.headers;
      std::string session = t.ReadFile("qv_admin_light/sessions/admin.xml");
      EXPECT_EQ(XmlValue(session, "id"), std::string(m[1]));
      EXPECT_TRUE(std::regex_match(XmlValue(session, "date"),
                                   std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
    } else {
      EXPECT_TRUE(Has(r.body, kLoginTitle));
      EXPECT_EQ(Has(r.body, kMessage1), c.message);
      EXPECT_TRUE(r.SetCookies("qv_admin").empty());
      EXPECT_FALSE(t.Exists("qv_admin_light/sessions/admin.xml"));
    }
  }
}

TEST_F(AdminProcess, AdministratorDigestComesFromConf) {
  // Digest of "s3cret": the shipped password no longer opens the door.
  const std::string conf = Conf();
  const std::string digest = XmlValue(conf, "adminpassword");
  ASSERT_FALSE(digest.empty());
  SetConf(digest, "850583859-16443044-124233256-395998291");
  EXPECT_TRUE(tree.LogIn("quill").empty());
  EXPECT_FALSE(tree.LogIn("s3cret").empty());
  // Without the element the built-in default holds.
  SetConf("<adminpassword>850583859-16443044-124233256-395998291</adminpassword>", "");
  EXPECT_FALSE(tree.LogIn("quill").empty());
}

TEST_F(AdminProcess, LoginWithALifetimeThatIsNoNumberEndsInTheErrorPage) {
  SetConf("<logintime>", "<logintime>x");
  Response r = tree.Post({{"username", "admin"}, {"password", "quill"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(r.body, "Unhandled Exception: ")) << r.body.substr(0, 300);
  EXPECT_TRUE(r.SetCookies("qv_admin").empty());
  EXPECT_FALSE(tree.Exists("qv_admin_light/sessions/admin.xml"));
}

TEST_F(AdminProcess, TwoLoginsGetDifferentIdsAndOnlyTheLatestIsValid) {
  std::string first = tree.LogIn(), second = tree.LogIn();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(Has(tree.Get("type=file", second).body, kFilesTitle));
  EXPECT_TRUE(Has(tree.Get("type=file", first).body, kLoginTitle));
}

TEST_F(AdminProcess, SessionLivesLoginTimeSecondsAfterTheLastRequest) {
  // The shipped lifetime, and 600 seconds written into conf.xml.
  const std::string shipped = XmlValue(Conf(), "logintime");
  ASSERT_GT(std::stoll(shipped), 0);
  for (const std::string& setting : {shipped, std::string("600")}) {
    SCOPED_TRACE("logintime " + setting);
    SetConf("<logintime>" + XmlValue(Conf(), "logintime") + "<", "<logintime>" + setting + "<");
    const long long lifetime = std::stoll(setting);
    const std::string cookie = tree.LogIn();
    const std::string id = cookie.substr(cookie.find('$') + 1);

    // At exactly the lifetime the session holds, and the request moves its date to now.
    time_t now = StartOfFreshSecond();
    tree.WriteFile("qv_admin_light/sessions/admin.xml", SessionFile(id, LocalDateTime(now - lifetime)));
    Response ok = tree.Get("type=file", cookie);
    EXPECT_TRUE(Has(ok.body, kFilesTitle)) << ok.body.substr(0, 300);
    const std::string moved = XmlValue(AdminSession(), "date");
    EXPECT_TRUE(moved == LocalDateTime(now) || moved == LocalDateTime(now + 1)) << moved;
    EXPECT_EQ(XmlValue(AdminSession(), "id"), id);

    // One second more and it has expired: the login page, and the file stays as it was.
    now = StartOfFreshSecond();
    const std::string old = SessionFile(id, LocalDateTime(now - lifetime - 1));
    tree.WriteFile("qv_admin_light/sessions/admin.xml", old);
    Response expired = tree.Get("type=file", cookie);
    EXPECT_TRUE(Has(expired.body, kLoginTitle));
    EXPECT_FALSE(Has(expired.body, kMessage1));
    EXPECT_EQ(AdminSession(), old);
  }
}

TEST_F(AdminProcess, SessionMismatchesAndBrokenFilesGiveTheLoginPage) {
  const std::string fresh = LocalDateTime(time(nullptr));
  struct Case {
    const char* what;
    std::string cookie;
    std::string file;  // content of sessions/admin.xml, "" = none
  } cases[] = {
      {"other id", "admin$5", SessionFile("6", fresh)},
      {"id prefix", "admin$5", SessionFile("55", fresh)},
      {"no file", "admin$", ""},
      {"no dollar", "admin5", SessionFile("5", fresh)},
      {"empty date", "admin$5", SessionFile("5", "")},
      {"bad date", "admin$5", SessionFile("5", "yesterday")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureTree t;
    if (!c.file.empty()) t.WriteFile("qv_admin_light/sessions/admin.xml", c.file);
    EXPECT_TRUE(Has(t.Get("type=file", c.cookie).body, kLoginTitle));
  }
  // The same file with the matching cookie is valid (the cases above fail for their own reason).
  tree.WriteFile("qv_admin_light/sessions/admin.xml", SessionFile("5", fresh));
  EXPECT_TRUE(Has(tree.Get("type=file", "admin$5").body, kFilesTitle));
  // A lifetime that is not a number ends every session.
  SetConf("<logintime>", "<logintime>x");
  EXPECT_TRUE(Has(tree.Get("type=file", "admin$5").body, kLoginTitle));
}

TEST_F(AdminProcess, LogoutDropsTheCookieAndEndsTheSessionOnTheServer) {
  const std::string cookie = tree.LogIn();
  ASSERT_FALSE(cookie.empty());
  Response out = tree.Get("type=logout", cookie);
  EXPECT_TRUE(Has(out.body, kLoginTitle));
  EXPECT_FALSE(Has(out.body, kMessage1));
  auto set = out.SetCookies("qv_admin");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(out.CookieValue("qv_admin"), "");
  EXPECT_TRUE(Has(set[0], "expires=")) << set[0];
  // The session file stays, but no longer matches: a kept copy of the cookie is refused.
  EXPECT_TRUE(tree.Exists("qv_admin_light/sessions/admin.xml"));
  EXPECT_NE("admin$" + XmlValue(AdminSession(), "id"), cookie);
  EXPECT_TRUE(Has(tree.Get("type=file", cookie).body, kLoginTitle));
  // A logout that carries a user name shows message 1, as a failed login would.
  const std::string again = tree.LogIn();
  EXPECT_TRUE(Has(tree.Get("type=logout&username=admin", again).body, kMessage1));
}

TEST_F(AdminProcess, DisabledSwitchIsExactlyLowerCaseTrue) {
  struct Case {
    const char* enabled;  // nullptr: no conf.xml at all
    bool disabled;
  } cases[] = {{"true", false}, {"True", true}, {"TRUE", true}, {"false", true}, {"", true}, {nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enabled ? c.enabled : "(no conf.xml)");
    FixtureTree t;
    std::string conf = t.ReadFile("qv_admin_light/conf.xml");
    if (c.enabled) {
      conf = std::regex_replace(conf, std::regex("<enabled>true</enabled>"), std::string("<enabled>") + c.enabled + "</enabled>");
      t.WriteFile("qv_admin_light/conf.xml", conf);
    } else {
      std::filesystem::remove(t.Path("qv_admin_light/conf.xml"));
    }
    // Even the right password does nothing while disabled.
    Response r = t.Post({{"username", "admin"}, {"password", "quill"}});
    EXPECT_EQ(Has(r.body, kDisabledTitle), c.disabled);
    EXPECT_EQ(r.SetCookies("qv_admin").empty(), c.disabled);
    EXPECT_EQ(t.Exists("qv_admin_light/sessions/admin.xml"), !c.disabled);
  }
}

TEST_F(AdminProcess, TypeRoutesAndUnknownTypesShowTheLoginPage) {
  const std::string cookie = tree.LogIn();
  EXPECT_TRUE(Has(tree.Get("type=file", cookie).body, kFilesTitle));
  for (const char* query : {"type=bogus", "type=", "", "type=FILE", "type=files"}) {
    SCOPED_TRACE(query);
    Response r = tree.Get(query, cookie);
    EXPECT_TRUE(Has(r.body, kLoginTitle));
    EXPECT_TRUE(r.SetCookies("qv_admin").empty());
  }
  // Without a session every page is the login page.
  EXPECT_TRUE(Has(tree.Get("type=file").body, kLoginTitle));
}

TEST_F(AdminProcess, ShortcutsRouteOnTheirCommandAndWinOverType) {
  const std::string cookie = tree.LogIn();
  // The option value as the page lists it (URL-encoded), sent as a form value (encoded again).
  const std::string option = "changedir%3AC%3A\\windows\\temp\\";
  Response r = tree.Get("shortcut=" + qv::cgitest::UrlEncode(option) + "&type=logout", cookie);
  EXPECT_TRUE(Has(r.body, kFilesTitle)) << r.body.substr(0, 300);
  EXPECT_TRUE(Has(r.body, "C:\\windows\\temp\\"));
  EXPECT_TRUE(r.SetCookies("qv_admin").empty());  // "type=logout" was not read

  for (const char* shortcut : {"foo", "foo%3Abar", "ChangeDir%3AC%3A\\", "%3AC%3A\\"}) {
    SCOPED_TRACE(shortcut);
    Response e = tree.Get("shortcut=" + qv::cgitest::UrlEncode(shortcut), cookie);
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.Status(), 200);
    EXPECT_EQ(e.body, "");
  }
  // Without a session a shortcut gets the login page.
  EXPECT_TRUE(Has(tree.Get("shortcut=" + qv::cgitest::UrlEncode(option)).body, kLoginTitle));
}

TEST_F(AdminProcess, CookieUserNamesCannotLeaveTheSessionsDirectory) {
  const std::string fresh = LocalDateTime(time(nullptr));
  // Each name with the file its literal path would reach, holding a session
  // that would be valid there.
  struct Case {
    std::string user;
    std::string file;
  } cases[] = {
      {"../users/x", "qv_admin_light/users/x.xml"},
      {"..\\users\\y", "qv_admin_light/users/y.xml"},
      {"sub/z", "qv_admin_light/sessions/sub/z.xml"},
      {"sub\\w", "qv_admin_light/sessions/sub/w.xml"},
      {"..", "qv_admin_light/sessions/...xml"},
      {"a:b", "qv_admin_light/sessions/a:b.xml"},
      {"a\x01" "b", "qv_admin_light/sessions/a\x01" "b.xml"},
      {"a\nb", "qv_admin_light/sessions/a\nb.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string content = SessionFile("1", fresh);
    tree.WriteFile(c.file, content);
    EXPECT_TRUE(Has(tree.Get("type=file", c.user + "$1").body, kLoginTitle));
    EXPECT_EQ(tree.ReadFile(c.file), content);  // neither read as valid nor refreshed
  }
  // A plain name with its own session file is accepted: the refusals above are the names'.
  tree.WriteFile("qv_admin_light/sessions/bob.xml", SessionFile("1", fresh));
  EXPECT_TRUE(Has(tree.Get("type=file", "bob$1").body, kFilesTitle));
}

}  // namespace
