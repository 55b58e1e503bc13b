// File-to-output transfer through a buffer: the fallback that every system
// has. Built on the platform's own handle calls, so both halves share it.
#include <memory>

#include "platform/Files.h"
#include "platform/Platform.h"

namespace qv::platform {

long long CopyFileBytes(Handle to, Handle from, size_t count) {
  constexpr size_t kBufferSize = 65536;
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique<char[]>(kBufferSize);
  if (count > kBufferSize) count = kBufferSize;
  long long got = ReadHandle(from, buffer.get(), count);
  if (got <= 0) return 0;  // the end of the file, or a file that cannot be read further
  long long put = WriteHandle(to, buffer.get(), static_cast<size_t>(got));
  // What the output did not take is read again by the next call.
  if (put < got) {
    long long back = got - (put > 0 ? put : 0);
    long long at = TellHandle(from);
    if (at >= back) SeekHandle(from, at - back);
  }
  return put > 0 ? put : -1;
}

}  // namespace qv::platform
