// The engine's test CGI program as a real process: a CGI environment, a body
// on a pipe, the exact bytes it answers, its log line and its exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "httpeng_test_support.h"
#include "process_runner.h"

namespace {

using Outcome = qv::test::ProcessRun;

// Runs the program with exactly `env` as its environment and `body` on
// standard input (closed afterwards); kills it after `limitMs`.
Outcome RunCgi(const std::vector<std::string>& env, const std::string& body, long long limitMs = 20000) {
  return qv::test::RunProcess(std::string(QV_BINARY_DIR) + "/tests/cgi_echo", env, body, limitMs);
}

class CgiProcess : public ::testing::Test {
 protected:
  std::vector<std::string> Env(std::vector<std::string> extra) {
    extra.push_back("SERVER_SOFTWARE=Apache/2.4.57 (Debian)");
    extra.push_back("GATEWAY_INTERFACE=CGI/1.1");
    extra.push_back("SCRIPT_NAME=/cgi-bin/cgi_echo");
    extra.push_back("CGI_LOG_DIR=" + logDir);
    return extra;
  }
  std::string Log() {
    return qv::test::ReadFileBytes(logDir + "/cgi_echo.Log");
  }
  qv::test::TempDir logTemp{"qv_engine_test_"};
  const std::string logDir = logTemp.Path();
};

const char kNoCache[] = "Pragma: no-cache\r\nCache-Control: no-cache\r\nExpires: DATE\r\n\r\n";

TEST_F(CgiProcess, AnswersAGetWithExactBytes) {
  Outcome r = RunCgi(Env({"REQUEST_METHOD=GET", "QUERY_STRING=page=hello&name=A%26B"}), "");
  EXPECT_EQ(r.exitCode, 0);
  const std::string page = "<html><body>Hello A&#38;B</body></html>";
  EXPECT_EQ(qv::test::MaskDates(r.out), "Status: 200 OK\r\ncontent-type: text/html\r\ncontent-length: " +
                                            std::to_string(page.size()) + "\r\nConnection: Keep-Alive\r\n" +
                                            kNoCache + page);
  EXPECT_EQ(Log(), "");
}

TEST_F(CgiProcess, ThrowingHandlerGivesTheErrorPageALogLineAndExitCodeZero) {
  Outcome r = RunCgi(Env({"REQUEST_METHOD=GET", "QUERY_STRING=page=throw"}), "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(qv::test::MaskDates(r.out), std::string("Status: 200 OK\r\ncontent-type: text/html\r\n") + kNoCache +
                                            "<html><body>Unhandled Exception: boom &#60;b&#62;&#38;</body></html>\r\n");
  std::string log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.substr(log.find(" : ")), " : Unhandled Exception: boom <b>&\r\n");
  EXPECT_EQ(log.substr(19, 3), ",  ");
}

TEST_F(CgiProcess, ReadsATenMegabytePost) {
  std::string data(10 * 1024 * 1024, 'x');
  data.replace(data.size() - 8, 8, "the%20end");  // decodes to 7 bytes
  std::string body = "page=size&data=" + data;
  Outcome r = RunCgi(Env({"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                          "CONTENT_LENGTH=" + std::to_string(body.size())}),
                     body, 60000);
  EXPECT_EQ(r.exitCode, 0);
  size_t p = r.out.find("\r\n\r\n");
  ASSERT_NE(p, std::string::npos) << r.out.substr(0, 200);
  EXPECT_EQ(r.out.substr(p + 4), std::to_string(10 * 1024 * 1024 - 1) + " xthe end");
}

TEST_F(CgiProcess, ABodyShorterThanItsLengthEndsPromptly) {
  // Far below the 30 s watchdog: the read ends at the end of input.
  for (const char* length : {"1000", "100000", "99999999999"}) {
    Outcome r = RunCgi(Env({"REQUEST_METHOD=POST", std::string("CONTENT_LENGTH=") + length}), "page=size&data=abc", 10000);
    EXPECT_EQ(r.exitCode, 0) << length;
    EXPECT_LT(r.ms, 5000) << length;
    EXPECT_NE(r.out.find("\r\n\r\n3 abc"), std::string::npos) << length << ": " << r.out;
  }
}

TEST_F(CgiProcess, AStalledBodyAboveTwoKilobytesEndsTheProcessAfterThirtySeconds) {
  // 18 bytes of the declared length arrive, then nothing, and the input stays
  // open: a client that stopped sending. Above 2048 declared bytes the
  // watchdog ends the process 30 s after the last progress; at 2048 and below
  // no watchdog runs and the read waits on. All three runs go side by side.
  const std::string start = "page=size&data=abc";
  auto stalled = [&](const char* length, long long limitMs) {
    return qv::test::RunProcess(std::string(QV_BINARY_DIR) + "/tests/cgi_echo",
                                Env({"REQUEST_METHOD=POST", std::string("CONTENT_LENGTH=") + length}), start, limitMs,
                                "", true);
  };
  // An upload that stalls in its file part: the temporary file the part was
  // going into goes with the process. The upload program runs from a
  // directory of its own, so its Temp directory is this test's alone. (It is
  // copied before any child starts: a child that inherits the copy's open
  // descriptor would make it "busy" to run.)
  namespace fs = std::filesystem;
  const qv::test::TempDir temp("qv_engine_test_");
  const std::string dir = temp.Path();
  fs::copy_file(std::string(QV_BINARY_DIR) + "/tests/upload_cgi", dir + "/upload_cgi");

  auto above = std::async(std::launch::async, stalled, "5000", 60000);
  auto below = std::async(std::launch::async, stalled, "2048", 36000);
  const std::string boundary = "XyZb0undary";
  const std::string upload = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             std::string(200000, 'u');
  auto stalledUpload = std::async(std::launch::async, [&] {
    return qv::test::RunProcess(dir + "/upload_cgi",
                                Env({"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=" + boundary,
                                     "CONTENT_LENGTH=1000000"}),
                                upload, 60000, "", true);
  });
  auto filesIn = [](const std::string& d) {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(filesIn(dir + "/Temp"), 1u) << "the part's temporary file while the upload stalls";

  Outcome a = above.get(), b = below.get(), u = stalledUpload.get();
  EXPECT_FALSE(a.timedOut);
  EXPECT_EQ(a.exitCode, 0);
  EXPECT_GE(a.ms, 29000);
  EXPECT_LT(a.ms, 50000);
  EXPECT_EQ(a.out, "") << "the request never ran";
  EXPECT_TRUE(b.timedOut) << "no watchdog at 2048 bytes: " << b.ms << " ms";
  EXPECT_FALSE(u.timedOut);
  EXPECT_EQ(u.exitCode, 0);
  EXPECT_EQ(filesIn(dir + "/Temp"), 0u) << "removed as the watchdog ended the process";
}

TEST_F(CgiProcess, OutsideACgiRunItWritesNothing) {
  Outcome r = RunCgi({"CGI_LOG_DIR=" + logDir, "QUERY_STRING=page=hello"}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
