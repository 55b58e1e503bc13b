// The NSAPI adapter on a binding of recorded server functions: the status line
// goes to the status function, other headers replace the server's, the end of
// the headers starts the response.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/NsapiEng.h"

using namespace qv;

namespace {

// Tests drive TNSAPIEngine through a TNsapiServer whose function members are lambdas that log into
// a Recorded instead of talking to a real server. Bind serves a fixed request body through Read,
// and Vars builds the request variables as a TStringList. The first test checks several things:
// the status reaches SetStatus, a repeated header keeps its last value, the default content type
// is sent, the status comes before StartResponse, and the body reaches Write. It also checks that
// a redirect turns into 302 with Location. The second test checks how SplitStatusLine cuts a
// status line into its code and reason.
struct Recorded {
  int code = 0;
  std::string reason;
  std::map<std::string, std::string> headers;
  std::vector<std::string> events;
  std::string written;
};

TNsapiServer Bind(Recorded& r, const std::string& body) {
  // Shared so the Read lambda keeps the unread body alive after Bind returns; each read removes
  // what it handed out, so "a=posted" read with n=1024 yields 8 bytes, then 0.
  auto left = std::make_shared<std::string>(body);
  TNsapiServer s;
  // Captures r by reference, so r must outlive s and every Serve call using it.
  s.SetStatus = [&r](int code, const std::string& reason) {
    r.code = code;
    r.reason = reason;
    r.events.push_back("status");
  };
  // Plain map assignment: a second header of the same name overwrites the first.
  s.SetHeader = [&r](const std::string& name, const std::string& value) { r.headers[name] = value; };
  s.StartResponse = [&r] { r.events.push_back("start"); };
  s.Write = [&r](const void* data, long long n) {
    r.written.append(static_cast<const char*>(data), static_cast<size_t>(n));
    return n;
  };
  s.Read = [left](void* data, long long n) {
    long long k = std::min<long long>(n, static_cast<long long>(left->size()));
    std::memcpy(data, left->data(), static_cast<size_t>(k));
    left->erase(0, static_cast<size_t>(k));
    return k;
  };
  s.GetVariable = [](const std::string& name) { return name == "SERVER_NAME" ? std::string("ns.example") : ""; };
  return s;
}

std::unique_ptr<TStringList> Vars(std::vector<std::string> items) {
  auto v = std::make_unique<TStringList>(true);
  for (auto& i : items) v->Add(i);
  return v;
}

TEST(NsapiEngine, StatusHeadersAndBody) {
  TNSAPIEngine engine;
  engine.SetOnExecRequest([](TObject*) {
    if (HttpGetVariable("go", "") == "away") {
      HttpRedirect("/there", false);
      return;
    }
    GlobalEngine->AddHeader("X-Test", "1");
    GlobalEngine->AddHeader("X-Test", "2");
    HttpWrite(HttpGetVariable("a", "") + "@" + HttpGetServerVariable("SERVER_NAME"));
  });

  Recorded r;
  TNsapiServer s = Bind(r, "a=posted");
  // CONTENT_LENGTH=8 matches the 8 bytes of "a=posted" that Bind serves.
  engine.Serve(s, Vars({"REQUEST_METHOD=POST", "CONTENT_LENGTH=8"}));
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.headers["X-Test"], "2");
  EXPECT_EQ(r.headers["content-type"], "text/html");
  EXPECT_EQ(r.events, (std::vector<std::string>{"status", "start"}));
  EXPECT_EQ(r.written, "posted@ns.example");

  Recorded moved;
  TNsapiServer s2 = Bind(moved, "");
  // go=away arrives through QUERY_STRING and takes the redirect branch of the handler.
  engine.Serve(s2, Vars({"REQUEST_METHOD=GET", "QUERY_STRING=go=away"}));
  EXPECT_EQ(moved.code, 302);
  EXPECT_EQ(moved.reason, "Moved Temporarily");
  EXPECT_EQ(moved.headers["Location"], "/there");
}

TEST(NsapiEngine, StatusLineParts) {
  struct Case {
    const char* line;
    int code;
    std::string reason;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", 404, "Not Found"},
      {"HTTP/1.0   500   Server  Error  ", 500, "Server  Error"},
      {"HTTP/1.1", 0, ""},
      {"HTTP/1.1 abc", 0, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int code;
    std::string reason;
    SplitStatusLine(c.line, code, reason);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(reason, c.reason);
  }
  int code;
  std::string reason;
  SplitStatusLine("HTTP/1.1 200 " + std::string(2000, 'r'), code, reason);
  // The 2000-character reason comes back 1032 long, so the reason is capped.
  EXPECT_EQ(reason.size(), 1032u);
}

}  // namespace
