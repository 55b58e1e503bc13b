// The form's shared machinery on memory streams: shortcut splitting, the
// application's template entries and messages, escaping of outside text, the
// menu rights, buttons, and the flushes while a page's lines are sent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/DataPage.h"
#include "admin/Form.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "engine/RequestContext.h"
#include "xml/xmlTools.h"

namespace qv {
namespace {

// A CGI engine on memory streams that notes, at every flush, how many
// lines of body the response holds so far.
class TRecordingEngine : public THttpEngine {
 public:
  void WriteHeaderLine(const std::string& name, const std::string& value) override {
    CurrentRequest().output->WriteString((value.empty() ? name : name + ": " + value) + "\r\n");
  }
  void EndHeaders() override { CurrentRequest().output->WriteString("\r\n"); }
  void Flush() override {
    RequestContext& ctx = CurrentRequest();
    if (!inWriteFlushed_ && ctx.active && !ctx.capture && ctx.outputBuffer) flushedAtLines.push_back(BodyLines());
    THttpEngine::Flush();
  }
  // A flush with its bytes: noted once, with the bytes counted, whether the
  // engine sends them straight or through its buffer and Flush.
  void WriteFlushed(const void* bytes, long long count) override {
    RequestContext& ctx = CurrentRequest();
    if (ctx.active && !ctx.capture && ctx.outputBuffer)
      flushedAtLines.push_back(BodyLines(std::string(static_cast<const char*>(bytes), static_cast<size_t>(count))));
    inWriteFlushed_ = true;
    THttpEngine::WriteFlushed(bytes, count);
    inWriteFlushed_ = false;
  }
  int BodyLines(const std::string& more = "") {
    RequestContext& ctx = CurrentRequest();
    std::string all = sent_->Data() + ctx.outputBuffer->Data() + more;
    size_t end = all.find("\r\n\r\n");
    std::string body = end == std::string::npos ? all : all.substr(end + 4);
    int n = 0;
    for (size_t p = body.find("\r\n"); p != std::string::npos; p = body.find("\r\n", p + 2)) ++n;
    return n;
  }

  // Runs handler as the request of the query string; returns the whole response.
  std::string Run(const std::string& query, const std::function<void()>& handler, const std::string& cookie = "") {
    OnExecRequest = [&](TObject*) { handler(); };
    auto vars = std::make_unique<TStringList>(true);
    vars->Add("REQUEST_METHOD=GET");
    vars->Add("QUERY_STRING=" + query);
    if (!cookie.empty()) vars->Add("HTTP_COOKIE=" + cookie);
    TMemoryStream input, output;
    sent_ = &output;
    ProcessRequest(&input, &output, std::move(vars));
    sent_ = nullptr;
    return output.Data();
  }
  std::vector<int> flushedAtLines;

 private:
  TMemoryStream* sent_ = nullptr;
  bool inWriteFlushed_ = false;
};

std::string Body(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(end + 4);
}

class AdminForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { form = new TForm1; }
  static void TearDownTestSuite() {
    delete form;
    form = nullptr;
  }
  void SetUp() override {
    App.UserDoc = std::make_unique<XMLFile>();
    App.GroupsDoc = std::make_unique<XMLFile>();
    App.ConfDoc = std::make_unique<XMLFile>();
    App.ActDir = App.CommandText = App.GroupName = App.ShortcutOptions = "";
    App.ErrorCode = 0;
  }
  // Renders a template through the form's filter within a request.
  std::string Render(const std::string& text) {
    return Body(engine.Run("", [&] {
      Form1->MemoFilter->Text.SetText(text);
      Form1->MemoFilter->Render();
    }));
  }
  static TForm1* form;
  TRecordingEngine engine;
};
TForm1* AdminForm::form = nullptr;

TEST(SplitShortcut, CommandDirectoryAndFile) {
  struct Case {
    const char* decoded;
    const char* command;
    const char* dir;
    const char* file;
  } cases[] = {
      {"changedir:C:\\windows\\temp\\", "changedir", "C:\\windows\\temp\\", ""},
      {"downloadfile:C:\\data\\data", "downloadfile", "C:\\data\\", "data"},
      {"deletefile:C:file.txt", "deletefile", "C:", "file.txt"},  // the file part ends at ":" too
      {"foo", "", "", "foo"},                                      // no colon: no command, all argument
      {"foo\\bar", "", "foo\\", "bar"},
      {"cmd:", "cmd", "", ""},
      {":C:\\x", "", "C:\\", "x"},
      {"killprocess:1234", "killprocess", "", "1234"},
      {"a:b:c\\d:e", "a", "b:c\\d:", "e"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    TShortcutParts p = SplitShortcut(c.decoded);
    EXPECT_EQ(p.Command, c.command) << c.decoded;
    EXPECT_EQ(p.Dir, c.dir) << c.decoded;
    EXPECT_EQ(p.File, c.file) << c.decoded;
  }
}

TEST(HtmlText, MarkupAndEntryCharactersBecomeReferences) {
  EXPECT_EQ(HtmlText("plain name-1.txt"), "plain name-1.txt");
  EXPECT_EQ(HtmlText("<script>alert(\"x\")</script>"), "&#60;script&#62;alert(&#34;x&#34;)&#60;/script&#62;");
  EXPECT_EQ(HtmlText("%dir%#1&'"), "&#37;dir&#37;&#35;1&#38;&#39;");
  EXPECT_EQ(HtmlText("caf\xe9"), "caf&#233;");
}

TEST_F(AdminForm, EntriesWriteTheApplicationState) {
  App.ActDir = "C:\\a b\\<x>%dir%\\";
  App.CommandText = "restart_apache";
  App.GroupName = "<b>g%errorcode%</b>";
  App.ShortcutOptions = "<option value=\"v\">n</option>\r\n";
  App.ErrorCode = 4;
  EXPECT_EQ(Render("[%dir%][%actdir%][%command%][%groupname%][%errorcode%][%other%][%shortcutoptions%]"),
            "[C:\\a b\\&#60;x&#62;&#37;dir&#37;\\][C%3A\\a+b\\%3Cx%3E%25dir%25\\][restart_apache]"
            "[&#60;b&#62;g&#37;errorcode&#37;&#60;/b&#62;][No access to the selected command][%other%]"
            "[<option value=\"v\">n</option>\r\n]\r\n");
}

TEST_F(AdminForm, ErrorCodesOutsideTheTableWriteNothing) {
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {0, ""},
      {1, "Wrong username or password"},
      {2, "Error uploading file"},
      {3, "User account error, please contact system administrator"},
      {13, "Grou pname must only contain letters, digits and - _ ."},
      {17, "Name already exists"},
      {18, "This function is deactivated in the light version. Download the full version at "},
      {20, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    App.ErrorCode = c.code;
    EXPECT_EQ(Render("<p>%errorcode%</p>"), "<p>" + c.text + "</p>\r\n") << c.code;
    EXPECT_EQ(ErrorMessage(c.code), c.text);
  }
  // The refusal of a login attempt names the wait.
  App.ErrorCode = msgTooManyLogins;
  for (auto [seconds, text] : {std::pair{37LL, "37 seconds"}, std::pair{1LL, "1 second"}}) {
    App.RetryAfterSeconds = seconds;
    EXPECT_EQ(Render("<p>%errorcode%</p>"), std::string("<p>Too many failed logins, please try again in ") + text +
                                                "</p>\r\n");
  }
  App.RetryAfterSeconds = 0;
}

TEST_F(AdminForm, InitRequestSplitsTheCookieAndListsTheAccountsShortcuts) {
  struct Case {
    const char* cookie;  // the Cookie header's value of qv_admin, URL-encoded
    const char* value;
    const char* user;
  } cases[] = {
      {"admin%245", "admin$5", "admin"},
      {"bob%241%242", "bob$1$2", "bob"},
      {"admin5", "admin5", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    App.ErrorCode = 7;
    App.ShortcutCommand = "x";
    engine.Run("", [] { InitRequest(); }, std::string("qv_admin=") + c.cookie);
    EXPECT_EQ(App.CookieValue, c.value);
    EXPECT_EQ(App.SessionUser, c.user);
    EXPECT_EQ(App.ErrorCode, 0);
    EXPECT_EQ(App.ShortcutCommand, "");
    EXPECT_EQ(App.UserDoc->GetValue("user.group"), "admin");
    EXPECT_EQ(App.ShortcutOptions, "<option value=\"changedir%3AC%3A\\windows\\temp\\\">Windows Temp-dir</option>\r\n");
  }
}

TEST_F(AdminForm, ShortcutNamesAreEscapedAndCommandsUrlEncoded) {
  App.UserDoc->LoadFromString(
      "<user><shortcuts>"
      "<cut><name>&lt;b&gt;</name><command>changedir:C:\\x\\</command></cut>"
      "<cut><name>%dir% #1 \"q\"</name><command>downloadfile:C:\\a\"b</command></cut>"
      "</shortcuts></user>");
  BuildShortcutOptions();
  EXPECT_EQ(App.ShortcutOptions,
            "<option value=\"changedir%3AC%3A\\x\\\">&#38;lt;b&#38;gt;</option>\r\n"
            "<option value=\"downloadfile%3AC%3A\\a%22b\">&#37;dir&#37; &#35;1 &#34;q&#34;</option>\r\n");
}

TEST_F(AdminForm, MenuRightsFollowTheGroup) {
  const std::string menu =
      "<table><tr>\n<td><a href=\"?type=file\">Files</a></td>\n"
      "<td><!--0--><a>Processes</a></td>\n<td><!--1--><a>Server</a></td>\n"
      "<td><!--2--><a>Users</a></td>\n<td><!--3--><a>Groups</a></td>\n</tr></table>\n";
  App.GroupsDoc->LoadFromString(
      "<groups>"
      "<group><id>ops</id><processmanager>allow</processmanager><servermanager>deny</servermanager></group>"
      "<group><id>web</id><processmanager>deny</processmanager><servermanager>allow</servermanager></group>"
      "<group><id>twice</id><processmanager>deny</processmanager></group>"
      "<group><id>twice</id><processmanager>allow</processmanager></group>"
      "<group><id>caps</id><processmanager>Allow</processmanager></group>"
      "</groups>");
  struct Case {
    const char* group;
    bool processes, server, adminCells;
  } cases[] = {
      {"admin", true, true, true},     {"ops", true, false, false},    {"web", false, true, false},
      {"twice", true, false, false},   {"caps", false, false, false},  {"missing", false, false, false},
      {"Admin", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    App.UserDoc->LoadFromString(std::string("<user><group>") + c.group + "</group></user>");
    TStringList lines;
    lines.SetText(menu);
    ApplyMenuRights(lines);
    const std::string text = lines.Text();
    auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
    EXPECT_TRUE(has("Files"));
    EXPECT_EQ(has("Processes"), c.processes);
    EXPECT_EQ(has("Server"), c.server);
    EXPECT_EQ(has("Users"), c.adminCells);
    EXPECT_EQ(has("Groups"), c.adminCells);
    // A removed cell leaves no half of itself behind.
    size_t opens = 0, closes = 0;
    for (size_t p = text.find("<td"); p != std::string::npos; p = text.find("<td", p + 1)) ++opens;
    for (size_t p = text.find("</td>"); p != std::string::npos; p = text.find("</td>", p + 1)) ++closes;
    EXPECT_EQ(opens, closes);
  }
}

TEST_F(AdminForm, ButtonsCountWithOrWithoutImageCoordinates) {
  bool plain = false, image = false, absent = true, empty = true;
  engine.Run("delete=Delete&upload.x=4&upload.y=7&blank=", [&] {
    plain = ButtonPressed("delete");
    image = ButtonPressed("upload");
    absent = ButtonPressed("mkdir");
    empty = ButtonPressed("blank");
  });
  EXPECT_TRUE(plain);
  EXPECT_TRUE(image);
  EXPECT_FALSE(absent);
  EXPECT_FALSE(empty);
}

TEST_F(AdminForm, PageLinesAreRenderedAndFlushedAfterLines1And51And101) {
  App.ActDir = "C:\\d\\";
  TStringList out;
  for (int i = 0; i < 120; ++i) out.Add("<p>" + std::to_string(i) + " %dir%</p>");
  std::string response = engine.Run("", [&] { SendPageLines(out); });
  // Lines 1, 51 and 101 are flushed as they are written; the rest goes at the end of the request.
  ASSERT_GE(engine.flushedAtLines.size(), 3u);
  EXPECT_EQ(std::vector<int>(engine.flushedAtLines.begin(), engine.flushedAtLines.begin() + 3),
            (std::vector<int>{1, 51, 101}));
  for (size_t k = 3; k < engine.flushedAtLines.size(); ++k) EXPECT_EQ(engine.flushedAtLines[k], 120);
  // Each line is stored back rendered, and the body is those lines in order.
  EXPECT_EQ(out[7], "<p>7 C:\\d\\</p>\r\n");
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "<p>" + std::to_string(i) + " C:\\d\\</p>\r\n";
  EXPECT_EQ(Body(response), expected);
}

TEST_F(AdminForm, ARenderedPageGoesOutAsItsLinesWouldLineByLine) {
  // A long listing is rendered whole and then sent in portions: the body and
  // the lines after which it is flushed must be those of SendDataPage over
  // the same lines, also where lines fill the page text's chunks exactly or
  // overrun them, and where the text goes out in parts while it is made.
  App.ActDir = "C:\\d\\";
  TPagePieces pieces;
  pieces.Head.Add("<p>%dir%</p>");
  pieces.Head.Add("<table>");
  pieces.Cells = {{"<td>Name</td>", "<td>Size</td>"}, {"<td>%data%</td>", "<td>%data%</td>"}};
  pieces.Tail.Add("</table>");
  pieces.Tail.Add("<p>#dir#</p>");
  const std::string big(300 * 1024, 'b');  // more than a chunk alone
  const std::string chunkFill(256 * 1024 - 11, 'c');  // in "<td>", "</td>" and a line end: a chunk exactly
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"no rows", {}},
      {"30 short rows", std::vector<std::vector<std::string>>(30, {"a %dir%", "1"})},
      {"rows around a line larger than a chunk",
       {{"x", "1"}, {big, "2"}, {"y", "3"}, {std::string(200 * 1024, 'd'), "4"}, {"z", "5"}}},
      {"a line that fills a chunk", {{chunkFill, ""}, {"after", "%dir%"}, {chunkFill, "x"}}},
      {"more than is rendered before a part goes out",
       std::vector<std::vector<std::string>>(90, {std::string(30 * 1024, 'e'), "%dir%"})},
  };
  for (const auto& c : cases) {
    auto rows = [&c, &pieces](auto& out) {
      for (const auto& r : c.rows) AddTableRow(out, pieces.Cells[1], r);
    };
    engine.flushedAtLines.clear();
    const std::string expected =
        Body(engine.Run("", [&] { SendDataPage(pieces, [&](TStringList& out) { rows(out); }); }));
    const std::vector<int> expectedFlushes = engine.flushedAtLines;
    engine.flushedAtLines.clear();
    const std::string body = Body(engine.Run("", [&] {
      SendRenderedDataPage(pieces, [&](TPageText& out) {
        TStringList lines;
        rows(lines);
        for (const std::string& line : lines.Items()) out.Add(line);
      });
    }));
    EXPECT_EQ(body.size(), expected.size()) << c.what;
    EXPECT_TRUE(body == expected) << c.what;
    EXPECT_EQ(engine.flushedAtLines, expectedFlushes) << c.what;
  }
}

TEST_F(AdminForm, LinesWithAndWithoutEntriesComeOutAsTheFilterMakesThem) {
  // Lines without "%" or "#" skip the filter; each line must still come out
  // exactly as a filter run would make it, next to lines that need one.
  App.ActDir = "D";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<td>plain</td>", "<td>plain</td>\r\n"},
      {"", "\r\n"},
      {"<td>%dir%</td>", "<td>D</td>\r\n"},
      {"<td>&#37; &#35;</td>", "<td>&#37; &#35;</td>\r\n"},
      {"100% sure", "100% sure\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"#dir#", "D\r\n"},
      // A listing's link: its "%"s open no entry and the line is taken as it is.
      {"<a href=\"x?actdir=C%3A\\d\\&filename=a%2Db.txt\">a-b.txt</a>",
       "<a href=\"x?actdir=C%3A\\d\\&filename=a%2Db.txt\">a-b.txt</a>\r\n"},
      // "%3A%" closes as an unknown entry, which the page writes back.
      {"C%3A%5Cbig%5C %dir%", "C%3A%5Cbig%5C D\r\n"},
  };
  TStringList out;
  std::string expected;
  for (const auto& c : cases) {
    out.Add(c.first);
    expected += c.second;
  }
  EXPECT_EQ(Body(engine.Run("", [&] { SendPageLines(out); })), expected);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[static_cast<int>(i)], cases[i].second) << i;
}

TEST_F(AdminForm, AMultiLineValueStaysInItsLine) {
  TStringList out;
  out.Add("<td>a\r\nb %dir%</td>");
  App.ActDir = "X";
  EXPECT_EQ(Body(engine.Run("", [&] { SendPageLines(out); })), "<td>a\r\nb X</td>\r\n");
}

}  // namespace
}  // namespace qv
