// The engine a program places on its form: it picks the adapter for the way
// the program was started and forwards everything to it.
#pragma once

#include <memory>

#include "engine/CGISEng.h"
#include "engine/HttpEng.h"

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

  // Loading of the owner finished: in NormalMode the request starts from the
  // owner's OnCreate (form or data module); otherwise it starts at once.
  void Loaded();
  // Copies events and settings to the inner engine and runs the request there.
  void StartRequest();

  void WriteHeaderLine(const std::string& name, const std::string& value) override;
  void EndHeaders() override;
  std::string GetExtraServerVariable(const std::string& name) const override;
  void Terminate() override;

 private:
  std::unique_ptr<THttpCGIEngine> inner_;
  bool cgiAutoTerminate_ = true;
};

}  // namespace qv
