// Standard CGI: the request arrives in the environment and on standard input,
// the response leaves on standard output.
#pragma once

#include <functional>
#include <memory>

#include "engine/HttpEng.h"

namespace qv {

// A standard CGI run: SERVER_SOFTWARE is set (as GetEnv reads it) and
// CGI_VERSION does not name Win-CGI.
bool IsStandardCGIRun();
// Start-up of the standard CGI unit: in a standard CGI run, wraps standard input
// and standard output in streams. Runs once; later calls do nothing.
void InitStandardCGI();
// The wrapped standard streams; null outside a standard CGI run.
TStream* CGIStdInput();
TStream* CGIStdOutput();

// The server variables of a CGI run: every environment string, sorted.
std::unique_ptr<TStringList> EnvironmentVariables();

// Takes over the OnCreate event of `owner` when it is a form or a data module:
// the handler assigned there is kept and called first (with the same Sender),
// then `start` runs. An error escaping either goes to the application-wide
// handler. False (and nothing changed) for any other owner.
bool TakeOverOnCreate(TComponent* owner, std::function<void()> start);

class TCGIStdEngine : public THttpCGIEngine {
 public:
  explicit TCGIStdEngine(TComponent* owner = nullptr) : THttpCGIEngine(owner) {}
  std::string ClassName() const override { return "TCGIStdEngine"; }
  // With an output stream the request runs on the given streams; without one,
  // on the standard streams with the environment as its server variables.
  void Execute(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables) override;
  // A console program's request: on the standard streams with the
  // environment, ended here (EndRequest); or, in the server modes or with a
  // live console server, handed to that server; or, started as the server,
  // the one request a console server takes.
  void Run() override;
  // Loading finished while placed directly on a form (no general engine): in a
  // standard CGI run the request starts from the owner's OnCreate.
  void Loaded();

 private:
  // The request of this process: the server loop in the request server,
  // else handed to a live (or, in the server modes, a new) server, else
  // served on the standard streams with the environment.
  void ServeStandardRequest();
};

}  // namespace qv
