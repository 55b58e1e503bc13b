// The resident server mode of the Windows build as real processes under the
// system: the first CGI client starts the server detached (CreateProcessW),
// the clients hand their requests over through the private exchange directory
// (the change notification wakes both sides) and get what the program gives
// in normal mode; removing the marker ends the server, which clears its files.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Platform.h"
#include "tests/unit/process_runner.h"
#include "tests/windows/scratch_dir.h"

namespace qv {
namespace {

std::string WithoutDates(const std::string& response) {
  return std::regex_replace(response, std::regex("Expires: [^\r]*"), "Expires: DATE");
}

std::string Body(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

class WindowsServerMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(dir_ = test::MakeScratchDir("qv_srv"), "");
    ASSERT_TRUE(::CreateDirectoryA((dir_ + "log").c_str(), nullptr));
    program_ = dir_ + "server_echo.exe";
    ASSERT_TRUE(::CopyFileA((platform::ProgramDir() + "..\\server_echo.exe").c_str(), program_.c_str(), TRUE));
    marker_ = dir_ + "Temp\\server_echo.exe_s";
  }
  void TearDown() override {
    // Removing the marker ends the server, which clears its files.
    ::DeleteFileA(marker_.c_str());
    if (HANDLE server = server_ ? ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, server_) : nullptr) {
      if (::WaitForSingleObject(server, 10000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the server did not end with its marker";
        ::TerminateProcess(server, 9);
        ::WaitForSingleObject(server, 5000);
      }
      ::CloseHandle(server);
    }
    if (server_) {
      EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{});
    }
    test::RemoveTree(dir_);
  }
  std::vector<std::string> Env(const std::string& query, size_t length = 0) const {
    std::vector<std::string> env = {"SERVER_SOFTWARE=Apache/2.4.57", "GATEWAY_INTERFACE=CGI/1.1",
                                    std::string("REQUEST_METHOD=") + (length ? "POST" : "GET"),
                                    "QUERY_STRING=" + query, "REMOTE_ADDR=127.0.0.1", "CGI_LOG_DIR=" + dir_ + "log"};
    if (length) {
      env.push_back("CONTENT_LENGTH=" + std::to_string(length));
      env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    }
    return env;
  }
  std::string Client(const std::string& query, const std::string& body = "") {
    auto r = test::RunProcess(program_, Env(query, body.size()), body, 60000);
    EXPECT_FALSE(r.timedOut) << query;
    return r.out;
  }
  std::string Normal(const std::string& query, const std::string& body = "") {
    return test::RunProcess(platform::ProgramDir() + "..\\cgi_echo.exe", Env(query, body.size()), body, 60000).out;
  }
  DWORD ServerPid() {
    const std::string response = Client("page=pid");
    DWORD pid = static_cast<DWORD>(std::stoul("0" + Body(response)));
    if (!pid) ADD_FAILURE() << "no server: " << response << "\nlog: " << Log();
    if (pid && !server_) server_ = pid;
    return pid;
  }
  std::string Log() const {
    std::string all;
    WIN32_FIND_DATAA d;
    HANDLE h = ::FindFirstFileA((dir_ + "log\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return all;
    do {
      if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) all += test::ReadText(dir_ + "log\\" + d.cFileName);
    } while (::FindNextFileA(h, &d));
    ::FindClose(h);
    return all;
  }
  std::vector<std::string> ExchangeFiles() const {
    std::vector<std::string> out;
    WIN32_FIND_DATAA d;
    HANDLE h = ::FindFirstFileA((dir_ + "Temp\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      if (std::string(d.cFileName) != "." && std::string(d.cFileName) != "..") out.push_back(d.cFileName);
    } while (::FindNextFileA(h, &d));
    ::FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The server clears a request's files just after the client has its answer.
  void ExpectOnlyTheMarker() {
    for (int i = 0; i < 100 && ExchangeFiles().size() > 1; ++i) platform::Sleep(25);
    EXPECT_EQ(ExchangeFiles(), std::vector<std::string>{"server_echo.exe_s"});
  }

  std::string dir_, program_, marker_;
  DWORD server_ = 0;
};

TEST_F(WindowsServerMode, FirstClientStartsTheServerWhichAnswersAsNormalModeDoes) {
  const DWORD server = ServerPid();
  ASSERT_NE(server, 0u);
  EXPECT_NE(server, ::GetCurrentProcessId());
  ExpectOnlyTheMarker();

  for (const std::string& q : {std::string("page=hello&name=%3Cserver%3E"), std::string("page=throw")})
    EXPECT_EQ(WithoutDates(Client(q)), WithoutDates(Normal(q))) << q;
  const std::string body = "page=size&data=" + std::string(9000, 'b') + "tail";
  const std::string posted = Client("", body);
  EXPECT_EQ(Body(posted), "9004 bbbbtail");
  EXPECT_EQ(WithoutDates(posted), WithoutDates(Normal("", body)));

  EXPECT_EQ(ServerPid(), server);  // still the one server
  ExpectOnlyTheMarker();
}

TEST_F(WindowsServerMode, ConcurrentClientsGetTheirOwnResponses) {
  ASSERT_NE(ServerPid(), 0u);
  constexpr int kClients = 6;
  std::vector<std::string> got(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] { got[i] = Client("page=hello&name=client" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(WithoutDates(got[i]), WithoutDates(Normal("page=hello&name=client" + std::to_string(i)))) << i;
  ExpectOnlyTheMarker();
}

// A web server on Windows ends a process with TerminateProcess: nothing of the
// server runs, its marker stays, and the next client replaces it once the
// marker is older than a live server lets it get.
TEST_F(WindowsServerMode, TerminatedServerIsReplacedOnceItsMarkerIsStale) {
  const DWORD first = ServerPid();
  ASSERT_NE(first, 0u);
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, first);
  ASSERT_NE(h, nullptr);
  ::TerminateProcess(h, 9);
  EXPECT_EQ(::WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  ::CloseHandle(h);
  server_ = 0;
  ASSERT_TRUE(platform::FileExists(marker_));
  const std::string leftOver = dir_ + "Temp\\server_echo.exe_10-0-0-1_ABCDE_cnf";
  platform::CloseFile(platform::CreateFileHandle(leftOver));
  ASSERT_TRUE(platform::SetFileTime(marker_, platform::Now() - 31.0 / 86400));

  const DWORD second = ServerPid();
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_FALSE(platform::FileExists(leftOver));
  EXPECT_EQ(Body(Client("page=hello&name=again")), "<html><body>Hello again</body></html>");
}

}  // namespace
}  // namespace qv
