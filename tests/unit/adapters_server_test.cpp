// The resident request server with real processes: the test program in
// server mode (tests/programs/server_echo.cpp) is copied into a directory of
// its own and run as CGI clients; the first client starts the server, the
// others hand it their requests through the exchange files in Temp/.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/CGIServer.h"
#include "engine/Classes.h"
#include "platform/Files.h"
#include "tests/unit/cgi_harness.h"
#include "tests/unit/process_runner.h"

namespace fs = std::filesystem;
using namespace qv;

namespace {

std::string WithoutDates(const std::string& response) {
  return std::regex_replace(response, std::regex("Expires: [^\r]*"), "Expires: DATE");
}

std::string Body(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

bool ProcessExists(pid_t pid) { return pid > 0 && fs::exists("/proc/" + std::to_string(pid)); }

TEST(ForwardedRequest, VariablesEndAtTheEmptyLine) {
  // The empty line anywhere in the server's 512-byte steps, or at the start.
  const std::string longValue(600, 'v');
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> vars;
    std::string body;
  } cases[] = {
      {"short", "A=1\r\nB=2\r\n\r\nbody", {"A=1", "B=2"}, "body"},
      {"long variable", "L=" + longValue + "\r\n\r\nx\r\n\r\ny", {"L=" + longValue}, "x\r\n\r\ny"},
      {"straddling a step", std::string("P=") + std::string(505, 'p') + "\r\n\r\nb", {"P=" + std::string(505, 'p')}, "b"},
      {"no variables", "\r\nbody", {}, "body"},
      {"empty body", "A=1\r\n\r\n", {"A=1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    s.WriteString(c.file);
    s.Seek(0);
    TStringList vars(true);
    ReadForwardedVariables(s, vars);
    EXPECT_EQ(vars.Items(), c.vars);
    std::string rest(static_cast<size_t>(s.Size() - s.Position()), '\0');
    s.Read(rest.data(), static_cast<long long>(rest.size()));
    EXPECT_EQ(rest, c.body);
  }
}

// A client whose request file takes in no line (here: a pipe nobody reads)
// ends itself once a line has taken longer than the deadline.
TEST(ForwardedRequest, AClientStuckWritingEndsItself) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    THandleStream stuck(fds[1]);
    TStringList vars(true);
    vars.Add("BIG=" + std::string(1 << 20, 'x'));  // more than the pipe holds
    WriteForwardedHead(stuck, vars, nullptr, 300);
    ::_exit(3);  // never reached
  }
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(ms.count(), 150);  // the deadline, not a failed write (the child arms it after the fork)
  EXPECT_LT(ms.count(), 20000);
}

// A test program copied into a directory of its own, with its exchange
// directory Temp/ and its log.
class ProgramDir {
 protected:
  void Install(const std::string& name) {
    dir_ = fs::temp_directory_path() /
           ("qv_server_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    program_ = (dir_ / name).string();
    fs::copy_file(std::string(QV_BINARY_DIR) + "/tests/" + name, program_);
    prefix_ = (dir_ / "Temp" / name).string() + "_";
  }

  std::vector<std::string> Env(const std::string& query, const std::string& method = "GET", size_t length = 0) const {
    std::vector<std::string> env = {"SERVER_SOFTWARE=Apache/2.4.57", "GATEWAY_INTERFACE=CGI/1.1",
                                    "REQUEST_METHOD=" + method,      "QUERY_STRING=" + query,
                                    "REMOTE_ADDR=127.0.0.1",         "PATH=/usr/bin:/bin",
                                    "CGI_LOG_DIR=" + (dir_ / "log").string()};
    if (method == "POST") {
      env.push_back("CONTENT_LENGTH=" + std::to_string(length));
      env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    }
    return env;
  }
  std::string Client(const std::string& query, const std::string& body = "") {
    auto r = test::RunProcess(program_, Env(query, body.empty() ? "GET" : "POST", body.size()), body, 60000,
                              dir_.string());
    EXPECT_FALSE(r.timedOut) << query;
    return r.out;
  }
  // The same request served by the CGI program in normal mode.
  std::string Normal(const std::string& query, const std::string& body = "") {
    auto r = test::RunProcess(std::string(QV_BINARY_DIR) + "/tests/cgi_echo",
                              Env(query, body.empty() ? "GET" : "POST", body.size()), body, 60000, dir_.string());
    return r.out;
  }
  std::vector<std::string> ExchangeFiles() const {
    std::vector<std::string> out;
    if (!fs::exists(dir_ / "Temp")) return out;
    for (const auto& e : fs::directory_iterator(dir_ / "Temp")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Log() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir_ / "log")) {
      std::ifstream in(e.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  fs::path dir_;
  std::string program_, prefix_;
};

class ServerMode : public ::testing::TestWithParam<const char*>, protected ProgramDir {
 protected:
  void SetUp() override { Install(GetParam()); }
  void TearDown() override {
    // Removing the marker ends the server, which clears its files.
    fs::remove(prefix_ + "s");
    for (pid_t pid : servers_) {
      for (int i = 0; i < 100 && ProcessExists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (ProcessExists(pid)) ::kill(pid, SIGKILL);
    }
    fs::remove_all(dir_);
  }

  pid_t ServerPid() {
    pid_t pid = static_cast<pid_t>(std::stol("0" + Body(Client("page=pid"))));
    if (pid > 0) servers_.push_back(pid);
    return pid;
  }

  std::vector<pid_t> servers_;
};

TEST_P(ServerMode, FirstClientStartsTheServerWhichServesTheOthers) {
  EXPECT_FALSE(fs::exists(prefix_ + "s"));
  pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  EXPECT_NE(server, ::getpid());
  EXPECT_TRUE(ProcessExists(server));
  std::string marker = std::string(GetParam()) + "_s";
  // The server clears the first request's files after the client has its
  // answer: give it a moment on a busy machine.
  for (int i = 0; i < 100 && ExchangeFiles() != std::vector<std::string>{marker}; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{marker});
  EXPECT_EQ((fs::status(dir_ / "Temp").permissions() & fs::perms::all), fs::perms::owner_all);

  for (const std::string& q : {std::string("page=hello&name=%3Cserver%3E"), std::string("page=throw")})
    EXPECT_EQ(WithoutDates(Client(q)), WithoutDates(Normal(q))) << q;
  std::string body = "page=size&data=" + std::string(9000, 'b') + "tail";
  std::string posted = Client("", body);
  EXPECT_EQ(Body(posted), "9004 bbbbtail");
  EXPECT_EQ(WithoutDates(posted), WithoutDates(Normal("", body)));

  // Still the one server; every request's files are gone (the server deletes
  // a request's _cnf just after publishing its response, so allow it a moment).
  EXPECT_EQ(ServerPid(), server);
  for (int i = 0; i < 40 && ExchangeFiles().size() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{marker});
}

TEST_P(ServerMode, WinCGIClientsHandTheirRequestsOverToo) {
  pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  const std::string out = (dir_ / "wincgi.out").string();
  std::ofstream(dir_ / "wincgi.ini", std::ios::binary)
      << "[CGI]\r\nRequest Method=POST\r\nServer Software=Apache/2.4\r\nRemote Address=10.0.0.2\r\n"
         "[System]\r\nOutput File=" << out << "\r\n[Form Literal]\r\npage=pid\r\n";
  auto r = test::RunProcess(program_, {"PATH=/usr/bin:/bin", "CGI_LOG_DIR=" + (dir_ / "log").string()}, "", 60000,
                            dir_.string(), false, {(dir_ / "wincgi.ini").string()});
  EXPECT_FALSE(r.timedOut);
  std::ifstream in(out, std::ios::binary);
  std::string response((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Body(response), std::to_string(server)) << response;
  EXPECT_EQ(response.rfind("Status: 200 OK\r\n", 0), 0u) << response;
}

TEST_P(ServerMode, ConcurrentClientsGetTheirOwnResponses) {
  ASSERT_GT(ServerPid(), 0);
  constexpr int kClients = 8;
  std::vector<std::string> got(kClients), want(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] { got[i] = Client("page=hello&name=client" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    want[i] = Normal("page=hello&name=client" + std::to_string(i));
    EXPECT_EQ(WithoutDates(got[i]), WithoutDates(want[i])) << i;
  }
  // The application's handlers never run for two requests at once, threads or not.
  threads.clear();
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = Body(Client("page=serial")); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], "alone") << i;
}

TEST_P(ServerMode, KilledServerIsReplacedOnceItsMarkerIsStale) {
  pid_t first = ServerPid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  for (int i = 0; i < 100 && ProcessExists(first); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(prefix_ + "s"));
  std::ofstream(prefix_ + "10-0-0-1_ABCDE_cnf") << "left behind";
  // The marker of a server dead for 31 s.
  ASSERT_TRUE(platform::SetFileTime(prefix_ + "s", platform::Now() - 31.0 / 86400));

  pid_t second = ServerPid();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_FALSE(fs::exists(prefix_ + "10-0-0-1_ABCDE_cnf"));
  EXPECT_EQ(Body(Client("page=hello&name=again")), "<html><body>Hello again</body></html>");
}

TEST_P(ServerMode, TooManyClientsAreRefused) {
  ASSERT_GT(ServerPid(), 0);
  // With the marker, 21 exchange files.
  for (int i = 0; i < 20; ++i) std::ofstream(prefix_ + "10-0-0-" + std::to_string(i) + "_12345_cnf") << "busy";
  std::string r = Client("page=hello");
  EXPECT_EQ(Body(r), "<html><body>Unhandled Exception: Server mode - Too many clients</body></html>\r\n") << r;
  EXPECT_EQ(r.rfind("Status: 200 OK\r\n", 0), 0u) << r;
  EXPECT_NE(Log().find("Unhandled Exception: Server mode - Too many clients"), std::string::npos);
  fs::remove(prefix_ + "10-0-0-0_12345_cnf");
  EXPECT_EQ(Body(Client("page=hello&name=room")), "<html><body>Hello room</body></html>");
}

TEST_P(ServerMode, StopRequestEndsTheServerAndClearsItsFiles) {
  pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  std::ofstream(prefix_ + "10-0-0-1_ABCDE_TMP") << "";
  std::ofstream(program_ + "_scratch") << "";
  ::kill(server, SIGTERM);
  for (int i = 0; i < 200 && ProcessExists(server); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(ProcessExists(server));
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(program_ + "_scratch"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerMode, ::testing::Values("server_echo", "server_thread_echo"),
                         [](const auto& info) { return std::string(info.param); });

// ---- the console variant --------------------------------------------------------------------
// tests/programs/console_echo.cpp (normal mode) and console_server_echo.cpp
// (server mode) serve through TCGIStdEngine::Run.

class ConsoleServer : public ::testing::Test, protected ProgramDir {
 protected:
  void SetUp() override { Install("console_echo"); }
  void TearDown() override {
    fs::remove(prefix_ + "s");
    if (byHand_.joinable()) byHand_.join();
    fs::remove_all(dir_);
  }
  // Starts the program by hand (no argument, no SERVER_SOFTWARE) and waits
  // for its marker; serverRun_ holds the run once the server has ended.
  void StartByHand() {
    byHand_ = std::thread([this] {
      serverRun_ = test::RunProcess(program_, {"PATH=/usr/bin:/bin", "CGI_LOG_DIR=" + (dir_ / "log").string()}, "",
                                    60000, dir_.string());
      ended_.store(true);
    });
    for (int i = 0; i < 400 && !fs::exists(prefix_ + "s"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::exists(prefix_ + "s"));
  }
  // The hand-started server has ended (within a few seconds).
  bool ServerEnded() {
    for (int i = 0; i < 200 && !ended_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!ended_.load()) return false;
    byHand_.join();
    return serverRun_->exitCode == 0;
  }
  // Waits for a file of the exchange directory whose name matches re.
  std::string AwaitFile(const std::regex& re) {
    for (int i = 0; i < 800; ++i) {
      for (const std::string& f : ExchangeFiles())
        if (std::regex_match(f, re)) return f;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
  }
  // A private exchange directory with a marker written `age` seconds ago and
  // no server behind it.
  void FakeMarker(double ageSeconds) {
    fs::create_directories(dir_ / "Temp");
    fs::permissions(dir_ / "Temp", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(prefix_ + "s") << "";
    ASSERT_TRUE(platform::SetFileTime(prefix_ + "s", platform::Now() - ageSeconds / 86400));
  }

  std::thread byHand_;
  std::atomic<bool> ended_{false};
  std::optional<test::ProcessRun> serverRun_;
};

TEST_F(ConsoleServer, WithoutAServerTheProgramServesItsRequestItself) {
  const std::string posted = "page=size&data=" + std::string(3000, 'b') + "tail";
  for (const auto& [query, body] : std::vector<std::pair<std::string, std::string>>{
           {"page=hello&name=%3Cconsole%3E", ""}, {"page=throw", ""}, {"", posted}})
    EXPECT_EQ(WithoutDates(Client(query, body)), WithoutDates(Normal(query, body))) << query << body.size();
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{});
}

// Started by hand, the console server serves the next request a CGI process
// hands it and ends, removing its marker and nothing else.
TEST_F(ConsoleServer, StartedByHandItServesOneRequestAndEnds) {
  StartByHand();
  std::ofstream(prefix_ + "10-0-0-1_ABCDE_TMP") << "another client's";
  std::ofstream(program_ + "_scratch") << "";
  const std::string body = "page=size&data=" + std::string(9000, 'b') + "tail";
  const std::string served = Client("", body);
  EXPECT_EQ(Body(served), "9004 bbbbtail");
  EXPECT_EQ(WithoutDates(served), WithoutDates(Normal("", body)));
  ASSERT_TRUE(ServerEnded());
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{"console_echo_10-0-0-1_ABCDE_TMP"});
  EXPECT_TRUE(fs::exists(program_ + "_scratch"));
  // With the server gone the next request is served in its own process.
  EXPECT_EQ(Body(Client("page=hello&name=alone")), "<html><body>Hello alone</body></html>");
}

// The other side of the files, played by the test: the client names its
// request DEBUG_ + hex and writes it as _REQ directly; a marker counts for 6 s.
TEST_F(ConsoleServer, ClientHandsItsRequestToALiveMarkerOnly) {
  FakeMarker(7);  // a console server would have touched it since
  EXPECT_EQ(Body(Client("page=hello&name=stale")), "<html><body>Hello stale</body></html>");
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{"console_echo_s"});

  FakeMarker(0);
  std::string out;
  std::thread client([&] { out = Client("page=hello", "abc"); });
  const std::string req = AwaitFile(std::regex("console_echo_(DEBUG_[0-9A-F]{5,7}_)(REQ|TMP)"));
  ASSERT_NE(req, "");
  EXPECT_EQ(req.substr(req.size() - 3), "REQ");
  const std::string p = prefix_ + req.substr(std::string("console_echo_").size(), req.size() - 17);
  fs::rename(prefix_ + req.substr(std::string("console_echo_").size()), p + "_cnf");
  // Taken as soon as it shows: the client may still be writing it.
  std::string request;
  for (int i = 0; i < 400 && request.find("\r\n\r\nabc") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(p + "_cnf", std::ios::binary);
    request.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(request.find("QUERY_STRING=page=hello\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("CONTENT_LENGTH=3\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.substr(request.size() - 7), "\r\n\r\nabc");
  std::ofstream(p + "_ind", std::ios::binary) << "Status: 200 OK\r\n\r\nfrom the test";
  fs::rename(p + "_ind", p + "_rsp");
  client.join();
  EXPECT_EQ(out, "Status: 200 OK\r\n\r\nfrom the test");
  EXPECT_FALSE(fs::exists(p + "_rsp"));
}

// A console server ends after its one request; a client that handed its
// request over just before is not left without an answer.
TEST_F(ConsoleServer, ARequestNoServerTookIsServedByItsClient) {
  FakeMarker(0);
  const std::string body = "page=size&data=" + std::string(3000, 'd') + "tail";
  std::string out;
  std::thread client([&] { out = Client("", body); });
  ASSERT_NE(AwaitFile(std::regex("console_echo_DEBUG_[0-9A-F]+_REQ")), "");
  fs::remove(prefix_ + "s");
  client.join();
  EXPECT_EQ(Body(out), "3004 ddddtail");
  EXPECT_EQ(WithoutDates(out), WithoutDates(Normal("", body)));
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{});
}

// A request written in place may be found before its client has written it
// all: the server serves it whole.
TEST_F(ConsoleServer, ServerWaitsForARequestStillBeingWritten) {
  StartByHand();
  const std::string body = "page=size&data=" + std::string(5000, 'c') + "last";
  const std::string p = prefix_ + "DEBUG_ABCDE";
  {
    std::ofstream req(p + "_REQ", std::ios::binary);
    req << "REQUEST_METHOD=POST\r\nCONTENT_TYPE=application/x-www-form-urlencoded\r\nCONTENT_LENGTH="
        << body.size() << "\r\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    req << "\r\n" << body.substr(0, 100) << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    req << body.substr(100);
  }
  ASSERT_TRUE(ServerEnded());
  std::ifstream in(p + "_rsp", std::ios::binary);
  std::string response((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Body(response), "5004 cccclast") << response;
  EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{"console_echo_DEBUG_ABCDE_rsp"});
}

// In server mode every CGI process starts a console server of its own.
class ConsoleServerMode : public ::testing::Test, protected ProgramDir {
 protected:
  void SetUp() override { Install("console_server_echo"); }
  void TearDown() override { fs::remove_all(dir_); }

  // What the clients left behind. A server started for a request its client
  // had already taken back (it came up after the client's wait) stays for the
  // next client, as a resident server does: the marker of a server still
  // running is not a leftover; one without its server is.
  std::vector<std::string> LeftBehind() const {
    std::vector<std::string> files = ExchangeFiles();
    if (ProgramRuns()) files.erase(std::remove(files.begin(), files.end(), "console_server_echo_s"), files.end());
    return files;
  }
  bool ProgramRuns() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::error_code linkEc;
      if (fs::read_symlink(e.path() / "exe", linkEc) == fs::path(program_)) return true;
    }
    return false;
  }
};

TEST_F(ConsoleServerMode, EachRequestGetsAServerOfItsOwn) {
  const pid_t first = static_cast<pid_t>(std::stol("0" + Body(Client("page=pid"))));
  const pid_t second = static_cast<pid_t>(std::stol("0" + Body(Client("page=pid"))));
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(WithoutDates(Client("page=hello&name=x")), WithoutDates(Normal("page=hello&name=x")));
  for (int i = 0; i < 200 && (ProcessExists(first) || ProcessExists(second) || !LeftBehind().empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(ProcessExists(first));
  EXPECT_FALSE(ProcessExists(second));
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
}

// Clients at once: one of the servers they start takes one request, and every
// other client serves its own request once that server has gone.
TEST_F(ConsoleServerMode, ConcurrentClientsAllGetTheirAnswers) {
  constexpr int kClients = 6;
  std::vector<std::string> got(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] { got[i] = Body(Client("page=hello&name=c" + std::to_string(i))); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(got[i], "<html><body>Hello c" + std::to_string(i) + "</body></html>") << i;
  for (int i = 0; i < 200 && !LeftBehind().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
}

// The administration program follows the same rules: started by hand in its
// directory (no argument, no SERVER_SOFTWARE) it becomes the resident server,
// and its CGI processes hand it their requests, login included.
TEST(AdminServer, StartedByHandItServesItsCGIProcesses) {
  cgitest::FixtureTree tree;
  const std::string program = tree.Path("qv_admin_light.qvc");
  fs::copy_file(cgitest::ProgramFile(), program);
  const std::string marker = tree.Path("Temp/qv_admin_light.qvc_s");
  auto run = [&](const cgitest::Request& req) {
    return test::RunProcess(program, tree.Environment(req), req.body, 30000, tree.root);
  };
  cgitest::Request loginPage;
  const std::string normal = run(loginPage).out;
  ASSERT_NE(normal.find("password"), std::string::npos) << normal;

  std::vector<std::string> byHand;
  for (const std::string& e : tree.Environment(loginPage))
    if (e.rfind("SERVER_SOFTWARE=", 0) != 0) byHand.push_back(e);
  std::vector<char*> envp;
  for (auto& e : byHand) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(tree.root.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  for (int i = 0; i < 400 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(marker));

  EXPECT_EQ(WithoutDates(run(loginPage).out), WithoutDates(normal));
  cgitest::Request login;
  login.method = "POST";
  login.body = "username=admin&password=quill";
  std::string loggedIn = run(login).out;
  EXPECT_NE(loggedIn.find("qv_admin="), std::string::npos) << loggedIn.substr(0, 400);
  EXPECT_TRUE(tree.Exists("qv_admin_light/sessions/admin.xml"));

  // A Win-CGI request of the program goes to the server too.
  std::ofstream(tree.Path("req.ini"), std::ios::binary)
      << "[CGI]\r\nRequest Method=GET\r\nServer Software=Apache/2.4\r\nRemote Address=10.0.0.3\r\n"
         "[System]\r\nOutput File=" << tree.Path("wincgi.out") << "\r\n";
  test::RunProcess(program, {"PATH=/usr/bin:/bin", "CGI_LOG_DIR=" + tree.Path("log")}, "", 30000, tree.root, false,
                   {tree.Path("req.ini")});
  EXPECT_EQ(Body(tree.ReadFile("wincgi.out")), Body(normal));

  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(fs::exists(marker));

  // Without a server the Win-CGI request is served in its own process.
  fs::remove(tree.Path("wincgi.out"));
  test::RunProcess(program, {"PATH=/usr/bin:/bin", "CGI_LOG_DIR=" + tree.Path("log")}, "", 30000, tree.root, false,
                   {tree.Path("req.ini")});
  EXPECT_EQ(Body(tree.ReadFile("wincgi.out")), Body(normal));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
