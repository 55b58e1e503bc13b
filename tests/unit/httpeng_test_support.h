// A CGI engine on memory streams for the engine's tests: the process end is
// recorded instead of taken, everything else is the real adapter.
#pragma once

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "engine/HttpEng.h"
#include "test_env.h"

namespace qv::test {

class MemoryEngine : public THttpCGIEngine {
 public:
  explicit MemoryEngine(TComponent* owner = nullptr) : THttpCGIEngine(owner) {}
  void Execute(TStream* input, TStream* output, std::unique_ptr<TStringList> vars) override {
    ProcessRequest(input, output, std::move(vars));
  }
  void Terminate() override { ++terminated; }
  void SetSendNoProgressMs(long long ms) { sendNoProgressMs_ = ms; }
  int terminated = 0;

  // Runs one request: `env` items are "NAME=value", `body` is the input.
  std::string Run(const std::vector<std::string>& env, const std::string& body = "") {
    TMemoryStream in, out;
    in.WriteString(body);
    in.Seek(0);
    auto vars = std::make_unique<TStringList>(true);
    for (const auto& e : env) vars->Add(e);
    Execute(&in, &out, std::move(vars));
    return out.Data();
  }
};

// Replaces the dates of Expires headers (they follow the clock) by "DATE".
inline std::string MaskDates(const std::string& s) {
  static const std::regex date("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT");
  return std::regex_replace(s, date, "DATE");
}

}  // namespace qv::test
