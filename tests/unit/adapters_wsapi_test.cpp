// The library's WSAPI entry point driven by a host: this test program exports
// the functions the library binds by name ("bind_wsapi", "nwrite", ...), loads
// the test program's library (tests/libraries/echo_library.cpp) and calls its
// Process with connection records.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/WsapiEng.h"
#include "platform/Modules.h"

namespace fs = std::filesystem;
using qv::wsapi::Connection;

namespace {

// What the host saw of one connection, in order.
struct HostLog {
  // The three numbers bind_wsapi was called with; empty if it was never called.
  std::vector<int> bound;
  std::string body;       // the request body handed out by nread
  // How many bytes of body nread has handed out so far.
  size_t bodyRead = 0;
  std::string written;    // nwrite
  std::vector<std::string> events;  // "header", "write", "flush"
  // The statusCode the record held when send_http_header was called.
  int statusAtHeader = 0;
};
// Points at the running test's log during a test; every exported host function below reads or
// writes through it.
HostLog* host = nullptr;

}  // namespace

extern "C" {
// Exported with C names so the loaded library can bind them by name. This one records the version
// numbers it was given and returns 1.
int bind_wsapi(int major, int minor, int reserved) {
  if (host) host->bound = {major, minor, reserved};
  return 1;
}
int nwrite(Connection*, const void* data, int count) {
  host->written.append(static_cast<const char*>(data), static_cast<size_t>(count));
  // Consecutive writes are logged as a single "write" event, so events shows the order of phases
  // rather than the number of chunks.
  if (host->events.empty() || host->events.back() != "write") host->events.push_back("write");
  return count;
}
int nread(Connection*, void* data, int count) {
  // Hands out at most count bytes of what remains, and 0 once the body is used up.
  size_t n = std::min<size_t>(static_cast<size_t>(count), host->body.size() - host->bodyRead);
  std::memcpy(data, host->body.data() + host->bodyRead, n);
  host->bodyRead += n;
  return static_cast<int>(n);
}
int nflush(Connection*) {
  host->events.push_back("flush");
  return 0;
}
int send_http_header(Connection* c) {
  host->events.push_back("header");
  host->statusAtHeader = c->statusCode;
  return 0;
}
// Only SERVER_NAME has a value. Unknown names, and buffers too small for the value plus its
// terminating zero, get -1. Otherwise the value is copied with its zero and its length is
// returned.
int get_server_variable(Connection*, const char* name, char* buffer, int size) {
  std::string v = std::string(name) == "SERVER_NAME" ? "wsapi.example" : "";
  if (v.empty() || static_cast<int>(v.size()) >= size) return -1;
  std::memcpy(buffer, v.c_str(), v.size() + 1);
  return static_cast<int>(v.size());
}
void die(Connection*, int, const char*) {}
}

namespace {

class WsapiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    logDir_ = fs::temp_directory_path() / ("qv_wsapi_" + std::to_string(::getpid()));
    fs::create_directories(logDir_);
    ::setenv("CGI_LOG_DIR", logDir_.string().c_str(), 1);
    // host must be set before Process runs, since the exported functions dereference it.
    host = &log_;
    module_ = qv::platform::OpenModule(std::string(QV_ECHO_LIBRARY));
    ASSERT_NE(module_, nullptr) << qv::platform::ModuleError();
    // Process is looked up by name in the echo library; every test calls the library through this
    // pointer.
    process_ = reinterpret_cast<int (*)(Connection*)>(qv::platform::ModuleSymbol(module_, "Process"));
    ASSERT_NE(process_, nullptr);
  }
  void TearDown() override {
    host = nullptr;
    fs::remove_all(logDir_);
  }
  // contentLength is taken from log_.body, so a test must set the body before it builds its
  // record.
  Connection Request(const char* method, const char* query) {
    Connection c{};
    // The record carries its own size, so the library can tell how large a record it was given.
    c.size = sizeof c;
    c.requestMethod = method;
    c.queryString = query;
    c.remoteAddr = "10.1.1.1";
    c.contentLength = static_cast<int64_t>(log_.body.size());
    c.contentType = "application/x-www-form-urlencoded";
    return c;
  }
  fs::path logDir_;
  HostLog log_;
  qv::platform::ModuleHandle module_ = nullptr;
  int (*process_)(Connection*) = nullptr;
};

TEST_F(WsapiHost, PageFillsTheRecordThenHeaderBodyAndFlush) {
  Connection c = Request("GET", "page=hello&name=w");
  ASSERT_EQ(process_(&c), qv::wsapi::kResultOk);
  // The library bound version 1.1 with the third value 0.
  EXPECT_EQ(log_.bound, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(c.statusCode, 200);
  EXPECT_EQ(log_.statusAtHeader, 200);
  ASSERT_NE(c.responseType, nullptr);
  EXPECT_STREQ(c.responseType, "text/html");
  EXPECT_EQ(c.keepAlive, 1);
  EXPECT_EQ(log_.written, "<html><body>Hello w</body></html>");
  // responseLength must equal exactly the bytes that went through nwrite.
  EXPECT_EQ(c.responseLength, static_cast<int64_t>(log_.written.size()));
  // The header goes out once before any body bytes, and a single flush ends the response.
  EXPECT_EQ(log_.events, (std::vector<std::string>{"header", "write", "flush"}));
}

TEST_F(WsapiHost, RedirectSetsStatusAndLocation) {
  Connection c = Request("GET", "page=moved");
  ASSERT_EQ(process_(&c), qv::wsapi::kResultOk);
  EXPECT_EQ(c.statusCode, 302);
  ASSERT_NE(c.location, nullptr);
  EXPECT_STREQ(c.location, "/elsewhere");
  // A redirect writes no body through nwrite.
  EXPECT_EQ(log_.written, "");
}

TEST_F(WsapiHost, BodyAndVariablesFromTheRecordAndTheServer) {
  log_.body = "page=vars&names=REMOTE_ADDR,REQUEST_METHOD,SERVER_NAME,CONTENT_LENGTH";
  // With an empty query, page and names arrive only in the body that is read through nread.
  Connection c = Request("POST", "");
  ASSERT_EQ(process_(&c), qv::wsapi::kResultOk);
  // REMOTE_ADDR, REQUEST_METHOD and CONTENT_LENGTH come from the record, and SERVER_NAME comes
  // from get_server_variable.
  EXPECT_EQ(log_.written, "REMOTE_ADDR=10.1.1.1\r\nREQUEST_METHOD=POST\r\nSERVER_NAME=wsapi.example\r\nCONTENT_LENGTH=" +
                              std::to_string(log_.body.size()) + "\r\n");
}

}  // namespace
