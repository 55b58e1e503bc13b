// Services of the resident request server: the program's own arguments, a
// copy of the program started in the background, the privacy of the exchange
// directory and files, change notification on that directory, and requests
// to stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace qv::platform {

// The program's arguments after its own path, as the system passed them.
std::vector<std::string> CommandLineArgs();

// Starts program with args, detached from the caller: its own session, the
// standard handles on the null device, nobody waits for it. It outlives the
// caller. False when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args);

// ---- private exchange files ---------------------------------------------------

// Creates the directory (one level) readable and writable by this user only
// when it is missing. True when it exists afterwards and IsPrivateDir holds.
bool CreatePrivateDir(const std::string& path);
// The directory belongs to this user and nobody else may change it.
bool IsPrivateDir(const std::string& path);
// The file (or directory) exists and belongs to this user.
bool OwnedByMe(const std::string& path);
// Creates a new file that only this user may read and write; fails when the
// name exists. InvalidHandle on failure; release with CloseFile.
Handle CreatePrivateFile(const std::string& path);

// ---- change notification -------------------------------------------------------

// Wakes a waiter when an entry of one directory is created, renamed or
// removed. Where the system offers no notification (or it fails), Wait simply
// sleeps: callers poll after every wake-up either way.
class DirectoryWatch {
 public:
  // notify false: Wait only sleeps (for comparison with the notification).
  explicit DirectoryWatch(const std::string& dir, bool notify = true);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  // True when notification works for this directory.
  bool Active() const;
  // Returns after a change or after `ms` milliseconds, whichever comes first.
  void Wait(unsigned ms);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- deadlines ---------------------------------------------------------------------

// Ends the process with exit code 0 once `ms` milliseconds have passed, unless
// called again before: each call replaces the deadline, 0 cancels it. For a
// step that may block for good (a write to a stalled file); costs no thread.
void SetExitDeadline(unsigned ms);

// ---- stop requests ----------------------------------------------------------------

// From now on a request to stop the process (SIGTERM, SIGINT; a close message
// on Windows) is remembered instead of ending it at once.
void CatchStopRequests();
bool StopRequested();

}  // namespace qv::platform
