// The adapter for servers that load the program as a library and call its
// exported Process with a connection record; the library calls back into the
// host through functions it looks up by name in the host program.
#pragma once

#include <cstdint>
#include <string>

#include "engine/HttpEng.h"
#include "platform/Modules.h"

namespace qv {

namespace wsapi {

// One connection. The host fills the request part; the program fills the
// response part (its texts stay valid until Process returns) before it calls
// send_http_header.
struct Connection {
  uint32_t size;   // sizeof(Connection), set by the host
  void* host;      // the host's own data
  // the request
  const char* authPassword;
  const char* authType;
  const char* authUser;
  const char* contentEncoding;
  int64_t contentLength;
  const char* contentType;
  const char* httpAccept;
  const char* httpReferer;
  const char* queryString;
  const char* remoteAddr;
  const char* remoteHost;
  const char* remoteName;
  const char* requestMethod;
  const char* scriptName;
  const char* userAgent;
  // the response
  int32_t statusCode;          // 200 unless a status line says otherwise
  int32_t keepAlive;           // 1 when the response keeps the connection
  int64_t responseLength;      // Content-Length
  const char* responseType;    // Content-Type
  const char* responseEncoding;  // Content-Encoding
  const char* lastModified;    // Last-Modified
  const char* location;        // Location
};

// The host's functions, bound by these names.
using BindFn = int(QV_SERVER_API*)(int major, int minor, int reserved);            // "bind_wsapi"
using WriteFn = int(QV_SERVER_API*)(Connection* c, const void* data, int count);   // "nwrite"
using ReadFn = int(QV_SERVER_API*)(Connection* c, void* data, int count);          // "nread"
using FlushFn = int(QV_SERVER_API*)(Connection* c);                                // "nflush"
using SendHeaderFn = int(QV_SERVER_API*)(Connection* c);                           // "send_http_header"
// Copies the variable into buffer (zero-terminated); its length, or -1.
using GetVariableFn = int(QV_SERVER_API*)(Connection* c, const char* name, char* buffer, int size);  // "get_server_variable"
using DieFn = void(QV_SERVER_API*)(Connection* c, int code, const char* message);  // "die"

constexpr int kResultOk = 0;
constexpr int kResultNotBound = -1;

}  // namespace wsapi

class TWsapiEngine : public THttpEngine {
 public:
  explicit TWsapiEngine(TComponent* owner = nullptr);
  ~TWsapiEngine() override;
  std::string ClassName() const override { return "TWsapiEngine"; }

  // Binds the host's functions (first call only) and serves the connection.
  int Process(wsapi::Connection& connection);

  void WriteHeaderLine(const std::string& name, const std::string& value) override;
  void EndHeaders() override;
  void EndRequest() override;
  std::string GetExtraServerVariable(const std::string& name) const override;
};

extern TWsapiEngine* WsapiEngine;

}  // namespace qv

extern "C" int QV_SERVER_API Process(qv::wsapi::Connection* connection);
