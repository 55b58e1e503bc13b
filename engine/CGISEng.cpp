#include "engine/CGISEng.h"

#include "engine/CGIServer.h"
#include "engine/HttpLimits.h"
#include "platform/Platform.h"
#include "platform/Signals.h"

namespace qv {

namespace {

struct StandardStreams {
  bool initialised = false;
  std::unique_ptr<THandleStream> input, output;
};

StandardStreams& Streams() {
  static StandardStreams s;
  return s;
}

void AddEnvironmentItem(const std::string& item, void* list) { static_cast<TStringList*>(list)->Add(item); }

}  // namespace

bool IsStandardCGIRun() {
  return (!GetEnv("SERVER_SOFTWARE").empty() && UpperCase(GetEnv("CGI_VERSION")).find("WIN") == std::string::npos) ||
         StartedAsServer();
}

void InitStandardCGI() {
  StandardStreams& s = Streams();
  if (s.initialised) return;
  s.initialised = true;
  if (!IsStandardCGIRun()) return;
  // The web server ends a CGI program whose client went away with a signal;
  // the request's temporary files must not outlive it. (Only a standard CGI
  // run: under a server's API the signals are the server's own.)
  platform::InstallTerminationCleanup();
  s.input = std::make_unique<THandleStream>(platform::StdInput());
  s.output = std::make_unique<THandleStream>(platform::StdOutput());
}

TStream* CGIStdInput() { return Streams().input.get(); }
TStream* CGIStdOutput() { return Streams().output.get(); }

std::unique_ptr<TStringList> EnvironmentVariables() {
  auto list = std::make_unique<TStringList>();
  platform::ForEachEnvironment(AddEnvironmentItem, list.get());
  list->SetSorted(true);
  return list;
}

bool TakeOverOnCreate(TComponent* owner, std::function<void()> start) {
  auto chain = [start](TNotifyEvent kept) {
    return [kept, start](TObject* sender) {
      try {
        if (kept) kept(sender);
        start();
      } catch (const std::exception& e) {
        ApplicationHandleException(e);
      }
    };
  };
  if (auto* form = dynamic_cast<TForm*>(owner)) {
    form->OnCreate = chain(form->OnCreate);
    return true;
  }
  if (auto* module = dynamic_cast<TDataModule*>(owner)) {
    module->OnCreate = chain(module->OnCreate);
    return true;
  }
  return false;
}

void TCGIStdEngine::Execute(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables) {
  if (output) {
    ProcessRequest(input, output, std::move(serverVariables));
    return;
  }
  ServeStandardRequest();
}

void TCGIStdEngine::Run() {
  THttpEngine::Run();
  ServeStandardRequest();
  // A console program's request stays open until its program ends it.
  EndRequest();
}

void TCGIStdEngine::ServeStandardRequest() {
  InitStandardCGI();
  if (IsRequestServer()) {
    ServerLoop(*this);
    return;
  }
  // A live request server serves every request; in the server modes the
  // first client starts one.
  if (ServerAlive() || cgiMode_ != NormalMode) {
    ForwardToServer(*this, CGIStdInput(), *CGIStdOutput(), *EnvironmentVariables(), kServerStartWaitMs);
  }
  ProcessRequest(CGIStdInput(), CGIStdOutput(), EnvironmentVariables());
}

void TCGIStdEngine::Loaded() {
  InitStandardCGI();
  if (!IsStandardCGIRun()) return;
  TakeOverOnCreate(Owner, [this] { Execute(nullptr, nullptr, nullptr); });
}

}  // namespace qv
