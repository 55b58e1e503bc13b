#include "engine/GenEng.h"

#include "engine/CGIServer.h"
#include "engine/CGIWEng.h"
#ifdef QV_ENGINE_LIBRARY
#include "engine/NsapiEng.h"
#include "engine/WsapiEng.h"
#endif

namespace qv {

TGeneralHttpEngine::TGeneralHttpEngine(TComponent* owner) : THttpEngine(owner) {
#ifdef QV_ENGINE_LIBRARY
  // The library build: the host calls in through the server APIs. The last
  // one constructed serves requests (GlobalEngine).
  serverApi_.push_back(std::make_unique<TIsapiEngine>(this));
  serverApi_.push_back(std::make_unique<TNSAPIEngine>(this));
  serverApi_.push_back(std::make_unique<TWsapiEngine>(this));
#else
  InitStandardCGI();
  // Win-CGI and the request server bring their own adapters; a plain
  // executable is served by standard CGI.
  if (StartedAsServer() || !WinCGIProfilePath().empty())
    inner_ = std::make_unique<TCGIWinEngine>(this);
  else
    inner_ = std::make_unique<TCGIStdEngine>(this);
#endif
}

TGeneralHttpEngine::~TGeneralHttpEngine() = default;

void TGeneralHttpEngine::SetCGIAutoTerminate(bool v) {
  cgiAutoTerminate_ = v;
  if (auto* g = dynamic_cast<THttpCGIEngine*>(ForwardTarget())) g->SetCGIAutoTerminate(v);
}

void TGeneralHttpEngine::Loaded() {
  if (!serverApi_.empty()) {
    for (auto& e : serverApi_) CopySettingsTo(*e);
    if (auto* isapi = dynamic_cast<TIsapiEngine*>(serverApi_.front().get())) {
      isapi->OnIsapiExtensionVersion = OnIsapiExtensionVersion;
      isapi->OnIsapiFilterProc = OnIsapiFilterProc;
      isapi->OnIsapiFilterVersion = OnIsapiFilterVersion;
    }
    return;
  }
  const bool fromOnCreate = cgiMode_ == NormalMode || IsRequestServer() || ServerAlive();
  if (fromOnCreate && TakeOverOnCreate(Owner, [this] { StartRequest(); })) return;
  StartRequest();
}

void TGeneralHttpEngine::StartRequest() {
  CopySettingsTo(*inner_);
  inner_->SetCGIAutoTerminate(cgiAutoTerminate_);
  inner_->Execute(nullptr, nullptr, nullptr);
}

void TGeneralHttpEngine::CopySettingsTo(THttpEngine& e) {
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
  e.SetCGIMode(cgiMode_);
  e.CGISession().SetSessionName(cgiSession_->SessionName());
  e.CGISession().SetSessionType(cgiSession_->SessionType());
  e.CGISession().SetEncryptionKey(cgiSession_->EncryptionKey());
  e.CGISession().SetFileBased(cgiSession_->FileBased());
  e.CGISession().SetVisibility(cgiSession_->Visibility());
  e.SetTempDir(tempDir_);
}

void TGeneralHttpEngine::WriteHeaderLine(const std::string& name, const std::string& value) {
  if (inner_) inner_->WriteHeaderLine(name, value);
}

void TGeneralHttpEngine::EndHeaders() {
  if (inner_) inner_->EndHeaders();
}

std::string TGeneralHttpEngine::GetExtraServerVariable(const std::string& name) const {
  return inner_ ? inner_->GetExtraServerVariable(name) : std::string();
}

void TGeneralHttpEngine::Terminate() {
  if (GlobalEngine && GlobalEngine != this)
    GlobalEngine->Terminate();
  else
    THttpEngine::Terminate();
}

}  // namespace qv
