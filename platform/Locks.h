// Locks that several copies of the program respect: each request runs in its
// own process, so a read-check-write of a shared file is atomic only under a
// lock that lives outside the process.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv::platform {

// An exclusive lock on a lock file (created when missing, its content
// unused), held from construction until destruction. The system drops it when
// the process ends, however it ends, so a killed request never leaves it
// held. A second FileLock on the same file waits even within one process, so
// a holder must not take the same lock again.
class FileLock {
 public:
  // Waits up to timeoutMs for the lock; Locked() tells whether it was had.
  FileLock(const std::string& path, unsigned timeoutMs);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Locked() const { return handle_ != InvalidHandle; }

 private:
  Handle handle_ = InvalidHandle;
};

}  // namespace qv::platform
