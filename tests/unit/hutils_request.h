// One real request on memory streams for the page-component tests: the CGI
// adapter builds the request context from literal server variables, runs the
// test's code as its OnExecRequest handler and writes the response (header
// lines, blank line, body), which comes back split.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/unit/httpeng_test_support.h"

namespace qv::testing {

struct TResponse {
  std::string headers;  // header lines, each ended by CR LF
  std::string body;
};

// Runs one GET request; serverVariables are "NAME=value" items, the request
// variables go in QUERY_STRING.
inline TResponse RunRequest(std::initializer_list<std::string> serverVariables,
                            const std::function<void()>& handler) {
  test::MemoryEngine engine;
  engine.OnExecRequest = [&](TObject*) { handler(); };
  std::vector<std::string> env = {"REQUEST_METHOD=GET"};
  env.insert(env.end(), serverVariables.begin(), serverVariables.end());
  const std::string all = engine.Run(env);
  TResponse r;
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
