// One real request on memory streams for the page-component tests: the engine
// builds the request context from literal server variables, runs the test's
// code as its OnExecRequest handler and writes the response (header lines,
// blank line, body) into a memory stream.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/HttpEng.h"

namespace qv::testing {

class TMemoryEngine : public THttpEngine {
 public:
  std::string ClassName() const override { return "TMemoryEngine"; }
  void WriteHeaderLine(const std::string& name, const std::string& value) override {
    RequestContext& ctx = CurrentRequest();
    std::string line = (value.empty() ? name : name + ": " + value) + "\r\n";
    if (ctx.output) ctx.output->WriteString(line);
  }
  void EndHeaders() override {
    RequestContext& ctx = CurrentRequest();
    if (ctx.output) ctx.output->WriteString("\r\n");
  }
};

struct TResponse {
  std::string headers;  // header lines, each ended by CR LF
  std::string body;
};

// Runs one GET request. serverVariables are "NAME=value" items; the query
// string (request variables) goes in QUERY_STRING.
inline TResponse RunRequest(std::initializer_list<std::string> serverVariables,
                            const std::function<void()>& handler) {
  TMemoryEngine engine;
  engine.OnExecRequest = [&](TObject*) { handler(); };
  auto vars = std::make_unique<TStringList>(true);
  vars->Add("REQUEST_METHOD=GET");
  for (const std::string& v : serverVariables) vars->Add(v);
  TMemoryStream input, output;
  engine.ProcessRequest(&input, &output, std::move(vars));
  TResponse r;
  const std::string& all = output.Data();
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) {
    r.body = all;
  } else {
    r.headers = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
  }
  return r;
}

}  // namespace qv::testing
