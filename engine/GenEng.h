// The engine a program places on its form: it picks the adapter for the way
// the program was started and forwards everything to it.
#pragma once

#include <memory>
#include <vector>

#include "engine/CGISEng.h"
#include "engine/HttpEng.h"
#include "engine/IsapiEng.h"

namespace qv {

class TGeneralHttpEngine : public THttpEngine {
 public:
  // Creates the inner adapter, which then serves requests (GlobalEngine).
  explicit TGeneralHttpEngine(TComponent* owner = nullptr);
  ~TGeneralHttpEngine() override;
  std::string ClassName() const override { return "TGeneralHttpEngine"; }

  THttpCGIEngine* InnerEngine() const { return inner_.get(); }
  bool CGIAutoTerminate() const { return cgiAutoTerminate_; }
  void SetCGIAutoTerminate(bool v);

  // Loading of the owner finished. In a library the settings and events go to
  // the server-API engines, which serve the requests the host hands them. In
  // a program, in NormalMode (or as or with the request server) the request
  // starts from the owner's OnCreate (form or data module); otherwise at once.
  void Loaded();
  // Copies events and settings to the inner engine and runs the request there.
  void StartRequest();

  void WriteHeaderLine(const std::string& name, const std::string& value) override;
  void EndHeaders() override;
  std::string GetExtraServerVariable(const std::string& name) const override;
  void Terminate() override;

  // The library entry points' events, handed to the library's engine.
  TIsapiExtensionVersionEvent OnIsapiExtensionVersion;
  TIsapiFilterProcEvent OnIsapiFilterProc;
  TIsapiFilterVersionEvent OnIsapiFilterVersion;

 private:
  // Events and settings of this engine onto another.
  void CopySettingsTo(THttpEngine& e);

  std::unique_ptr<THttpCGIEngine> inner_;          // in a program
  std::vector<std::unique_ptr<THttpEngine>> serverApi_;  // in a library
  bool cgiAutoTerminate_ = true;
};

}  // namespace qv
