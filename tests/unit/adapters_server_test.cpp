// The resident request server with real processes: the test program in
// server mode (tests/programs/server_echo.cpp) is copied into a directory of
// its own and run as CGI clients; the first client starts the server, the
// others hand it their requests through the exchange files in Temp/.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

class ServerMode : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_server_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    program_ = (dir_ / GetParam()).string();
    fs::copy_file(std::string(QV_BINARY_DIR) + "/tests/" + GetParam(), program_);
    prefix_ = (dir_ / "Temp" / GetParam()).string() + "_";
  }
  void TearDown() override {
    // Removing the marker ends the server, which clears its files.
    fs::remove(prefix_ + "s");
    for (pid_t pid : servers_) {
      for (int i = 0; i < 100 && ProcessExists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (ProcessExists(pid)) ::kill(pid, SIGKILL);
    }
    fs::remove_all(dir_);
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
  pid_t ServerPid() {
    pid_t pid = static_cast<pid_t>(std::stol("0" + Body(Client("page=pid"))));
    if (pid > 0) servers_.push_back(pid);
    return pid;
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
