// One request from set-up to end: body reading, allowed methods, limits, the
// error pages and their log lines, the event order, the log file and the
// forwarding of settings to the engine that serves requests.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/CGISEng.h"
#include "engine/HttpEng.h"
#include "engine/RequestContext.h"
#include "httpeng_test_support.h"

using namespace qv;
using qv::test::MemoryEngine;

namespace {


// The file name of the running program after its last slash; the log file is named after it.
std::string ProgramName() {
  std::string p = ModulePath();
  return p.substr(p.rfind('/') + 1);
}

// Empty when the response has no blank line ending its headers.
std::string BodyOf(const std::string& response) {
  size_t p = response.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : response.substr(p + 4);
}

// Each test writes its log into a directory of its own.
class Request : public ::testing::Test {
 protected:
  std::string Log() { return qv::test::ReadFileBytes(logDir + "/" + ProgramName() + ".Log"); }
  qv::test::TempDir logTemp{"qv_engine_test_"};
  const std::string logDir = logTemp.Path();
  // Declared after logDir, which is initialised from logTemp, so members are set up in that order.
  // CGI_LOG_DIR points at the test's own directory for as long as the fixture lives.
  qv::test::ScopedEnv logEnv{"CGI_LOG_DIR", logDir};
};

// The first-exec event runs only on the first request of an engine. The prepare event receives the
// engine itself as sender; anything else would add `?` to the trace.
TEST_F(Request, EventsRunInOrderAndTheFirstOnlyOnce) {
  MemoryEngine e;
  std::string order;
  e.SetOnPrepareRequest([&](TObject* s) { order += s == &e ? "prepare," : "?"; });
  e.SetOnFirstExecRequest([&](TObject*) { order += "first,"; });
  e.SetOnExecRequest([&](TObject*) { order += "exec(" + HttpGetVariable("a", "") + "),"; });
  e.SetOnLastExecRequest([&](TObject*) { order += "last,"; });
  e.Run({"QUERY_STRING=a=1"});
  e.Run({"QUERY_STRING=a=2"});
  EXPECT_EQ(order, "prepare,first,exec(1),last,prepare,exec(2),last,");
  EXPECT_EQ(e.terminated, 2);  // CGIAutoTerminate ends every request
  // With automatic termination off, a third request leaves the count at 2.
  e.SetCGIAutoTerminate(false);
  e.Run({});
  EXPECT_EQ(e.terminated, 2);
}

// The half page and the added header are discarded. The error page escapes the message as numeric
// entities (`<` as `&#60;`, `&` as `&#38;`, `"` as `&#34;`), while the log line keeps the raw
// text.
TEST_F(Request, ThrowingHandlerGivesTheErrorPageAndALogLine) {
  MemoryEngine e;
  e.SetOnExecRequest([&](TObject*) {
    HttpWrite("half a page");
    e.AddHeader("X-Dropped", "1");
    throw Exception("bad <input> & \"more\"");
  });
  std::string out = e.Run({"SERVER_SOFTWARE=Apache"});
  EXPECT_EQ(out,
            "Status: 200 OK\r\ncontent-type: text/html\r\n\r\n"
            "<html><body>Unhandled Exception: bad &#60;input&#62; &#38; &#34;more&#34;</body></html>\r\n");
  EXPECT_GE(e.terminated, 1);
  std::string log = Log();
  ASSERT_FALSE(log.empty());
  // date, time, two blanks after the comma, the request id, the text, CR LF
  std::string line = log.substr(0, log.find("\r\n") + 2);
  // The request id starts at character 22, after 19 characters of date and time and `,  `, so a
  // shorter line cannot hold one.
  ASSERT_GT(line.size(), 22u) << line;
  EXPECT_EQ(line.substr(19, 3), ",  ") << line;
  size_t colon = line.find(" : ");
  // The id runs from character 22 up to ` : `.
  int id = std::stoi(line.substr(22, colon - 22));
  EXPECT_TRUE(id >= 0 && id <= 9999);
  EXPECT_EQ(line.substr(colon), " : Unhandled Exception: bad <input> & \"more\"\r\n");
  TDateTime logged;
  // The first 19 characters must parse as a date and time.
  EXPECT_TRUE(TryStrToDateTime(line.substr(0, 19), logged)) << line;
}

// A WML client gets the error as a WML card, with the message escaped the same way.
TEST_F(Request, WmlClientsGetTheWmlErrorPage) {
  MemoryEngine e;
  e.SetOnExecRequest([&](TObject*) { throw Exception("x<y"); });
  std::string out = e.Run({"SERVER_SOFTWARE=Apache", "HTTP_ACCEPT=text/vnd.wap.wml"});
  EXPECT_EQ(out,
            "Status: 200 OK\r\ncontent-type: text/vnd.wap.wml\r\n\r\n"
            "<?xml version=\"1.0\"?>\r\n"
            "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n\r\n"
            "<wml>\r\n<card id=\"Exception\" newcontext=\"false\" title=\"Server error\">\r\n"
            "<p>Error: x&#60;y\r\n</p>\r\n</card>\r\n</wml>\r\n\r\n");
}

// When a request error handler is set, what it writes becomes the page and nothing is logged.
TEST_F(Request, RequestErrorHandlerTakesTheErrorAndLibraryErrorsAreCaught) {
  MemoryEngine e;
  std::string seen;
  e.SetOnExecRequest([&](TObject*) { throw Exception("handled"); });
  e.SetOnRequestError([&](TObject*, const Exception& ex) {
    seen = ex.Message();
    HttpWrite("own error page");
  });
  EXPECT_EQ(BodyOf(e.Run({})), "own error page");
  EXPECT_EQ(seen, "handled");
  EXPECT_EQ(Log(), "");

  // An error raised by the error handler itself gets the engine's page; so
  // does an error of the standard library.
  e.SetOnRequestError([&](TObject*, const Exception&) { throw Exception("second"); });
  // An error thrown by the handler itself gets the engine's page, with the handler's own message.
  EXPECT_EQ(BodyOf(e.Run({})), "<html><body>Unhandled Exception: second</body></html>\r\n");
  e.SetOnRequestError(nullptr);
  e.SetOnExecRequest([&](TObject*) { (void)std::string("abc").at(10); });
  // Here `at(10)` throws a standard exception, and its text becomes the message.
  EXPECT_NE(BodyOf(e.Run({})).find("Unhandled Exception: basic_string"), std::string::npos);
}

// AutoReadLimit 10 rejects an 11-byte body, while 0 means no limit and 11 lets it through. A
// disallowed method is named in upper case even when sent as `post`. A POST whose value `a` is in
// both the query and the body gets the body's value. A multipart POST counts as PUT, while a PUT
// that is allowed takes `a` from its query.
TEST_F(Request, MethodsAndLimits) {
  struct Case {
    bool get, post, put;
    int limit;
    std::vector<std::string> env;
    const char* body;
    const char* expected;  // the page: the error text or the value of "a"
  } cases[] = {
      {true, true, false, 10, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=11"}, "a=123456789",
       "Unhandled Exception: Content length exceeds allowed limit"},
      {true, true, false, 0, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=11"}, "a=123456789", "a=123456789"},
      {true, true, false, 11, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=11"}, "a=123456789", "a=123456789"},
      {false, true, false, 0, {"REQUEST_METHOD=GET", "QUERY_STRING=a=1"}, "", "Unhandled Exception: Method not allowed (GET)"},
      {false, true, false, 0, {"REQUEST_METHOD=POST", "QUERY_STRING=a=q"}, "a=b", "a=b"},
      {true, false, false, 0, {"REQUEST_METHOD=post"}, "a=b", "Unhandled Exception: Method not allowed (POST)"},
      {true, true, false, 0, {"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=x"}, "",
       "Unhandled Exception: Method not allowed (PUT)"},
      {true, true, true, 0, {"REQUEST_METHOD=PUT", "QUERY_STRING=a=put"}, "a=body", "a=put"},
  };
  for (const auto& c : cases) {
    MemoryEngine e;
    e.AllowedMethods().SetGet(c.get);
    e.AllowedMethods().SetPost(c.post);
    e.AllowedMethods().SetPut(c.put);
    e.SetAutoReadLimit(c.limit);
    e.SetOnExecRequest([&](TObject*) { HttpWrite("a=" + HttpGetVariable("a", "")); });
    std::string body = BodyOf(e.Run(c.env, c.body));
    if (body.find("Unhandled") != std::string::npos)
      body = body.substr(12, body.find("</body>") - 12);
    EXPECT_EQ(body, c.expected) << c.env[0] << " " << c.body;
  }
}

// A pipe-like source: no known size, hands out at most `step` bytes per read.
class TrickleStream : public TMemoryStream {
 public:
  // Seeks back to 0 after writing so that reads start at the first byte.
  explicit TrickleStream(const std::string& data, long long step) : step_(step) {
    WriteString(data);
    Seek(0);
  }
  // With no known size the engine must read until the declared length or the end of input.
  bool HasKnownSize() const override { return false; }
  long long Read(void* b, long long n) override {
    ++reads;
    maxAsked = std::max(maxAsked, n);
    return TMemoryStream::Read(b, std::min(n, step_));
  }
  long long reads = 0, maxAsked = 0;

 private:
  long long step_;
};

// A 5002-byte body arrives in 300-byte pieces and must still decode completely.
TEST_F(Request, BodyReadsEndAtTheEndOfInput) {
  MemoryEngine e;
  std::string a;
  e.SetOnExecRequest([&](TObject*) { a = HttpGetVariable("a", ""); });
  auto run = [&](TStream& in, const std::string& length) {
    TMemoryStream out;
    auto vars = std::make_unique<TStringList>(true);
    vars->Add("REQUEST_METHOD=POST");
    vars->Add("CONTENT_LENGTH=" + length);
    e.ProcessRequest(&in, &out, std::move(vars));
  };
  // Reads of at most 1032 bytes; the whole body arrives in small pieces.
  std::string value(5000, 'v');
  TrickleStream trickle("a=" + value, 300);
  run(trickle, std::to_string(value.size() + 2));
  EXPECT_EQ(a, value);
  EXPECT_LE(trickle.maxAsked, 1032);

  // A body shorter than its declared length, and a declared length far beyond
  // any memory: the read ends with what arrived.
  for (const char* length : {"100", "2000", "1000000000000000"}) {
    // `a=short` is 7 bytes. Each declared length is larger, up to 10^15, and in every case the
    // read ends at the end of input.
    TrickleStream shortBody("a=short", 4);
    int64_t start = platform::MonotonicMs();
    run(shortBody, length);
    EXPECT_EQ(a, "short") << length;
    EXPECT_LT(platform::MonotonicMs() - start, 5000) << length;  // a read that waits for the rest never ends
  }
}

// With no input stream, ReadClient returns -1.
TEST_F(Request, ReadClientWithoutInput) {
  MemoryEngine e;
  e.SetAutoReadInput(false);
  long long got = 0;
  e.SetOnExecRequest([&](TObject*) {
    char buf[4];
    got = e.ReadClient(buf, sizeof buf);
  });
  TMemoryStream out;
  e.ProcessRequest(nullptr, &out, nullptr);
  EXPECT_EQ(got, -1);
}

// logEnv belongs to the fixture, so each Set here is undone when the test ends.
TEST_F(Request, LogFileLocation) {
  const std::string program = ModulePath();
  const std::string programDir = program.substr(0, program.rfind('/') + 1);
  const std::string name = ProgramName() + ".Log";
  // An absolute directory (this system's "/" form) as it is, normalised.
  logEnv.Set(logDir + "/./");
  EXPECT_EQ(LogFilePath(), logDir + "/" + name);
  // A relative directory lies beside the program and is created, one level.
  std::string rel = "qv_log_test_" + std::to_string(getpid());
  logEnv.Set(rel);
  EXPECT_EQ(LogFilePath(), programDir + rel + "/" + name);
  struct stat st {};
  EXPECT_EQ(stat((programDir + rel).c_str(), &st), 0);
  // Removes the directory the engine created beside the program.
  rmdir((programDir + rel).c_str());
  // Two missing levels cannot be created: the program's own directory is used.
  logEnv.Set(logDir + "/missing/deeper");
  EXPECT_EQ(LogFilePath(), programDir + name);
  // Unset: log/ beside the program.
  logEnv.Unset();
  EXPECT_EQ(LogFilePath(), programDir + "log/" + name);
}

// The engine constructed last is GlobalEngine and serves requests. Setters called on any other
// engine are passed on to it.
TEST(Settings, SettersForwardToTheServingEngine) {
  MemoryEngine first;
  first.SetNoCache(true);
  MemoryEngine second;  // constructed last: serves requests
  EXPECT_EQ(GlobalEngine, &second);
  // The first SetNoCache ran before the second engine existed, so it did not reach it.
  EXPECT_FALSE(second.NoCache());
  first.SetNoCache(true);
  first.SetTempDir("Uploads");
  first.SetDebugMode(DebugException);
  first.SetCGIAutoTerminate(false);
  first.SetSessionName("Mine");
  first.AllowedMethods().SetPut(true);
  first.CGISession().SetFileBased(false);
  EXPECT_TRUE(second.NoCache());
  EXPECT_EQ(second.TempDir(), "Uploads");
  EXPECT_EQ(second.DebugMode(), DebugException);
  EXPECT_FALSE(second.CGIAutoTerminate());
  EXPECT_EQ(second.SessionName(), "Mine");
  EXPECT_TRUE(second.AllowedMethods().Put());
  EXPECT_FALSE(second.CGISession().FileBased());
  EXPECT_EQ(second.CGISession().Visibility(), ThisApplication);
  // The serving engine's own setters do not reach back.
  second.SetNoCache(false);
  EXPECT_TRUE(first.NoCache());
  // BufferedOutput is not passed on: changing it on the first engine leaves the serving engine at
  // true.
  EXPECT_TRUE(first.BufferedOutput());
  first.SetBufferedOutput(false);
  EXPECT_TRUE(second.BufferedOutput());
}

TEST(Settings, ConstructionValuesAndTheSessionInvariant) {
  MemoryEngine e;
  EXPECT_TRUE(e.AllowedMethods().Get());
  EXPECT_TRUE(e.AllowedMethods().Post());
  EXPECT_FALSE(e.AllowedMethods().Put());
  EXPECT_EQ(e.AutoContentType(), "text/html");
  EXPECT_TRUE(e.AutoReadInput());
  EXPECT_TRUE(e.AutoHttpHeader());
  EXPECT_EQ(e.AutoReadLimit(), 0);
  EXPECT_EQ(e.CGIMode(), NormalMode);
  EXPECT_EQ(e.DebugMode(), NoDebug);
  EXPECT_FALSE(e.NoCache());
  EXPECT_EQ(e.TempDir(), "Temp");
  EXPECT_EQ(e.Version(), "6.5.1");
  EXPECT_TRUE(e.TrimVariables());
  EXPECT_TRUE(e.CGIAutoTerminate());
  TSessionProperties& s = e.CGISession();
  EXPECT_EQ(s.SessionName(), "Default");
  EXPECT_EQ(s.SessionType(), sPrivateCookie);
  EXPECT_TRUE(s.FileBased());
  EXPECT_EQ(s.Visibility(), AllApplications);
  EXPECT_EQ(s.EncryptionKey(), "5D0C3B8E91F2A7460E6B1C9D83F5A2E7");
  // Turning file-based sessions off forces visibility to ThisApplication, and setting
  // AllApplications turns file-based sessions back on.
  s.SetFileBased(false);
  EXPECT_EQ(s.Visibility(), ThisApplication);
  s.SetVisibility(AllApplications);
  EXPECT_TRUE(s.FileBased());
}

// Destroying the serving engine clears GlobalEngine. With no engine, HttpGetVariable returns an
// empty string rather than the default `d`.
TEST(Settings, TheEngineThatGoesAwayStopsServing) {
  auto e = std::make_unique<MemoryEngine>();
  EXPECT_EQ(GlobalEngine, e.get());
  e.reset();
  EXPECT_EQ(GlobalEngine, nullptr);
  EXPECT_EQ(HttpGetVariable("a", "d"), "");
}

// Nothing runs until DoCreate is called. On a form the existing OnCreate runs first and the
// request start follows. A data module with no handler runs only the request start. A plain
// component cannot be taken over and returns false.
TEST(Startup, OnCreateIsTakenOverAndTheKeptHandlerRunsFirst) {
  TForm form;
  std::string order;
  form.OnCreate = [&](TObject* s) { order += s == &form ? "form," : "?,"; };
  EXPECT_TRUE(TakeOverOnCreate(&form, [&] { order += "request,"; }));
  EXPECT_EQ(order, "");
  form.DoCreate();
  EXPECT_EQ(order, "form,request,");

  TDataModule module;
  order.clear();
  EXPECT_TRUE(TakeOverOnCreate(&module, [&] { order += "request,"; }));
  module.DoCreate();
  EXPECT_EQ(order, "request,");

  TComponent plain;
  EXPECT_FALSE(TakeOverOnCreate(&plain, [] {}));
}

// CGI_VERSION is cleared unless the case sets it. Apache with no version, or with `CGI/1.1`,
// counts as a standard CGI run. `cgi/1.1 win`, empty software and `ZB-Server` do not.
TEST(Startup, StandardCgiDetection) {
  struct Case {
    const char* software;
    const char* version;
    bool cgi;
  } cases[] = {
      {"Apache/2.4", nullptr, true}, {"Apache/2.4", "CGI/1.1", true}, {"Apache/2.4", "cgi/1.1 win", false},
      {"", nullptr, false},          {"ZB-Server", nullptr, false},
  };
  for (const auto& c : cases) {
    qv::test::ScopedEnv software("SERVER_SOFTWARE", c.software);
    qv::test::ScopedEnv version("CGI_VERSION");
    if (c.version) version.Set(c.version);
    EXPECT_EQ(IsStandardCGIRun(), c.cgi) << c.software << " " << (c.version ? c.version : "-");
  }
}

}  // namespace

namespace {

// Runs `body` in a child process; returns its exit code and how long it took.
std::pair<int, long long> InChild(const std::function<void()>& body) {
  // The child calls _exit(7) after body returns, so 7 means body ran to its end. _exit skips the
  // parent's atexit handlers in the child. Death by a signal is reported as -1.
  int64_t start = platform::MonotonicMs();
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(7);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, platform::MonotonicMs() - start};
}

// A deadline 50 ms ahead ends the child with code 0 long before its 5-second sleep is over.
TEST(WatchDog, EndsTheProcessOnceItsDeadlinePasses) {
  auto [code, ms] = InChild([] {
    TWatchDogThread dog;
    dog.SetDeadline(platform::MonotonicMs() + 50);
    platform::Sleep(5000);
  });
  EXPECT_EQ(code, 0);
  EXPECT_LT(ms, 3000);
  // A cleared deadline or a stopped watchdog lets the process live on.
  auto [code2, ms2] = InChild([] {
    TWatchDogThread dog;
    dog.SetDeadline(platform::MonotonicMs() + 30);
    dog.SetDeadline(0);
    platform::Sleep(150);
    dog.SetDeadline(platform::MonotonicMs() + 30);
    dog.Stop();
    platform::Sleep(150);
  });
  EXPECT_EQ(code2, 7);
  (void)ms2;
}

}  // namespace

namespace {

// Under DebugException an error produces the text dump instead of the error page. The page written
// so far stays in the dump, and the logged error sits in the user-log section, before the client
// input.
TEST_F(Request, UnderDebugExceptionTheErrorGoesIntoTheDump) {
  MemoryEngine e;
  e.SetDebugMode(DebugException);
  e.SetOnExecRequest([&](TObject*) {
    HttpWrite("half a page");
    throw Exception("boom <b>");
  });
  std::string out = e.Run({"SERVER_SOFTWARE=Apache", "QUERY_STRING=a=1"});
  EXPECT_NE(out.find("content-type: text/plain"), std::string::npos) << out;
  EXPECT_EQ(out.find("<html><body>Unhandled Exception"), std::string::npos) << "no error page in a dump";
  EXPECT_NE(out.find("half a page"), std::string::npos) << out;
  size_t userLog = out.find("User Log");
  ASSERT_NE(userLog, std::string::npos) << out;
  size_t logged = out.find("Unhandled Exception: boom <b>", userLog);
  EXPECT_NE(logged, std::string::npos) << "the logged line is in the user-log section: " << out;
  EXPECT_LT(logged, out.find("Client input", userLog));
}

// Both children inherit CGI_LOG_DIR, so their lines land in this test's log. The application-wide
// handler, and the handler the engine installs for uncaught exceptions, each log `(2)` with the
// message and end the process with 0. A default std::terminate would end it by a signal, which
// InChild reports as -1.
TEST_F(Request, ErrorsOutsideARequestAreLoggedAndEndTheProcess) {
  // The application-wide handler, and an exception nobody catches.
  auto [code, ms] = InChild([] { ApplicationHandleException(Exception("late failure")); });
  EXPECT_EQ(code, 0);
  auto [code2, ms2] = InChild([] {
    MemoryEngine e;  // installs the handler for uncaught exceptions
    std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
  });
  EXPECT_EQ(code2, 0);
  (void)ms;
  (void)ms2;
  const std::string log = Log();
  EXPECT_NE(log.find(" : Unhandled Exception (2) :late failure\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" : Unhandled Exception (2) :nobody caught this\r\n"), std::string::npos) << log;
}

}  // namespace
