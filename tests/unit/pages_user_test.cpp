// The password change page and the user manager: as a real CGI process in a
// copy of the package (rows, escaping of account names, message 18, nothing
// written), and in the test process for an account outside the administrators
// group, which a login cannot produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/cgi_harness.h"
#include "tests/unit/page_test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::cgitest::FixtureTree;
using qv::cgitest::Labelled;
using qv::cgitest::Response;
using qv::pagetest::DataRows;
using qv::pagetest::DataTree;
using qv::pagetest::Has;
using qv::pagetest::kMessage18;

// The group select as the page renders it.
std::string Select(const std::string& name, const std::vector<std::string>& values, const std::string& selected) {
  std::string s = "<SELECT NAME=\"" + name + "\">\r\n";
  for (const auto& v : values)
    s += "<OPTION VALUE=\"" + v + "\"" + (v == selected ? " SELECTED" : "") + ">" + v + "</OPTION>\r\n";
  return s + "</SELECT>\r\n";
}

// The five cells of a row, each value in its labelled cell.
std::vector<std::string> Cells(const std::vector<std::string>& v) {
  return {"<td class=\"c-name\" role=\"rowheader\"> " + Labelled("User name", v[0]) + " </td>",
          "<td> " + Labelled("Group", v[1]) + " </td>", "<td> " + Labelled("New password", v[2]) + " </td>",
          "<td class=\"c-check\"> " + Labelled("Apply", v[3]) + " </td>",
          "<td class=\"c-check\"> " + Labelled("Delete", v[4]) + " </td>"};
}

std::vector<std::string> AccountRow(const std::string& name, const std::string& select) {
  return Cells({name, select,
                "<input type=\"password\" name=\"" + name + ".password\"><input type=\"checkbox\" name=\"" + name +
                    ".passconfirm\" aria-label=\"Confirm the new password\">",
                "<input type=\"checkbox\" name=\"" + name + ".confirm\">",
                "<input type=\"checkbox\" name=\"" + name + ".delete\">"});
}

std::vector<std::string> NewAccountRow(const std::string& select) {
  return Cells({"<input type=\"text\" name=\".username\">", select, "<input type=\"password\" name=\".password\">",
                "<input type=\"checkbox\" name=\".confirm\">", ""});
}

class UserPages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(tree.Path("qv_admin_light/users"))) fs::remove_all(e.path());
    tree.WriteFile("qv_admin_light/groups.xml",
                   "<groups><group><id>admin</id></group><group><id>guests</id></group></groups>");
    cookie = tree.LogIn();
    ASSERT_FALSE(cookie.empty());
  }
  void AddAccount(const std::string& name, const std::string& group) {
    tree.WriteFile("qv_admin_light/users/" + name + ".xml",
                   "<?xml version=\"1.0\"?>\r\n<user>\r\n  <password>1-2-3-4</password>\r\n  <group>" + group +
                       "</group>\r\n</user>\r\n");
  }
  FixtureTree tree;
  std::string cookie;
  // "admin" first, then groups.xml in file order: its own "admin" too.
  const std::vector<std::string> groups{"admin", "admin", "guests"};
};

TEST_F(UserPages, AnAccountFileGivesARowWithItsFieldsAndGroupThenTheNewAccountRow) {
  AddAccount("joe", "guests");
  Response r = tree.Get("type=user", cookie);
  ASSERT_EQ(r.Status(), 200) << r.raw;
  EXPECT_TRUE(Has(r.body, "<title>Users - qv_admin</title>"));
  EXPECT_EQ(DataRows(r.body), (std::vector<std::vector<std::string>>{
                                  AccountRow("joe", Select("joe.group", groups, "guests")),
                                  NewAccountRow(Select(".group", groups, "")),
                              }));
  // The template's sample row is not sent; no message without a submit.
  EXPECT_FALSE(Has(r.body, "admin.passconfirm"));
  EXPECT_TRUE(Has(r.body, "<div class=\"msg\" role=\"alert\"></div>"));
}

TEST_F(UserPages, OnlyOrdinaryXmlFilesAreAccounts) {
  AddAccount("ann", "guests");
  AddAccount("bob", "admin");
  tree.WriteFile("qv_admin_light/users/notes.txt", "not an account");
  fs::create_directories(tree.Path("qv_admin_light/users/folder.xml"));
  tree.WriteFile("qv_admin_light/users/nogroup.xml", "<user><password>x</password></user>");
  Response r = tree.Get("type=user", cookie);
  auto rows = DataRows(r.body);
  // The listing's order is the file system's; compare the account rows as a set.
  ASSERT_EQ(rows.size(), 4u) << r.body;
  EXPECT_EQ(rows.back(), NewAccountRow(Select(".group", groups, "")));
  rows.pop_back();
  std::sort(rows.begin(), rows.end());
  auto expected = std::vector<std::vector<std::string>>{
      AccountRow("ann", Select("ann.group", groups, "guests")),
      // Both options named "admin" match the selection.
      AccountRow("bob", Select("bob.group", groups, "admin")),
      AccountRow("nogroup", Select("nogroup.group", groups, "")),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
}

TEST_F(UserPages, NoAccountFilesLeaveTheNewAccountRowOnly) {
  Response r = tree.Get("type=user", cookie);
  EXPECT_EQ(DataRows(r.body), (std::vector<std::vector<std::string>>{NewAccountRow(Select(".group", groups, ""))}));
}

TEST_F(UserPages, NamesFromFilesAreWrittenAsTextNeverAsMarkupOrEntries) {
  // The XML store keeps element text as written, so markup in a group name
  // cannot be written there; quotes, "|" and "%" can.
  AddAccount("<b>%dir%#\"x", "a|b\"%errorcode%");
  tree.WriteFile("qv_admin_light/groups.xml", "<groups><group><id>a|b\"%errorcode%</id></group></groups>");
  Response r = tree.Get("type=user", cookie);
  const std::string name = "&#60;b&#62;&#37;dir&#37;&#35;&#34;x";
  const std::string group = "a&#124;b&#34;&#37;errorcode&#37;";
  EXPECT_EQ(DataRows(r.body), (std::vector<std::vector<std::string>>{
                                  AccountRow(name, Select(name + ".group", {"admin", group}, group)),
                                  NewAccountRow(Select(".group", {"admin", group}, "")),
                              }));
  EXPECT_FALSE(Has(r.body, "<b>"));
}

TEST_F(UserPages, ASubmitShowsMessage18AndWritesNothing) {
  AddAccount("joe", "guests");
  const auto before = DataTree(tree);
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* title;
  } cases[] = {
      {{{"type", "passchange"}, {"oldpassword", "quill"}, {"newpassword", "new"}, {"newpassword2", "new"},
        {"submit", "ok"}},
       "Password"},
      {{{"type", "user"}, {"joe.group", "admin"}, {"joe.password", "pw"}, {"joe.passconfirm", "on"},
        {"joe.confirm", "on"}, {"joe.delete", "on"}, {".username", "eve"}, {".group", "admin"},
        {".password", "pw"}, {".confirm", "on"}, {"submit", "ok"}},
       "Users"},
      // An image button counts as pressed by its coordinates.
      {{{"type", "user"}, {"submit.x", "3"}, {"submit.y", "4"}}, "Users"},
  };
  for (const auto& c : cases) {
    Response r = tree.Post(c.fields, cookie);
    EXPECT_TRUE(Has(r.body, std::string("<title>") + c.title + " - qv_admin</title>")) << r.raw;
    EXPECT_TRUE(Has(r.body, std::string("<div class=\"msg\" role=\"alert\">") + kMessage18 + "</div>")) << c.title;
  }
  EXPECT_EQ(DataTree(tree), before);
  EXPECT_FALSE(tree.Exists("qv_admin_light/users/eve.xml"));
}

TEST_F(UserPages, ThePasswordPageShowsItsFormAndNoMessage) {
  Response r = tree.Get("type=passchange", cookie);
  ASSERT_EQ(r.Status(), 200);
  EXPECT_TRUE(Has(r.body, "<h1>Change your password</h1>"));
  EXPECT_TRUE(Has(r.body, "<div class=\"msg\" role=\"alert\"></div>"));
  // The administrator keeps every menu cell.
  for (const char* cell : {"type=process", "type=server", "type=user", "type=group"}) EXPECT_TRUE(Has(r.body, cell));
}

// ---- accounts outside the administrators group ----------------------------------------------

TEST(UserPagesRights, TheUserManagerIsForTheAdministratorsGroupOnlyThePasswordPageForAll) {
  qv::pagetest::PageInProcess p;
  struct Case {
    const char* group;
    bool userManager;
  } cases[] = {{"admin", true}, {"webmasters", false}, {"Admin", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    std::string r = p.RunAs(c.group, "type=user", qv::UserManagerPage);
    if (c.userManager) {
      EXPECT_TRUE(Has(qv::pagetest::Body(r), "<title>Users - qv_admin</title>"));
    } else {
      EXPECT_TRUE(Has(qv::pagetest::Headers(r), "302")) << r;
      EXPECT_TRUE(Has(qv::pagetest::Headers(r), "Location: qv_admin_light.qvc\r\n")) << r;
      EXPECT_EQ(qv::pagetest::Body(r), "");
    }

    r = p.RunAs(c.group, "type=passchange&submit=ok", qv::PasswordChangePage);
    const std::string body = qv::pagetest::Body(r);
    EXPECT_TRUE(Has(body, "<h1>Change your password</h1>"));
    EXPECT_TRUE(Has(body, kMessage18));
    // Without the administrators group the menu lacks the account and group pages.
    EXPECT_EQ(Has(body, "type=user"), c.userManager);
    EXPECT_EQ(Has(body, "type=group"), c.userManager);
  }
}

}  // namespace
