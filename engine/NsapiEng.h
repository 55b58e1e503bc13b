// The adapter for servers that call the program through server functions of
// their own (no entry point is exported for them): a binding hands the engine
// the functions of one request, and the engine maps its status line and
// headers onto them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/HttpEng.h"

namespace qv {

// The server's functions for one request.
struct TNsapiServer {
  // The response status: code and reason text.
  std::function<void(int code, const std::string& reason)> SetStatus;
  // Sets a header of the response, replacing one of the same name.
  std::function<void(const std::string& name, const std::string& value)> SetHeader;
  // The headers are complete: the response starts.
  std::function<void()> StartResponse;
  // Body bytes to and from the client; the number moved, negative on failure.
  std::function<long long(const void* data, long long count)> Write;
  std::function<long long(void* data, long long count)> Read;
  // A variable of the request that the engine's list lacks ("" when none).
  std::function<std::string(const std::string& name)> GetVariable;
};

// A status line's parts: the code (the digits after the first run of blanks)
// and the reason (the trimmed rest, at most kNsapiReasonMax characters).
void SplitStatusLine(const std::string& line, int& code, std::string& reason);

class TNSAPIEngine : public THttpEngine {
 public:
  explicit TNSAPIEngine(TComponent* owner = nullptr) : THttpEngine(owner) {}
  std::string ClassName() const override { return "TNSAPIEngine"; }
  // Runs one request on the server's functions.
  void Serve(TNsapiServer& server, std::unique_ptr<TStringList> serverVariables);

  void WriteHeaderLine(const std::string& name, const std::string& value) override;
  void EndHeaders() override;
  std::string GetExtraServerVariable(const std::string& name) const override;
};

}  // namespace qv
