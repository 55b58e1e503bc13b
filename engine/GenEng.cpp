/*
 * Forwards an engine's work to an inner standard-CGI engine that it creates. Settings and event
 * handlers are kept on the outer component and copied onto the inner engine only in StartRequest,
 * just before Execute. Header output and server variables go straight to the inner engine. Loaded
 * decides whether the request starts at once or from the owner's OnCreate.
 */
#include "engine/GenEng.h"

namespace qv {

TGeneralHttpEngine::TGeneralHttpEngine(TComponent* owner) : THttpEngine(owner) {
  InitStandardCGI();
  // Win-CGI and the request server bring their own adapters; a plain
  // executable is served by standard CGI.
  inner_ = std::make_unique<TCGIStdEngine>(this);
}

TGeneralHttpEngine::~TGeneralHttpEngine() = default;

// The value is stored for the next StartRequest and also passed at once to the forward target,
// provided that target is a THttpCGIEngine.
void TGeneralHttpEngine::SetCGIAutoTerminate(bool v) {
  cgiAutoTerminate_ = v;
  if (auto* g = dynamic_cast<THttpCGIEngine*>(ForwardTarget())) g->SetCGIAutoTerminate(v);
}

void TGeneralHttpEngine::Loaded() {
  // Only in NormalMode, and only when TakeOverOnCreate accepts the callback, is the start left to
  // the owner's OnCreate; in every other case the request runs immediately.
  if (cgiMode_ == NormalMode && TakeOverOnCreate(Owner, [this] { StartRequest(); })) return;
  StartRequest();
}

// Settings made on this component after construction reach the inner engine only here, so they
// must be final before this call.
void TGeneralHttpEngine::StartRequest() {
  THttpCGIEngine& e = *inner_;
  e.OnExecRequest = OnExecRequest;
  e.OnFirstExecRequest = OnFirstExecRequest;
  e.OnLastExecRequest = OnLastExecRequest;
  e.OnRequestError = OnRequestError;
  e.OnPrepareRequest = OnPrepareRequest;
  e.OnUploadPrepareFile = OnUploadPrepareFile;
  e.OnRemoveSessionObject = OnRemoveSessionObject;
  e.SetDebugMode(debugMode_);
  e.SetNoCache(noCache_);
  e.SetAutoContentType(autoContentType_);
  e.SetAutoHttpHeader(autoHttpHeader_);
  e.SetAutoReadInput(autoReadInput_);
  e.SetAutoReadLimit(autoReadLimit_);
  e.SetTrimVariables(trimVariables_);
  e.AllowedMethods().SetGet(allowedMethods_->Get());
  e.AllowedMethods().SetPost(allowedMethods_->Post());
  e.AllowedMethods().SetPut(allowedMethods_->Put());
  e.SetCGIAutoTerminate(cgiAutoTerminate_);
  e.SetCGIMode(cgiMode_);
  e.CGISession().SetSessionName(cgiSession_->SessionName());
  e.CGISession().SetSessionType(cgiSession_->SessionType());
  e.CGISession().SetEncryptionKey(cgiSession_->EncryptionKey());
  e.CGISession().SetFileBased(cgiSession_->FileBased());
  e.CGISession().SetVisibility(cgiSession_->Visibility());
  e.SetTempDir(tempDir_);
  e.Execute(nullptr, nullptr, nullptr);
}

void TGeneralHttpEngine::WriteHeaderLine(const std::string& name, const std::string& value) {
  inner_->WriteHeaderLine(name, value);
}

void TGeneralHttpEngine::EndHeaders() { inner_->EndHeaders(); }

std::string TGeneralHttpEngine::GetExtraServerVariable(const std::string& name) const {
  return inner_->GetExtraServerVariable(name);
}

// When a different engine is registered as GlobalEngine, termination goes to that engine instead
// of this one.
void TGeneralHttpEngine::Terminate() {
  if (GlobalEngine && GlobalEngine != this)
    GlobalEngine->Terminate();
  else
    THttpEngine::Terminate();
}

}  // namespace qv
