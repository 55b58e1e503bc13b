// multipart/form-data request bodies.
#pragma once

#include "engine/HttpEng.h"

namespace qv {

// Parses the current request's multipart body (CONTENT_LENGTH bytes read
// through the engine's ReadClient) into the request variables, streaming file
// parts through the engine's OnUploadPrepareFile or its default.
void ReadMultipartInput(THttpEngine& engine);

}  // namespace qv
