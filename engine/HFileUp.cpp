#include "engine/HFileUp.h"

namespace qv {

// Placeholder until the upload parser lands: multipart bodies fail loudly.
void ReadMultipartInput(THttpEngine&) { throw Exception("Fileupload: multipart bodies are not supported"); }

void THttpEngine::DefaultUploadPrepareFile(TObject*, TStringList&, TStream*& outStream, bool& freeOutStream,
                                           bool& cancelUpload) {
  outStream = nullptr;
  freeOutStream = false;
  cancelUpload = true;
}

bool THttpEngine::IsRequestTempFile(const std::string& path) {
  RequestContext& ctx = CurrentRequest();
  return ctx.tempFiles && ctx.tempFiles->IndexOf(path) >= 0;
}

}  // namespace qv
