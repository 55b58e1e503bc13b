// POSIX implementation of the cross-process locks: flock on a lock file.
#include "platform/Locks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/posix/NativePath.h"

namespace qv::platform {

namespace {
constexpr unsigned kLockPollMs = 5;
}

FileLock::FileLock(const std::string& path, unsigned timeoutMs) {
  const std::string native = NativePath(path);
  if (native.empty()) return;
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Polled rather than blocking, so that the wait has a bound.
  const int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd;
      return;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || MonotonicMs() >= deadline) break;
    Sleep(kLockPollMs);
  }
  ::close(fd);
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (handle_ != InvalidHandle) ::close(static_cast<int>(handle_));
}

}  // namespace qv::platform
