/*
 * Serves one request through a server's function table. Serve records the table as the calling
 * thread's current server, wraps it in one stream that serves as both body input and response
 * output, and runs the engine's request processing. The header callbacks the engine makes during
 * that run reach the table through the thread-local pointer: status lines go to SetStatus, other
 * headers to SetHeader, and any function the table lacks is skipped.
 */
#include "engine/NsapiEng.h"

#include "engine/HttpLimits.h"

namespace qv {

namespace {

// Null outside Serve, so header callbacks made on a thread with no request in progress do nothing.
thread_local TNsapiServer* currentServer = nullptr;

// Body and response through the server's functions.
class TNsapiStream : public TStream {
 public:
  explicit TNsapiStream(TNsapiServer& server) : server_(server) {}
  std::string ClassName() const override { return "TNsapiStream"; }
  long long Read(void* buffer, long long count) override {
    return server_.Read ? server_.Read(buffer, count) : -1;
  }
  long long Write(const void* buffer, long long count) override {
    return server_.Write ? server_.Write(buffer, count) : -1;
  }
  long long Position() const override { return 0; }
  long long Size() const override { return -1; }
  bool Seek(long long) override { return false; }

 private:
  TNsapiServer& server_;
};

}  // namespace

// Example: "HTTP/1.1 404 Not Found" gives code 404 and reason "Not Found". A line without a blank
// gives code 0 and reason "". At most nine digits are read, so the code cannot overflow an int.
void SplitStatusLine(const std::string& line, int& code, std::string& reason) {
  size_t p = line.find(' ');
  while (p != std::string::npos && p < line.size() && line[p] == ' ') ++p;
  code = 0;
  if (p == std::string::npos) p = line.size();
  size_t digits = p;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits - p < 9)
    code = code * 10 + (line[digits++] - '0');
  reason = Trim(line.substr(digits)).substr(0, kNsapiReasonMax);
}

void TNSAPIEngine::Serve(TNsapiServer& server, std::unique_ptr<TStringList> serverVariables) {
  // The outer value is restored on both the normal and the exception path, so a nested Serve on
  // the same thread hands the outer request back its server.
  TNsapiServer* outer = currentServer;
  currentServer = &server;
  TNsapiStream stream(server);
  try {
    ProcessRequest(&stream, &stream, std::move(serverVariables));
  } catch (...) {
    currentServer = outer;
    throw;
  }
  currentServer = outer;
}

void TNSAPIEngine::WriteHeaderLine(const std::string& name, const std::string& value) {
  if (!currentServer) return;
  if (IsStatusLine(name)) {
    int code;
    std::string reason;
    SplitStatusLine(name, code, reason);
    if (currentServer->SetStatus) currentServer->SetStatus(code, reason);
  } else if (currentServer->SetHeader) {
    currentServer->SetHeader(name, value);
  }
}

void TNSAPIEngine::EndHeaders() {
  if (currentServer && currentServer->StartResponse) currentServer->StartResponse();
}

std::string TNSAPIEngine::GetExtraServerVariable(const std::string& name) const {
  return currentServer && currentServer->GetVariable ? currentServer->GetVariable(name) : std::string();
}

}  // namespace qv
