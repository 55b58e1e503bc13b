// The group manager: the group page and the access page of one group, as a
// real CGI process in a copy of the package (rows, the mode chosen by "access"
// or a group's access button, levels of root directories matched without
// regard to letter case, file rows, escaping of names and of the echoed group
// name, message 18, nothing written), and in the test process for an account
// outside the administrators group, which a login cannot produce.
#include <gtest/gtest.h>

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
using Rows = std::vector<std::vector<std::string>>;

const char* kGroupsTitle = "<title>Groups - qv_admin</title>";
const char* kAccessTitle = "<title>Access rules - qv_admin</title>";

using Options = std::vector<std::pair<std::string, std::string>>;
const Options kRights{{"allow", "yes"}, {"deny", "no"}};
const Options kLevels{{"write", "Full access"}, {"read", "Read"}, {"show", "View"}, {"hide", "Hide"}};

std::string Select(const std::string& name, const Options& options, const std::string& selected) {
  std::string s = "<SELECT NAME=\"" + name + "\">\r\n";
  for (const auto& [value, label] : options)
    s += "<OPTION VALUE=\"" + value + "\"" + (value == selected ? " SELECTED" : "") + ">" + label + "</OPTION>\r\n";
  return s + "</SELECT>\r\n";
}
std::string CheckBox(const std::string& name) { return "<input type=\"checkbox\" name=\"" + name + "\">"; }

// A group row: name, access button, the two rights, the two check boxes.
std::vector<std::string> GroupCells(const std::string& name, const std::string& button, const std::string& process,
                                    const std::string& server, const std::string& confirm, const std::string& remove) {
  return {"<td class=\"c-name\" role=\"rowheader\"> " + Labelled("Group name", name) + " </td>",
          "<td> <button type=\"submit\" name=\"" + button +
              ".access\" value=\"ok\" class=\"small secondary\">Access rules</button> </td>",
          "<td> " + Labelled("Process manager", process) + " </td>",
          "<td> " + Labelled("Server manager", server) + " </td>",
          "<td class=\"c-check\"> " + Labelled("Apply", confirm) + " </td>",
          "<td class=\"c-check\"> " + Labelled("Delete", remove) + " </td>"};
}

std::vector<std::string> GroupRow(const std::string& id, const std::string& process, const std::string& server) {
  return GroupCells(id, id, Select(id + ".process", kRights, process), Select(id + ".server", kRights, server),
                    CheckBox(id + ".confirm"), CheckBox(id + ".delete"));
}

const std::vector<std::string> kNewGroupRow = GroupCells(
    "<input type=\"text\" name=\".groupname\">", "", Select(".process", kRights, ""), Select(".server", kRights, ""),
    CheckBox(".confirm"), "");

std::vector<std::string> AccessCells(const std::string& root, const std::string& path, const std::string& select,
                                     const std::string& confirm, const std::string& remove) {
  return {"<td> " + Labelled("Root name", root) + " </td>",
          "<td class=\"c-name mono\" role=\"rowheader\"> " + Labelled("Directory or file", path) + " </td>",
          "<td> " + Labelled("Access", select) + " </td>",
          "<td class=\"c-check\"> " + Labelled("Apply", confirm) + " </td>",
          "<td class=\"c-check\"> " + Labelled("Delete", remove) + " </td>"};
}

// An access page row: root name, directory or file, its select's name and
// level, and the names of its two check boxes (prefix + ".confirm"/".delete").
std::vector<std::string> AccessRow(const std::string& root, const std::string& path, const std::string& selectName,
                                   const std::string& level, const std::string& boxes) {
  return AccessCells(root, path, Select(selectName, kLevels, level), CheckBox(boxes + ".confirm"),
                     CheckBox(boxes + ".delete"));
}

const std::vector<std::string> kNewEntryRow = AccessCells(
    "<input type=\"text\" name=\".rootdir\">", "<input type=\"text\" name=\".dir\">",
    Select(".dir.access", kLevels, ""), CheckBox(".dir.confirm"), "");

// The group "ops": a root whose access rules differ from it in letter case
// only (the last of them decides), a root without a rule, and the same
// directory written with and without its closing "\", each with a file.
const char* kGroups = R"(<?xml version="1.0"?>
<groups>
  <group>
    <id>ops</id>
    <processmanager>Allow</processmanager>
    <servermanager>deny</servermanager>
    <rootdirs>
      <dir><name>www</name><path>C:\Web\</path></dir>
      <dir><name>logs</name><path>C:\logs\</path></dir>
    </rootdirs>
    <access>
      <dir><id>c:\web\</id><allow>show</allow></dir>
      <dir><id>C:\WEB\</id><allow>read</allow><file><id>in-root.txt</id><allow>hide</allow></file></dir>
      <dir><id>C:\data\</id><allow>hide</allow><file><id>a.txt</id><allow>read</allow></file></dir>
      <dir><id>C:\data</id><allow>write</allow><file><id>a.txt</id><allow>show</allow></file><file><id>b</id><allow>hide</allow></file></dir>
    </access>
  </group>
  <group>
    <id>q"%dir%#</id>
    <processmanager>deny</processmanager>
    <servermanager>allow</servermanager>
  </group>
</groups>
)";

const Rows kOpsAccessRows{
    AccessRow("www", "C:\\Web\\", "0.rootdir.access", "read", "0.rootdir"),
    AccessRow("logs", "C:\\logs\\", "1.rootdir.access", "write", "1.rootdir"),
    AccessRow("", "C:\\data\\", "2.dir.access", "hide", "2.dir"),
    AccessRow("", "C:\\data\\a.txt", "2.0.dir.access", "read", "2.0.file"),
    AccessRow("", "C:\\data", "3.dir.access", "write", "3.dir"),
    AccessRow("", "C:\\dataa.txt", "3.0.dir.access", "show", "3.0.file"),
    AccessRow("", "C:\\datab", "3.1.dir.access", "hide", "3.1.file"),
    kNewEntryRow,
};

const std::string kOddId = "q&#34;&#37;dir&#37;&#35;";  // q"%dir%# as HTML text

class GroupPages : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.WriteFile("qv_admin_light/groups.xml", kGroups);
    cookie = tree.LogIn();
    ASSERT_FALSE(cookie.empty());
  }
  // The heading and the hidden field of the access page name the group.
  static std::string ShownGroup(const std::string& body) {
    const std::string open = "<span class=\"mono\">";
    size_t at = body.find(open);
    if (at == std::string::npos) return "<none>";
    at += open.size();
    std::string shown = body.substr(at, body.find("</span>", at) - at);
    EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"access\" value=\"" + shown + "\">"));
    return shown;
  }
  FixtureTree tree;
  std::string cookie;
};

TEST_F(GroupPages, TheGroupPageListsEachGroupWithItsRightsThenTheNewGroupRow) {
  Response r = tree.Get("type=group", cookie);
  ASSERT_EQ(r.Status(), 200) << r.raw;
  EXPECT_TRUE(Has(r.body, kGroupsTitle));
  // "Allow" selects "yes": the select ignores letter case. The odd id is text,
  // in the cell and in the names of its fields, never an entry or markup.
  EXPECT_EQ(DataRows(r.body), (Rows{GroupRow("ops", "allow", "deny"), GroupRow(kOddId, "deny", "allow"),
                                    kNewGroupRow}));
  EXPECT_TRUE(Has(r.body, "<div class=\"msg\" role=\"alert\"></div>"));
  EXPECT_FALSE(Has(r.body, "webmasters"));  // the template's sample row is not sent
}

TEST_F(GroupPages, TheModeFollowsTheAccessFieldOrAGroupsAccessButton) {
  struct Case {
    const char* query;
    const char* shown;  // "" for the group page
    bool opsRows;
  } cases[] = {
      {"type=group", "", false},
      {"type=group&access=ops", "ops", true},
      {"type=group&ops.access=ok", "ops", true},
      {"type=group&ops.access.x=5&ops.access.y=9", "ops", true},  // an image button
      {"type=group&access=", "", false},
      {"type=group&access=OPS", "OPS", false},                     // names match exactly
      {"type=group&access=nosuch", "nosuch", false},
      // The button of the odd group, named by its raw id as the browser sends it.
      {"type=group&q%22%25dir%25%23.access=ok", "q&#34;&#37;dir&#37;&#35;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Response r = tree.Get(c.query, cookie);
    if (*c.shown == 0) {
      EXPECT_TRUE(Has(r.body, kGroupsTitle)) << r.raw;
      continue;
    }
    EXPECT_TRUE(Has(r.body, kAccessTitle)) << r.raw;
    EXPECT_EQ(ShownGroup(r.body), c.shown);
    // A group without roots or rules, like an unknown one, has the new-entry row only.
    EXPECT_EQ(DataRows(r.body), c.opsRows ? kOpsAccessRows : Rows{kNewEntryRow});
  }
}

TEST_F(GroupPages, TheEchoedGroupNameIsTextEvenWhenItHoldsMarkupAndEntries) {
  Response r = tree.Get("type=group&access=" + qv::cgitest::UrlEncode("<script>alert(1)</script>%dir%\"x"), cookie);
  EXPECT_TRUE(Has(r.body, kAccessTitle)) << r.raw;
  EXPECT_EQ(ShownGroup(r.body), "&#60;script&#62;alert(1)&#60;/script&#62;&#37;dir&#37;&#34;x");
  EXPECT_FALSE(Has(r.body, "<script>"));
  EXPECT_EQ(DataRows(r.body), Rows{kNewEntryRow});
}

TEST_F(GroupPages, ASubmitShowsMessage18AndTheUnchangedDataAndWritesNothing) {
  const auto before = DataTree(tree);
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    Rows rows;
  } cases[] = {
      {{{"type", "group"}, {"ops.process", "deny"}, {"ops.confirm", "on"}, {"ops.delete", "on"},
        {".groupname", "new"}, {".process", "allow"}, {".confirm", "on"}, {"submit", "ok"}},
       Rows{GroupRow("ops", "allow", "deny"), GroupRow(kOddId, "deny", "allow"), kNewGroupRow}},
      {{{"type", "group"}, {"access", "ops"}, {"0.rootdir.access", "hide"}, {"0.rootdir.delete", "on"},
        {".rootdir", "x"}, {".dir", "C:\\x\\"}, {".dir.access", "write"}, {".dir.confirm", "on"}, {"submit", "ok"}},
       kOpsAccessRows},
  };
  for (const auto& c : cases) {
    Response r = tree.Post(c.fields, cookie);
    EXPECT_TRUE(Has(r.body, std::string("<div class=\"msg\" role=\"alert\">") + kMessage18 + "</div>")) << r.raw;
    EXPECT_EQ(DataRows(r.body), c.rows);
  }
  EXPECT_EQ(DataTree(tree), before);
}

// ---- accounts outside the administrators group ----------------------------------------------

TEST(GroupPagesRights, OnlyTheAdministratorsGroupSeesTheGroupManager) {
  qv::pagetest::PageInProcess p;
  struct Case {
    const char* group;
    bool allowed;
  } cases[] = {{"admin", true}, {"webmasters", false}, {"operators", false}, {"ADMIN", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    for (const char* query : {"type=group", "type=group&access=webmasters"}) {
      std::string r = p.RunAs(c.group, query, qv::GroupManagerPage);
      if (c.allowed) {
        EXPECT_TRUE(Has(qv::pagetest::Body(r), "- qv_admin</title>")) << query;
      } else {
        EXPECT_TRUE(Has(qv::pagetest::Headers(r), "302")) << r;
        EXPECT_TRUE(Has(qv::pagetest::Headers(r), "Location: qv_admin_light.qvc\r\n")) << r;
        EXPECT_EQ(qv::pagetest::Body(r), "");
      }
    }
  }
}

}  // namespace
