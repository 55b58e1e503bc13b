// The process manager, server manager and shortcuts pages.
//
// Most tests run the built program as a real CGI process in a fixture tree
// (the login there always yields the administrator). What depends on the
// account's group, the rights checks and the selection of actions, runs
// in-process: the same page functions on memory streams, with the account and
// groups documents the test gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/Form.h"
#include "admin/ProcessManager.h"
#include "engine/HttpEng.h"
#include "engine/RequestContext.h"
#include "tests/unit/cgi_harness.h"
#include "xml/xmlTools.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using cgitest::FixtureTree;
using cgitest::Response;

// Tests search for this text as a prefix and count how often it appears; whatever the pages write
// after "at " is not checked here.
const std::string kMessage18 = "This function is deactivated in the light version. Download the full version at ";

using Row = std::vector<std::string>;

// The rows of the page's data table as the pages write them: a "<tr>" line,
// one line per cell (a cell may hold line breaks; it ends with its "</td>"),
// a "</tr>" line.
std::vector<Row> TableRows(const std::string& body) {
  // Rows come back in page order, each holding its cells in order; an empty result means the body
  // has no "<!--datatable-->" marker.
  std::vector<Row> rows;
  size_t at = body.find("<!--datatable-->");
  if (at == std::string::npos) return rows;
  // Only the lines between the marker and the first "</table>" after it are read, so markup
  // elsewhere on the page never becomes a row.
  const size_t end = body.find("</table>", at);
  // Points at the row being filled, or is null between "</tr>" and the next "<tr>" so that lines
  // outside a row are dropped. It is taken again after each emplace_back, because growing rows may
  // move the earlier elements.
  Row* row = nullptr;
  // Collects the lines of one cell until a line holding "</td>" closes it. For example, "<td> a"
  // followed by "b </td>" becomes the single cell "<td> a\r\nb </td>".
  std::string cell;
  while (at < end) {
    size_t eol = body.find("\r\n", at);
    // The last line has no "\r\n" of its own inside the table, so it is cut at end. The step below
    // then moves at to end + 2, which ends the loop.
    if (eol == std::string::npos || eol > end) eol = end;
    const std::string line = body.substr(at, eol - at);
    at = eol + 2;
    if (line == "<tr>") {
      rows.emplace_back();
      row = &rows.back();
    } else if (line == "</tr>") {
      row = nullptr;
    } else if (row) {
      // The first line of a cell is taken as it is. Each later line is joined with the "\r\n" that
      // separated it, so multi-line cells compare equal to the text the pages wrote.
      cell += cell.empty() ? line : "\r\n" + line;
      if (line.find("</td>") != std::string::npos) {
        row->push_back(cell);
        cell.clear();
      }
    }
  }
  return rows;
}

// Each search resumes one character past the previous hit, so overlapping matches count: "aa" is
// found 2 times in "aaa".
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// "%04X" writes upper-case hexadecimal padded to four digits and keeps any longer value whole. For
// example, 420 gives "01A4" and 0x10000 gives "10000". Sixteen bytes hold any 32-bit value with
// its terminator.
std::string HexId(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(pid));
  return text;
}

// A shortcut value as the option list sends it: the stored command
// URL-encoded, then encoded once more by the form.
std::string ShortcutQuery(const std::string& stored) {
  return "shortcut=" + cgitest::UrlEncode(cgitest::UrlEncode(stored));
}

// A child process running `program 30` until the test ends.
class Child {
 public:
  explicit Child(const std::string& program) {
    // The child branch execs the program with the single argument "30". If exec fails it leaves
    // through _exit(127), so it never runs the test's own code.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The snapshot shows the program's own name once exec has happened.
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    // The parent polls the child's exe link for up to 500 × 10 ms, about five seconds, until it
    // names the program. While fork has only copied the test binary, the link still names that
    // binary. If the time runs out the constructor returns anyway, and the listing test then
    // reports what it sees.
    for (int tries = 0; tries < 500; ++tries) {
      std::error_code ec;
      // With an error_code, a failed read yields an empty path, so the comparison simply fails and
      // the loop retries.
      if (fs::read_symlink(exe, ec).filename() == fs::path(program).filename()) break;
      ::usleep(10000);
    }
  }
  // waitpid reaps the killed child so that no zombie entry outlives the test.
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class PageProcess : public ::testing::Test {
 protected:
  // Every test gets a fresh fixture tree and its own login. A failed login stops the test here,
  // before any request is sent.
  void SetUp() override {
    cookie = tree.LogIn();
    ASSERT_FALSE(cookie.empty());
  }
  // Each request carries the session cookie from SetUp; without it the pages would see no
  // logged-in account.
  Response Get(const std::string& query) const { return tree.Get(query, cookie); }
  Response Post(const std::vector<std::pair<std::string, std::string>>& fields) const {
    return tree.Post(fields, cookie);
  }
  FixtureTree tree;
  std::string cookie;
};

// ---- process manager ------------------------------------------------------------------

TEST_F(PageProcess, ProcessManagerListsAStartedProcessUnderItsHexId) {
  // One plain program, and one whose file name is markup and template entries.
  Child sleeper("/bin/sleep");
  // The name holds "<", ">", "%" and "#", so the program list must escape it rather than send it
  // as markup or let the page fill in template entries.
  const std::string hostile = tree.Path("<i>%errorcode%#1");
  fs::copy_file("/bin/sleep", hostile);
  // A copied file does not keep the execute bit it needs for execl, so owner rights are set
  // explicitly.
  fs::permissions(hostile, fs::perms::owner_all);
  Child disguised(hostile);

  Response r = Get("type=process");
  ASSERT_EQ(r.Status(), 200) << r.raw;
  std::vector<Row> rows = TableRows(r.body);
  // At least the header row plus one row for each of the two children.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Row{"<td class=\"c-name\" role=\"columnheader\"> Program </td>",
                          "<td class=\"c-pid\" role=\"columnheader\"> Process id </td>",
                          "<td class=\"c-check\" role=\"columnheader\"> Select </td>"}));

  auto rowOf = [](const std::string& name, const std::string& id) {
    return Row{"<td class=\"c-name\" role=\"rowheader\"> " + name + " </td>", "<td class=\"c-pid mono\"> " + id + " </td>",
               "<td class=\"c-check\"> " +
                   cgitest::Labelled("Select", "<input type=\"radio\" name=\"kill_app_id\" value=\"" + id + "\">") +
                   " </td>"};
  };
  const Row plain = rowOf("sleep", HexId(sleeper.pid()));
  // Each of "<", ">", "%" and "#" is written as a decimal character reference. For example, "<"
  // becomes "&#60;" and "%" becomes "&#37;".
  const Row escaped = rowOf("&#60;i&#62;&#37;errorcode&#37;&#35;1", HexId(disguised.pid()));
  int found = 0;
  unsigned long previous = 0;
  // Row 0 is the header, so checking starts at row 1.
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u) << rows[i][0];
    if (rows[i] == plain || rows[i] == escaped) ++found;
    // Every id: upper-case hexadecimal of at least four digits, in ascending order.
    const std::string cell = rows[i][1];
    // 24 is the length of the cell's opening text up to the id, and 6 is the length of " </td>".
    // So "<td class=\"c-pid mono\"> 01A4 </td>" yields "01A4".
    const std::string id = cell.substr(24, cell.size() - 24 - 6);
    EXPECT_GE(id.size(), 4u) << cell;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cell;
    const unsigned long value = std::stoul(id, nullptr, 16);
    // The comparison is strict, so a repeated id fails as well. Because previous starts at 0, an
    // id of 0 in the first data row would also fail.
    EXPECT_GT(value, previous) << cell;
    previous = value;
  }
  EXPECT_EQ(found, 2) << r.body;
  // Also checks that the page escapes its data rows itself instead of leaving the template's
  // example rows in the output.
  EXPECT_EQ(r.body.find("svchost.exe"), std::string::npos);  // the template's sample rows stay out
  EXPECT_EQ(r.body.find(kMessage18), std::string::npos);
}

TEST_F(PageProcess, StartingAndStoppingShowMessage18OnceAboveTheList) {
  // Every query asks for an action: a named button set to "ok", an image button that sends only
  // its coordinates, both buttons at once, or a process shortcut.
  const std::vector<std::string> queries = {
      "type=process&start_app=ok&start_app_path=notepad.exe",
      "type=process&start_app.x=4&start_app.y=7",
      "type=process&kill_app=ok&kill_app_id=0004",
      "type=process&kill_app.x=1",
      "type=process&start_app=ok&kill_app=ok",
      ShortcutQuery("startprocess:C:\\windows\\notepad.exe"),
      ShortcutQuery("killprocess:notepad.exe"),
      // The shortcut wins over the type.
      "type=file&" + ShortcutQuery("killprocess:notepad.exe"),
  };
  for (const auto& q : queries) {
    Response r = Get(q);
    EXPECT_EQ(r.Status(), 200) << q;
    EXPECT_NE(r.body.find("<title>Processes - qv_admin</title>"), std::string::npos) << q;
    EXPECT_EQ(Occurrences(r.body, kMessage18), 1) << q;
    // More than the header row, so the process list is still written below the message.
    EXPECT_GT(TableRows(r.body).size(), 1u) << q;
  }
  // The buttons of the page's forms arrive in a POST body.
  Response posted = Post({{"type", "process"}, {"kill_app", "ok"}, {"kill_app_id", "0001"}});
  EXPECT_EQ(Occurrences(posted.body, kMessage18), 1);
  EXPECT_GT(TableRows(posted.body).size(), 1u);
}

// ---- server manager ---------------------------------------------------------------------

// The value of the confirmation page's hidden "command" field; "" when absent.
std::string PendingCommand(const std::string& body) {
  // Returns the text from the field's opening quote up to the next quote. If the closing quote is
  // missing, everything to the end of the body is returned.
  const std::string field = "<input type=\"hidden\" name=\"command\" value=\"";
  size_t at = body.find(field);
  if (at == std::string::npos) return "";
  at += field.size();
  return body.substr(at, body.find('"', at) - at);
}

TEST_F(PageProcess, ServerManagerConfirmsACommandBeforeReportingIt) {
  // A plain request shows the restart buttons and no message.
  Response page = Post({{"type", "server"}});
  EXPECT_NE(page.body.find("<title>Server - qv_admin</title>"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"restart_computer\""), std::string::npos);
  EXPECT_EQ(page.body.find(kMessage18), std::string::npos);

  // Pressing a button does not carry out the command. It answers with a confirmation page that
  // names the command and keeps it in a hidden field.
  Response confirm = Post({{"type", "server"}, {"restart_computer", "ok"}});
  EXPECT_NE(confirm.body.find("<title>Confirm - qv_admin</title>"), std::string::npos);
  EXPECT_NE(confirm.body.find("<code>restart_computer</code> now?"), std::string::npos);
  EXPECT_EQ(confirm.body.find(kMessage18), std::string::npos);
  const std::string command = PendingCommand(confirm.body);
  EXPECT_EQ(command, "restart_computer");

  // Sending that hidden value back with "confirm" ends the exchange. The server page returns with
  // the message once and no command left pending.
  Response done = Post({{"type", "server"}, {"command", command}, {"confirm", "ok"}});
  EXPECT_NE(done.body.find("<title>Server - qv_admin</title>"), std::string::npos);
  EXPECT_EQ(Occurrences(done.body, kMessage18), 1);
  EXPECT_EQ(PendingCommand(done.body), "");
}

TEST_F(PageProcess, ServerManagerChoosesItsPageByButtonsAndCommand) {
  struct Case {
    std::string query;
    std::string title;    // "" for an empty body
    std::string pending;  // the command the confirmation page names
    // Whether the message appears exactly once (true) or not at all (false).
    bool message;
  } cases[] = {
      {"type=server", "Server", "", false},
      {"type=server&restart_apache.x=5&restart_apache.y=9", "Confirm", "restart_apache", false},
      {"type=server&restart_computer.x=1", "Confirm", "restart_computer", false},
      {"type=server&restart_computer=ok&restart_apache=ok", "Confirm", "restart_apache", false},
      {"type=server&command=restart_apache", "Server", "", true},
      {"type=server&command=restart_computer&restart_apache=ok", "Server", "", true},
      {"type=server&command=Restart_apache&restart_apache=ok", "", "", false},
      {"type=server&command=%3Cscript%3E", "", "", false},
  };
  for (const auto& c : cases) {
    Response r = Get(c.query);
    EXPECT_EQ(r.Status(), 200) << c.query;
    if (c.title.empty()) {
      EXPECT_EQ(r.body, "") << c.query;
      continue;
    }
    EXPECT_NE(r.body.find("<title>" + c.title + " - qv_admin</title>"), std::string::npos) << c.query;
    EXPECT_EQ(PendingCommand(r.body), c.pending) << c.query;
    EXPECT_EQ(Occurrences(r.body, kMessage18), c.message ? 1 : 0) << c.query;
  }
}

// ---- shortcuts --------------------------------------------------------------------------

const Row kShortcutHeader = {"<td role=\"columnheader\"> Action </td>", "<td role=\"columnheader\"> Argument </td>",
                             "<td role=\"columnheader\"> Name </td>",
                             "<td class=\"c-check\" role=\"columnheader\"> Delete </td>"};

// The select tag is opened here but not closed, because NewShortcutRow appends "</select>" after
// the options it is given.
const std::string kThreeActions =
    "<select name=\"newaction\">\r\n"
    "<option value=\"changedir\">View dir</option>\r\n"
    "<option value=\"downloadfile\">Download file</option>\r\n"
    "<option value=\"deletefile\">Delete file</option>\r\n";
// These options follow the three file actions only when the account holds the process-manager
// right. The fixture login does, and the in-process shortcut test shows the list without them.
const std::string kProcessActions =
    "<option value=\"startprocess\">Start application</option>\r\n"
    "<option value=\"killprocess\">Stop application</option>\r\n";

// The last row of the shortcuts table: empty inputs for a new shortcut, with "new" shown where the
// other rows have a delete box.
Row NewShortcutRow(const std::string& actions) {
  return {"<td> <label><span class=\"vh\">Action of the new shortcut</span> " + actions + "</select></label> </td>",
          "<td> <label><span class=\"vh\">Argument of the new shortcut</span><input type=\"text\" "
          "name=\"newargument\"></label> </td>",
          "<td> <label><span class=\"vh\">Name of the new shortcut</span><input type=\"text\" "
          "name=\"newname\"></label> </td>",
          "<td class=\"c-check\"> <span class=\"hint\">new</span> </td>"};
}

TEST_F(PageProcess, ShortcutsPageListsTheAccountsShortcutAndReportsASubmit) {
  Response page = Get("type=shortcut");
  ASSERT_EQ(page.Status(), 200);
  // The fixture account's single stored shortcut is shown with its action label, argument and
  // name, then the new-shortcut row.
  const std::vector<Row> expected = {
      kShortcutHeader,
      {"<td> View dir </td>", "<td class=\"mono\"> C:\\windows\\temp\\ </td>",
       "<td role=\"rowheader\"> Windows Temp-dir </td>",
       "<td class=\"c-check\"> " + cgitest::Labelled("Delete", "<input type=\"checkbox\" name=\"delete.0\" value=\"ok\">") +
           " </td>"},
      NewShortcutRow(kThreeActions + kProcessActions),
  };
  EXPECT_EQ(TableRows(page.body), expected);
  EXPECT_EQ(page.body.find(kMessage18), std::string::npos);

  // A submit that asks to delete that shortcut and to add one still shows the same table, with the
  // message once. The stored shortcuts are not changed.
  Response submitted =
      Post({{"type", "shortcut"}, {"delete.0", "ok"}, {"newaction", "changedir"}, {"submit", "ok"}});
  EXPECT_EQ(TableRows(submitted.body), expected);
  EXPECT_EQ(Occurrences(submitted.body, kMessage18), 1);
  Response image = Get("type=shortcut&submit.x=3&submit.y=3");
  EXPECT_EQ(Occurrences(image.body, kMessage18), 1);
}

// ---- the data tree --------------------------------------------------------------------------

// Every file under dir with its content, except the sessions (each request
// renews its session) and the log.
std::map<std::string, std::string> Files(const FixtureTree& tree) {
  // Keyed by the path relative to the tree's root, so two snapshots compare equal whatever order
  // the directory is walked in. Directories are recorded as "<dir>", so a new empty directory also
  // shows up as a difference.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(tree.root)) {
    const std::string rel = fs::relative(e.path(), tree.root).string();
    // rfind(prefix, 0) == 0 is a starts-with test. Note that the "log" prefix skips every path
    // whose name begins with those letters, not only one directory.
    if (rel.rfind("qv_admin_light/sessions", 0) == 0 || rel.rfind("log", 0) == 0) continue;
    files[rel] = e.is_regular_file() ? tree.ReadFile(rel) : "<dir>";
  }
  return files;
}

TEST_F(PageProcess, NoRequestToThesePagesWritesAFile) {
  // The snapshot is taken after SetUp's login, so only the requests below are measured against it.
  const auto before = Files(tree);
  for (const auto& q : {"type=process", "type=process&kill_app=ok&kill_app_id=0001", "type=process&start_app=ok",
                        "type=server", "type=server&restart_apache=ok", "type=server&command=restart_apache",
                        "type=server&command=restart_computer", "type=server&command=other", "type=shortcut",
                        "type=shortcut&submit=ok&delete.0=ok&newaction=changedir&newargument=C%3A%5C&newname=n"}) {
    EXPECT_EQ(Get(q).Status(), 200) << q;
  }
  EXPECT_EQ(Get(ShortcutQuery("startprocess:C:\\x.exe")).Status(), 200);
  EXPECT_EQ(Files(tree), before);
}

// ---- in-process: what the account's group decides -------------------------------------------

// A CGI engine on memory streams; headers come out as lines.
class TMemoryCgi : public THttpEngine {
 public:
  void WriteHeaderLine(const std::string& name, const std::string& value) override {
    // A header with an empty value is written as its name alone, which is how a status line such
    // as one holding "302" reaches the output.
    CurrentRequest().output->WriteString((value.empty() ? name : name + ": " + value) + "\r\n");
  }
  // The blank line that ends the headers is what Run splits on.
  void EndHeaders() override { CurrentRequest().output->WriteString("\r\n"); }

  // Runs one GET request through the engine with the given page function as its handler. The
  // output is split at the first blank line into headers and body.
  Response Run(const std::string& query, void (*page)()) {
    OnExecRequest = [page](TObject*) { page(); };
    auto vars = std::make_unique<TStringList>(true);
    vars->Add("REQUEST_METHOD=GET");
    vars->Add("QUERY_STRING=" + query);
    TMemoryStream input, output;
    ProcessRequest(&input, &output, std::move(vars));
    Response r;
    r.raw = output.Data();
    size_t end = r.raw.find("\r\n\r\n");
    // The headers keep their last "\r\n" (end + 2), so every header line ends with CRLF;
    // Redirected relies on this. Without a blank line, all the output counts as headers and the
    // body is empty.
    r.headers = end == std::string::npos ? r.raw : r.raw.substr(0, end + 2);
    r.body = end == std::string::npos ? "" : r.raw.substr(end + 4);
    return r;
  }
};

class PageInProcess : public ::testing::Test {
 protected:
  // One tree serves the whole suite. The working directory is switched to it before the form is
  // created, and TearDownTestSuite undoes the steps in reverse order, restoring the directory
  // before the tree is deleted.
  static void SetUpTestSuite() {
    tree = new FixtureTree;
    saved = fs::current_path();
    fs::current_path(tree->root);  // the pages open their templates relative to it
    form = new TForm1;
  }
  static void TearDownTestSuite() {
    delete form;
    fs::current_path(saved);
    delete tree;
  }
  // Each test starts with empty documents and a cleared shared state in App, so no account, group
  // list or pending command carries over from an earlier test.
  void SetUp() override {
    App.ConfDoc = std::make_unique<XMLFile>();
    App.UserDoc = std::make_unique<XMLFile>();
    App.GroupsDoc = std::make_unique<XMLFile>();
    App.ErrorCode = 0;
    App.ShortcutCommand.clear();
    App.ActDir = App.CommandText = "";
  }
  // The account: its group and its shortcuts (name, stored command). Values
  // go into the document as they are, whatever characters they hold.
  static void SetAccount(const std::string& group, const std::vector<std::pair<std::string, std::string>>& cuts) {
    // The document is first built with placeholder texts: G for the group, and Nn and Cn for name
    // and command n. The grid cells are then overwritten, so values holding markup or entity
    // characters never pass through the XML parser.
    std::string xml = "<user><password>x</password><group>G</group><shortcuts>";
    for (size_t i = 0; i < cuts.size(); ++i)
      xml += "<cut><name>N" + std::to_string(i) + "</name><command>C" + std::to_string(i) + "</command></cut>";
    xml += "</shortcuts></user>";
    App.UserDoc->LoadFromString(xml);
    XMLGrid& g = *App.UserDoc->Grid;
    for (int r = 0; r < g.RowCount(); ++r)
      for (int c = 0; c < g.ColCount(); ++c) {
        const std::string v = g.GetCell(r, c);
        // Matching is by the whole cell text, so "N1" never matches a cell holding "N10", and the
        // password "x" is left alone.
        if (v == "G") g.SetCell(r, c, group);
        for (size_t i = 0; i < cuts.size(); ++i) {
          if (v == "N" + std::to_string(i)) g.SetCell(r, c, cuts[i].first);
          if (v == "C" + std::to_string(i)) g.SetCell(r, c, cuts[i].second);
        }
      }
  }
  static FixtureTree* tree;
  static fs::path saved;
  static TForm1* form;
  TMemoryCgi engine;
};
FixtureTree* PageInProcess::tree = nullptr;
fs::path PageInProcess::saved;
TForm1* PageInProcess::form = nullptr;

// A redirect here means status 302 somewhere in the headers, a Location line pointing exactly at
// the program, and nothing in the body.
bool Redirected(const Response& r) {
  return r.headers.find("302") != std::string::npos &&
         r.headers.find("Location: qv_admin_light.qvc\r\n") != std::string::npos && r.body.empty();
}

TEST_F(PageInProcess, TheGroupsRightsDecideBetweenThePageAndARedirect) {
  const std::string staffAllowDeny =
      "<groups><group><id>staff</id><processmanager>allow</processmanager><servermanager>deny</servermanager>"
      "</group></groups>";
  // process and server state whether the account may see each page (true) or is redirected
  // (false).
  struct Case {
    const char* what;
    std::string group;
    std::string groups;
    bool process, server;
  } cases[] = {
      {"admin needs no group", "admin", "<groups><group><id>admin</id><processmanager>deny</processmanager>"
                                        "<servermanager>deny</servermanager></group></groups>", true, true},
      {"one right, not the other", "staff", staffAllowDeny, true, false},
      {"exact lower case only", "staff", "<groups><group><id>staff</id><processmanager>Allow</processmanager>"
                                         "<servermanager>yes</servermanager></group></groups>", false, false},
      {"any allow among groups of that id", "staff",
       "<groups><group><id>staff</id><processmanager>deny</processmanager><servermanager>deny</servermanager>"
       "</group><group><id>staff</id><processmanager>allow</processmanager><servermanager>allow</servermanager>"
       "</group></groups>", true, true},
      {"a group that does not exist", "ghost", staffAllowDeny, false, false},
      {"the group name is exact", "Staff", staffAllowDeny, false, false},
  };
  for (const auto& c : cases) {
    SetAccount(c.group, {});
    App.GroupsDoc->LoadFromString(c.groups);
    // Both requests ask for an action, so an allowed page must also carry the message. This is
    // what the two checks after the redirect checks rely on.
    Response process = engine.Run("type=process&kill_app=ok", ProcessManagerPage);
    Response server = engine.Run("type=server&command=restart_apache", ServerManagerPage);
    EXPECT_EQ(Redirected(process), !c.process) << c.what << "\n" << process.raw.substr(0, 300);
    EXPECT_EQ(Redirected(server), !c.server) << c.what << "\n" << server.raw.substr(0, 300);
    // A redirect carries no message; a page the account may see carries it.
    EXPECT_EQ(process.body.find(kMessage18) != std::string::npos, c.process) << c.what;
    EXPECT_EQ(server.body.find(kMessage18) != std::string::npos, c.server) << c.what;
  }
}

TEST_F(PageInProcess, ShortcutRowsFollowTheirCommandsAndEscapeTheirTexts) {
  // The commands cover a known action ("killprocess"), an unknown one ("copyfile"), text with no
  // colon, markup in both name and argument, and an argument that itself holds colons.
  SetAccount("staff", {{"Stop notepad", "killprocess:notepad.exe"},
                       {"copy", "copyfile:C:\\a.txt"},
                       {"bare", "no colon here"},
                       {"<i>%dir%#</i>", "changedir:C:\\<b>%errorcode%#\\"},
                       {"fetch", "downloadfile:C:\\x:y"}});
  // This group has no process-manager right, so the new-shortcut row must offer only the three
  // file actions.
  App.GroupsDoc->LoadFromString(
      "<groups><group><id>staff</id><processmanager>deny</processmanager></group></groups>");
  Response r = engine.Run("type=shortcut", ShortcutsPage);
  // The checkbox name carries the shortcut's position in the account, so delete.3 refers to the
  // fourth shortcut.
  auto box = [](int i) {
    return "<td class=\"c-check\"> " +
           cgitest::Labelled("Delete", "<input type=\"checkbox\" name=\"delete." + std::to_string(i) + "\" value=\"ok\">") +
           " </td>";
  };
  // Only the text before the first colon is read as the action, so "downloadfile:C:\\x:y" keeps
  // "C:\\x:y" as its argument. Text with no colon becomes the argument in full, with no action
  // cell.
  const std::vector<Row> expected = {
      kShortcutHeader,
      {"<td> Stop application </td>", "<td class=\"mono\"> notepad.exe </td>", "<td role=\"rowheader\"> Stop notepad </td>", box(0)},
      // No label, no action cell: the row is one cell short.
      {"<td class=\"mono\"> C:\\a.txt </td>", "<td role=\"rowheader\"> copy </td>", box(1)},
      {"<td class=\"mono\"> no colon here </td>", "<td role=\"rowheader\"> bare </td>", box(2)},
      {"<td> View dir </td>", "<td class=\"mono\"> C:\\&#60;b&#62;&#37;errorcode&#37;&#35;\\ </td>",
       "<td role=\"rowheader\"> &#60;i&#62;&#37;dir&#37;&#35;&#60;/i&#62; </td>", box(3)},
      {"<td> Download file </td>", "<td class=\"mono\"> C:\\x:y </td>", "<td role=\"rowheader\"> fetch </td>", box(4)},
      // Without the process-manager right the process actions are not offered.
      NewShortcutRow(kThreeActions),
  };
  EXPECT_EQ(TableRows(r.body), expected);
}

TEST(ProcessIdText, AtLeastFourUpperCaseHexDigits) {
  // The same formatting rule as HexId, taken straight from the program's own function, including
  // values above four digits.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0000"}, {4, "0004"}, {420, "01A4"}, {0xFFFF, "FFFF"}, {0x10000, "10000"}, {4194303, "3FFFFF"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(ProcessIdText(id), text) << id;
}

}  // namespace
}  // namespace qv
