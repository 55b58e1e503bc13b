// The server-API library driven as a web server drives it: the test program's
// pages built as a library (tests/libraries/echo_library.cpp) are loaded, and
// this host hands it control blocks whose server functions record what the
// library asks of the server.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/IsapiEng.h"
#include "platform/Modules.h"
#include "tests/unit/process_runner.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::isapi;

namespace {

// One connection as the host sees it.
struct Connection {
  // Answered by GetVar and keyed by the exact name the library asks for.
  std::map<std::string, std::string> variables;  // answered by GetServerVariable
  std::string body;                               // the whole request body
  // Serve sets this before each request: to the delivered count, or to 0 when the delivered bytes
  // are to come again through reads.
  size_t bodyRead = 0;                            // bytes handed out by ReadClient
  // Records each buffer size the library offered, checked against the 32386 limit.
  std::vector<DWORD> readSizes;                   // what each ReadClient asked for
  std::string written;                            // WriteClient
  // Pairs each request code with the buffer read as a NUL-terminated string; for a redirect that
  // string is the URL.
  std::vector<std::pair<DWORD, std::string>> support;  // ServerSupportFunction requests
};

// Serve sets ConnID to the Connection, so the library's HCONN converts straight back.
Connection* Of(HCONN c) { return static_cast<Connection*>(c); }

// An unknown name returns 0 and leaves *size alone. If the buffer is too small, *size becomes the
// needed length including the NUL, and 0 is returned so the caller can retry. Example: "de" needs
// 3 bytes; with room it copies 3 bytes and sets *size to 3.
BOOL GetVar(HCONN conn, char* name, void* buffer, DWORD* size) {
  auto it = Of(conn)->variables.find(name);
  if (it == Of(conn)->variables.end()) return 0;
  if (it->second.size() + 1 > *size) {
    *size = static_cast<DWORD>(it->second.size() + 1);
    return 0;
  }
  std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  *size = static_cast<DWORD>(it->second.size() + 1);
  return 1;
}

// Accepts every byte and leaves *bytes as it is; the last argument is ignored.
BOOL Write(HCONN conn, void* buffer, DWORD* bytes, DWORD) {
  Of(conn)->written.append(static_cast<char*>(buffer), *bytes);
  return 1;
}

// Hands out at most *size bytes from bodyRead onwards. At the end of the body it still returns 1,
// but with *size set to 0. Example: a 70018-byte body with 1000 delivered and a 32386-byte buffer
// gives bytes 1000 to 33385.
BOOL Read(HCONN conn, void* buffer, DWORD* size) {
  Connection* c = Of(conn);
  c->readSizes.push_back(*size);
  DWORD n = static_cast<DWORD>(std::min<size_t>(*size, c->body.size() - c->bodyRead));
  std::memcpy(buffer, c->body.data() + c->bodyRead, n);
  c->bodyRead += n;
  *size = n;
  return 1;
}

BOOL Support(HCONN conn, DWORD request, void* buffer, DWORD*, DWORD*) {
  Of(conn)->support.emplace_back(request, static_cast<char*>(buffer));
  return 1;
}

// Each test loads the echo library. Its Program object builds the engine and form during that
// load.
class IsapiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    logDir_ = fs::temp_directory_path() / ("qv_isapi_" + std::to_string(::getpid()));
    fs::create_directories(logDir_);
    ::setenv("CGI_LOG_DIR", logDir_.string().c_str(), 1);
    module_ = platform::OpenModule(std::string(QV_ECHO_LIBRARY));
    // ASSERT_NE in SetUp stops the test before any member function pointer is used.
    ASSERT_NE(module_, nullptr) << platform::ModuleError();
    // All five entry points are looked up by their exported names, and decltype gives each the
    // type of its member pointer.
    getVersion_ = reinterpret_cast<decltype(getVersion_)>(platform::ModuleSymbol(module_, "GetExtensionVersion"));
    proc_ = reinterpret_cast<decltype(proc_)>(platform::ModuleSymbol(module_, "HttpExtensionProc"));
    terminate_ = reinterpret_cast<decltype(terminate_)>(platform::ModuleSymbol(module_, "TerminateExtension"));
    filterVersion_ = reinterpret_cast<decltype(filterVersion_)>(platform::ModuleSymbol(module_, "GetFilterVersion"));
    filterProc_ = reinterpret_cast<decltype(filterProc_)>(platform::ModuleSymbol(module_, "HttpFilterProc"));
    ASSERT_TRUE(getVersion_ && proc_ && terminate_ && filterVersion_ && filterProc_);
  }
  void TearDown() override { fs::remove_all(logDir_); }

  // Runs one request; `delivered` bytes of the body come with the block.
  // netscape: that server hands out the delivered bytes through ReadClient too.
  DWORD Serve(Connection& c, const char* method, const char* query, size_t delivered = 0, bool netscape = false) {
    // The block is zeroed first, so every field not set here is 0 or null.
    ExtensionControlBlock ecb{};
    ecb.cbSize = sizeof ecb;
    ecb.ConnID = &c;
    ecb.lpszMethod = const_cast<char*>(method);
    ecb.lpszQueryString = const_cast<char*>(query);
    // cbTotalBytes is the whole body and cbAvailable is the delivered prefix. pre outlives proc_,
    // so lpbData stays valid throughout.
    ecb.cbTotalBytes = static_cast<DWORD>(c.body.size());
    ecb.cbAvailable = static_cast<DWORD>(delivered);
    std::string pre = c.body.substr(0, delivered);
    ecb.lpbData = reinterpret_cast<unsigned char*>(pre.data());
    // With netscape set, ReadClient starts again from byte 0, so the delivered bytes can also be
    // read.
    c.bodyRead = netscape ? 0 : delivered;
    ecb.GetServerVariable = GetVar;
    ecb.WriteClient = Write;
    ecb.ReadClient = Read;
    ecb.ServerSupportFunction = Support;
    return proc_(&ecb);
  }

  fs::path logDir_;
  platform::ModuleHandle module_ = nullptr;
  BOOL (*getVersion_)(ExtensionVersion*) = nullptr;
  DWORD (*proc_)(ExtensionControlBlock*) = nullptr;
  BOOL (*terminate_)(DWORD) = nullptr;
  BOOL (*filterVersion_)(FilterVersion*) = nullptr;
  DWORD (*filterProc_)(FilterContext*, DWORD, void*) = nullptr;
};

// Expires carries a clock-based date, so it is blanked before two runs are compared.
std::string WithoutDates(const std::string& response) {
  return std::regex_replace(response, std::regex("Expires: [^\r]*"), "Expires: DATE");
}

TEST_F(IsapiHost, ExtensionVersionAndTheSameResponseAsTheCGIRun) {
  ExtensionVersion v{};
  EXPECT_EQ(getVersion_(&v), 1);
  EXPECT_EQ(v.dwExtensionVersion, 0x00020000u);
  EXPECT_STREQ(v.lpszExtensionDesc, "qv echo");

  Connection c;
  c.variables = {{"SERVER_SOFTWARE", "TestHost/1.0"}, {"REMOTE_ADDR", "10.0.0.1"}};
  EXPECT_EQ(Serve(c, "GET", "page=hello&name=<isapi>"), kStatusSuccess);

  // Runs the CGI build of the same pages with the same variables. The two responses must match
  // byte for byte apart from Expires.
  auto cgi = test::RunProcess(std::string(QV_BINARY_DIR) + "/tests/cgi_echo",
                              {"SERVER_SOFTWARE=TestHost/1.0", "REQUEST_METHOD=GET", "REMOTE_ADDR=10.0.0.1",
                               "QUERY_STRING=page=hello&name=<isapi>", "CGI_LOG_DIR=" + logDir_.string()},
                              "");
  EXPECT_EQ(WithoutDates(c.written), WithoutDates(cgi.out));
  // The angle brackets come back as numeric character entities.
  EXPECT_NE(c.written.find("Hello &#60;isapi&#62;"), std::string::npos) << c.written;
}

TEST_F(IsapiHost, BodyBeyondTheDeliveredPartComesThroughClientReads) {
  Connection c;
  c.variables = {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
  // The body is 15 + 70000 + 3 = 70018 bytes. The data value is 70003 bytes long, and its last 8
  // bytes are "dddddEND".
  c.body = "page=size&data=" + std::string(70000, 'd') + "END";
  EXPECT_EQ(Serve(c, "POST", "", 1000), kStatusSuccess);
  EXPECT_NE(c.written.find("\r\n\r\n70003 dddddEND"), std::string::npos) << c.written.substr(0, 300);
  EXPECT_EQ(c.bodyRead, c.body.size());
  ASSERT_FALSE(c.readSizes.empty());
  // No read asked the host for more than 32386 bytes.
  for (DWORD n : c.readSizes) EXPECT_LE(n, 32386u);
}

TEST_F(IsapiHost, ThatServerDeliversEverythingThroughClientReads) {
  Connection c;
  // With this server software string, the library takes the whole body through ReadClient,
  // starting at byte 0. Using both lpbData and the reads would count the first 1000 bytes twice
  // and break the 3003.
  c.variables = {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"SERVER_SOFTWARE", "Netscape-Enterprise/3.6"}};
  c.body = "page=size&data=" + std::string(3000, 'n') + "END";
  EXPECT_EQ(Serve(c, "POST", "", 1000, true), kStatusSuccess);
  EXPECT_NE(c.written.find("\r\n\r\n3003 nnnnnEND"), std::string::npos) << c.written.substr(0, 300);
}

TEST_F(IsapiHost, ConcurrentRequestsRunTheirHandlersOneAtATime) {
  constexpr int kThreads = 4;
  std::vector<Connection> connections(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { Serve(connections[i], "GET", "page=serial"); });
  for (auto& t : threads) t.join();
  for (const Connection& c : connections) EXPECT_NE(c.written.find("\r\n\r\nalone"), std::string::npos) << c.written;
}

TEST_F(IsapiHost, RedirectGoesThroughTheServer) {
  Connection c;
  EXPECT_EQ(Serve(c, "GET", "page=moved"), kStatusSuccess);
  ASSERT_EQ(c.support.size(), 1u);
  // The redirect goes through ServerSupportFunction, not a Location header in the written bytes.
  EXPECT_EQ(c.support[0].first, kReqSendUrlRedirectResp);
  EXPECT_EQ(c.support[0].second, "/elsewhere");
  EXPECT_EQ(c.written.find("Location"), std::string::npos) << c.written;
  EXPECT_EQ(c.written.rfind("HTTP/1.1 302 Moved Temporarily\r\n", 0), 0u) << c.written;
}

// ALL_HTTP lines become names in upper case with underscores, and values are trimmed.
// REQUEST_METHOD comes from the block's method, and CONTENT_LENGTH from cbTotalBytes, which is 0
// here.
TEST_F(IsapiHost, VariablesFromTheBlockTheLookUpsAndAllHttp) {
  Connection c;
  c.variables = {{"ALL_HTTP", "Accept-Language: de\nX-Thing:  two words \n"},
                 {"HTTP_COOKIE", "a=1"},
                 {"SCRIPT_NAME", std::string(5000, 's')}};  // larger than the first look-up buffer
  EXPECT_EQ(Serve(c, "GET", "page=vars&names=ACCEPT_LANGUAGE,X_THING,HTTP_COOKIE,REQUEST_METHOD,CONTENT_LENGTH"),
            kStatusSuccess);
  EXPECT_NE(c.written.find("ACCEPT_LANGUAGE=de\r\nX_THING=two words\r\nHTTP_COOKIE=a=1\r\n"
                           "REQUEST_METHOD=GET\r\nCONTENT_LENGTH=0\r\n"),
            std::string::npos)
      << c.written;
  // A separate request asks for the 5000-byte SCRIPT_NAME, which goes through GetVar's too-small
  // answer and a retry.
  Connection d;
  d.variables = c.variables;
  Serve(d, "GET", "page=vars&names=SCRIPT_NAME");
  EXPECT_NE(d.written.find("SCRIPT_NAME=" + std::string(5000, 's') + "\r\n"), std::string::npos);
}

TEST_F(IsapiHost, FilterEntryPoints) {
  FilterVersion v{};
  v.dwServerFilterVersion = 0x00050000;
  EXPECT_EQ(filterVersion_(&v), 1);
  EXPECT_EQ(v.dwFilterVersion, 0x00020000u);
  EXPECT_EQ(v.dwFlags, 0x4000u);
  EXPECT_STREQ(v.lpszFilterDesc, "qv echo filter");
  // The library does not change the server's filter version.
  EXPECT_EQ(v.dwServerFilterVersion, 0x00050000u);

  FilterContext fc{};
  fc.cbSize = sizeof fc;
  // The library's handler answers 7 for notification type 1. Other types keep the default "next
  // notification" status.
  EXPECT_EQ(filterProc_(&fc, 1, nullptr), 7u);
  EXPECT_EQ(filterProc_(&fc, 2, nullptr), kFilterStatusNextNotification);
}

TEST_F(IsapiHost, TerminateExtensionMayUnloadOnceTheEngineHasEnded) {
  // The second call returns 1 only because this first call has already ended the engine.
  EXPECT_EQ(terminate_(kTermMustUnload), 0);  // the engine ends now
  EXPECT_EQ(terminate_(0), 1);
}

// Without an engine (this test program made none) the filter is refused.
TEST(IsapiWithoutEngine, FilterIsNotLoaded) {
  fs::path dir = fs::temp_directory_path() / ("qv_isapi_none_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("CGI_LOG_DIR", dir.string().c_str(), 1);
  FilterVersion v{};
  // Calls the entry point linked into this test binary, where no engine was made, not the one in
  // the loaded library.
  EXPECT_EQ(::GetFilterVersion(&v), 0);
  std::string log;
  // Every file in the directory is read, whatever name the log file has.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path());
    log += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find(" : Filter not loaded: THttpEngine undefined\r\n"), std::string::npos) << log;
  fs::remove_all(dir);
}

// Each case starts from the one QUERY_STRING entry. An entry whose name equals that of a header
// line replaces it. Lines without a colon, with an empty name, or with '=' in the name are
// dropped, and only the first colon splits name from value.
TEST(AllHttp, Splitting) {
  struct Case {
    const char* allHttp;
    std::vector<std::string> expected;  // the whole list afterwards
  } cases[] = {
      {"Accept-Language: de\n", {"ACCEPT_LANGUAGE=de", "QUERY_STRING=a=1"}},
      {"query-string: replaced\r\n", {"QUERY_STRING=replaced"}},
      {"no colon here\n: empty name\nA-B-C:x:y\n", {"A_B_C=x:y", "QUERY_STRING=a=1"}},
      {"QUERY_STRING=b: forged\n", {"QUERY_STRING=a=1"}},
      {"", {"QUERY_STRING=a=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allHttp);
    TStringList vars(true);
    vars.Add("QUERY_STRING=a=1");
    SplitAllHttp(c.allHttp, vars);
    EXPECT_EQ(vars.Items(), c.expected);
  }
}

}  // namespace
