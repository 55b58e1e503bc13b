// Windows implementation of the cross-process locks: a byte-range lock on a
// lock file. The lock belongs to the handle, so a second FileLock on the same
// file waits even inside one process, and the system drops it when the handle
// closes or the process ends.
#include "platform/Locks.h"

#include <windows.h>

#include "platform/win32/NativePath.h"
#include "platform/win32/Text.h"

namespace qv::platform {

namespace {
constexpr unsigned kLockPollMs = 5;
}

FileLock::FileLock(const std::string& path, unsigned timeoutMs) {
  const std::string native = NativePath(path);
  if (native.empty()) return;
  // Shared opening: every holder opens the file; only the lock excludes.
  HANDLE h = ::CreateFileW(win32::Wide(native).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // Polled rather than blocking, so that the wait has a bound. The first byte
  // is the lock; it need not exist in the file.
  const int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      handle_ = reinterpret_cast<Handle>(h);
      return;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) || MonotonicMs() >= deadline) break;
    Sleep(kLockPollMs);
  }
  ::CloseHandle(h);
}

FileLock::~FileLock() {
  // Closing the handle releases its lock.
  if (handle_ != InvalidHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace qv::platform
