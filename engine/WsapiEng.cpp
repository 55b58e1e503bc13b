/*
 * Serves requests for a host that calls the exported Process with a connection record. On the
 * first request, BindHost looks up the host's functions by name, once per process. Process then
 * builds the server variables from the record's request fields and runs the engine with a stream
 * over the host's read and write. During the run, header lines fill the record's response fields,
 * and the texts are held in a per-thread record so that their pointers stay valid. EndHeaders
 * sends the headers, and EndRequest flushes the connection after the base class's end of request.
 */
#include "engine/WsapiEng.h"

#include <mutex>

#include "engine/RequestContext.h"
#include <vector>

namespace qv {

// Set by the engine's constructor and cleared by its destructor; the exported Process refuses
// connections while it is null.
TWsapiEngine* WsapiEngine = nullptr;

namespace {

struct HostFunctions {
  wsapi::WriteFn nwrite = nullptr;
  wsapi::ReadFn nread = nullptr;
  wsapi::FlushFn nflush = nullptr;
  wsapi::SendHeaderFn sendHttpHeader = nullptr;
  wsapi::GetVariableFn getServerVariable = nullptr;
  wsapi::DieFn die = nullptr;
  bool bound = false;
};

HostFunctions& Host() {
  static HostFunctions h;
  return h;
}

void BindHost() {
  static std::once_flag once;
  // call_once binds the table once, even when several threads take their first request at the same
  // time.
  std::call_once(once, [] {
    HostFunctions& h = Host();
    auto bind = reinterpret_cast<wsapi::BindFn>(platform::ProgramSymbol("bind_wsapi"));
    h.nwrite = reinterpret_cast<wsapi::WriteFn>(platform::ProgramSymbol("nwrite"));
    h.nread = reinterpret_cast<wsapi::ReadFn>(platform::ProgramSymbol("nread"));
    h.nflush = reinterpret_cast<wsapi::FlushFn>(platform::ProgramSymbol("nflush"));
    h.sendHttpHeader = reinterpret_cast<wsapi::SendHeaderFn>(platform::ProgramSymbol("send_http_header"));
    h.getServerVariable = reinterpret_cast<wsapi::GetVariableFn>(platform::ProgramSymbol("get_server_variable"));
    h.die = reinterpret_cast<wsapi::DieFn>(platform::ProgramSymbol("die"));
    if (bind) bind(1, 1, 0);
    // Binding counts as done only with bind_wsapi and the four functions every request uses;
    // get_server_variable is checked where it is used.
    h.bound = bind && h.nwrite && h.nread && h.nflush && h.sendHttpHeader;
  });
}

// The connection of this thread's request and the response texts its record
// points to.
struct WsapiRequest {
  wsapi::Connection* connection = nullptr;
  // These own the texts whose pointers go into the connection's response fields; they stay valid
  // until the next Process on the same thread resets them.
  std::string type, encoding, lastModified, location;
};

WsapiRequest& Current() {
  static thread_local WsapiRequest r;
  return r;
}

class TWsapiStream : public TStream {
 public:
  explicit TWsapiStream(wsapi::Connection* c) : c_(c) {}
  std::string ClassName() const override { return "TWsapiStream"; }
  // The host reads the whole count.
  long long Read(void* buffer, long long count) override {
    // A count of zero or less returns 0 without calling the host.
    if (count <= 0) return 0;
    Host().nread(c_, buffer, static_cast<int>(std::min<long long>(count, 0x7FFFFFFF)));
    return count;
  }
  long long Write(const void* buffer, long long count) override {
    if (count <= 0) return 0;
    // Clamped to the int range: a count of 3,000,000,000 writes 2,147,483,647 bytes and returns
    // that number, leaving the rest to the caller.
    int n = static_cast<int>(std::min<long long>(count, 0x7FFFFFFF));
    return Host().nwrite(c_, buffer, n) < 0 ? -1 : n;
  }
  long long Position() const override { return 0; }
  long long Size() const override { return -1; }
  bool Seek(long long) override { return false; }

 private:
  wsapi::Connection* c_;
};

}  // namespace

TWsapiEngine::TWsapiEngine(TComponent* owner) : THttpEngine(owner) {
  WsapiEngine = this;
  // Several host threads may call Process at once.
  ConcurrentRequests.store(true);
}

TWsapiEngine::~TWsapiEngine() {
  // Clears the global only if it still points to this engine, so a newer engine stays registered.
  if (WsapiEngine == this) WsapiEngine = nullptr;
}

int TWsapiEngine::Process(wsapi::Connection& c) {
  BindHost();
  if (!Host().bound) return wsapi::kResultNotBound;
  WsapiRequest& r = Current();
  // Clears the previous request's connection and texts on this thread.
  r = WsapiRequest();
  r.connection = &c;
  // The status stays 200 unless a status line with a nonzero code replaces it.
  c.statusCode = 200;
  auto vars = std::make_unique<TStringList>(true);
  auto add = [&](const char* name, const char* value) {
    // Null and empty fields are left out; CONTENT_LENGTH is always added, including 0.
    if (value && *value) vars->Add(std::string(name) + "=" + value);
  };
  add("AUTH_PASSWORD", c.authPassword);
  add("AUTH_TYPE", c.authType);
  add("AUTH_USER", c.authUser);
  add("CONTENT_ENCODING", c.contentEncoding);
  vars->Add("CONTENT_LENGTH=" + std::to_string(c.contentLength));
  add("CONTENT_TYPE", c.contentType);
  add("HTTP_ACCEPT", c.httpAccept);
  add("HTTP_REFERER", c.httpReferer);
  add("QUERY_STRING", c.queryString);
  add("REMOTE_ADDR", c.remoteAddr);
  add("REMOTE_HOST", c.remoteHost);
  add("REMOTE_NAME", c.remoteName);
  add("REQUEST_METHOD", c.requestMethod);
  add("SCRIPT_NAME", c.scriptName);
  add("USER_AGENT", c.userAgent);
  TWsapiStream stream(&c);
  ProcessRequest(&stream, &stream, std::move(vars));
  return wsapi::kResultOk;
}

void TWsapiEngine::WriteHeaderLine(const std::string& name, const std::string& value) {
  WsapiRequest& r = Current();
  wsapi::Connection* c = r.connection;
  if (!c) return;
  // Names are compared upper-cased, so "content-type" matches as well.
  std::string key = UpperCase(name);
  if (key == "CONTENT-LENGTH") {
    // A value that is not a number sets the length to 0.
    c->responseLength = StrToIntDef(value, 0);
  } else if (key == "CONTENT-TYPE") {
    r.type = value;
    c->responseType = r.type.c_str();
  } else if (key == "CONTENT-ENCODING") {
    r.encoding = value;
    c->responseEncoding = r.encoding.c_str();
  } else if (key == "LAST-MODIFIED") {
    r.lastModified = value;
    c->lastModified = r.lastModified.c_str();
  } else if (key == "LOCATION") {
    r.location = value;
    c->location = r.location.c_str();
  } else if (key == "CONNECTION") {
    if (UpperCase(value) == "KEEP-ALIVE") c->keepAlive = 1;
  } else if (IsStatusLine(name)) {
    // The code is the first run of digits after the protocol version.
    size_t p = name.find(' ');
    while (p != std::string::npos && p < name.size() && (name[p] < '0' || name[p] > '9')) ++p;
    // Example: "HTTP/1.0 302 Found" scans from the blank to the '3' and reads 302. A line without
    // a blank or without digits gives 0, which keeps the earlier status.
    int code = 0;
    for (size_t i = p; p != std::string::npos && i < name.size() && name[i] >= '0' && name[i] <= '9' && i - p < 9; ++i)
      code = code * 10 + (name[i] - '0');
    if (code > 0) c->statusCode = code;
  }
}

void TWsapiEngine::EndHeaders() {
  if (wsapi::Connection* c = Current().connection) Host().sendHttpHeader(c);
}

void TWsapiEngine::EndRequest() {
  wsapi::Connection* c = Current().connection;
  THttpEngine::EndRequest();
  // The connection is read before the base class ends the request and is flushed after it.
  if (c) Host().nflush(c);
}

std::string TWsapiEngine::GetExtraServerVariable(const std::string& name) const {
  wsapi::Connection* c = Current().connection;
  if (!c || !Host().getServerVariable) return "";
  std::vector<char> buf(4096);
  int n = Host().getServerVariable(c, name.c_str(), buf.data(), static_cast<int>(buf.size()));
  if (n <= 0) return "";
  // The host's length is clipped to 4095, one below the buffer's size, so 5000 yields 4095
  // characters; zero or a negative result gives "".
  return std::string(buf.data(), static_cast<size_t>(std::min<int>(n, static_cast<int>(buf.size()) - 1)));
}

}  // namespace qv

extern "C" int QV_SERVER_API Process(qv::wsapi::Connection* connection) {
  // Refused when no engine has been constructed or when the host passes no connection.
  if (!connection || !qv::WsapiEngine) return qv::wsapi::kResultNotBound;
  return qv::WsapiEngine->Process(*connection);
}
