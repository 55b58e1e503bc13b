// Cookie headers: GetCookie and SetCookie on any HTTP_COOKIE text. The input
// is the cookie name, a NUL byte, and the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/HttpEng.h"
#include "engine/RequestContext.h"

namespace {

class FuzzEngine : public qv::THttpEngine {
 public:
  void WriteHeaderLine(const std::string&, const std::string&) override {}
  void EndHeaders() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEngine engine;
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string name = nul == std::string::npos ? std::string("qv_admin") : in.substr(0, nul);
  std::string header = nul == std::string::npos ? in : in.substr(nul + 1);

  qv::RequestContext& ctx = qv::CurrentRequest();
  ctx.serverVariables = std::make_unique<qv::TStringList>(true);
  ctx.serverVariables->Add("HTTP_COOKIE=" + header);
  ctx.pendingHeaders = std::make_unique<qv::TStringList>();

  std::string got = engine.GetCookie(name, "\x01");
  if (got != "\x01") {
    // A value never spans items and never comes from nowhere.
    if (got.find(';') != std::string::npos || got.empty()) std::abort();
  }
  engine.SetCookie(name, "v", -1, true, "/p", "d");
  if (ctx.pendingHeaders->Count() != 1) std::abort();
  return 0;
}
