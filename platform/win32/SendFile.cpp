// File-to-output transfer on Windows: TransmitFile serves sockets only, and a
// CGI program's output is a pipe, so the bytes go through a buffer.
#include "platform/Platform.h"

namespace qv::platform {

long long SendFileBytes(Handle to, Handle from, size_t count) { return CopyFileBytes(to, from, count); }

}  // namespace qv::platform
