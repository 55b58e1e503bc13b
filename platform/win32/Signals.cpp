// Windows implementation of the clean-up at the end of the process, and of
// stop requests: both arrive as console control events (Ctrl+C, Ctrl+Break,
// the console closed, log-off, shut-down), which the system hands to a
// handler on a thread of its own. One handler serves both, so that a process
// that remembers stop requests never loses a file it still works on.
//
// A process ended by TerminateProcess (the way a web server on Windows ends a
// CGI program whose client went away) runs no handler at all and cannot clean
// up: the sweep of stale temporary files when a request starts covers that.
#include "platform/Resident.h"
#include "platform/Signals.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "platform/win32/NativePath.h"
#include "platform/win32/Text.h"

namespace qv::platform {

namespace {

// The handler runs beside the rest of the program, so it reads only slots
// published by their flag and needs no allocation or lock (as on POSIX,
// where it is a signal handler): registering costs nothing at that moment.
struct CleanupSlot {
  std::atomic<int> used{0};
  wchar_t path[kMaxCleanupPath];
};
CleanupSlot slots[kMaxCleanupFiles];
std::atomic<bool> cleanupWanted{false};
std::atomic<bool> stopsCaught{false};
std::atomic<bool> stopRequested{false};

// How long the handler keeps the process alive after a close, log-off or
// shut-down so that a loop that remembers the stop can end itself; the system
// ends the process soon after the handler returns in those cases.
constexpr DWORD kCloseGraceMs = 4000;

void RemoveRegistered() {
  for (auto& slot : slots)
    if (slot.used.load(std::memory_order_acquire) == 1) ::DeleteFileW(slot.path);
}

BOOL WINAPI OnControlEvent(DWORD event) {
  if (stopsCaught.load()) {
    stopRequested.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
      ::Sleep(kCloseGraceMs);
    return TRUE;
  }
  if (cleanupWanted.load()) RemoveRegistered();
  // Not handled: the next handler (the system's own) ends the process as the
  // event would have without us.
  return FALSE;
}

void InstallHandler() {
  static const bool installed = ::SetConsoleCtrlHandler(OnControlEvent, TRUE) != 0;
  (void)installed;
}

bool Wide(const std::string& path, std::wstring& out) {
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  out = win32::Wide(native);
  return out.size() < kMaxCleanupPath;
}

}  // namespace

void InstallTerminationCleanup() {
  cleanupWanted.store(true);
  InstallHandler();
  // A write to a pipe nobody reads fails on Windows, and no file-size limit
  // ends a process: nothing else to set.
}

bool AddTerminationCleanupFile(const std::string& path) {
  std::wstring native;
  if (!Wide(path, native)) return false;
  for (auto& slot : slots) {
    int expected = 0;
    // Claimed with a value the handler ignores, filled, then published.
    if (!slot.used.compare_exchange_strong(expected, 2, std::memory_order_acquire)) continue;
    std::wmemcpy(slot.path, native.c_str(), native.size() + 1);
    slot.used.store(1, std::memory_order_release);
    return true;
  }
  return false;
}

void RemoveTerminationCleanupFile(const std::string& path) {
  std::wstring native;
  if (!Wide(path, native)) return;
  for (auto& slot : slots)
    if (slot.used.load(std::memory_order_acquire) == 1 && native == slot.path)
      slot.used.store(0, std::memory_order_release);
}

void RemoveTerminationCleanupFiles() { RemoveRegistered(); }

void ClearTerminationCleanupFiles() {
  for (auto& slot : slots) slot.used.store(0, std::memory_order_release);
}

// ---- stop requests (platform/Resident.h) ----------------------------------------------

void CatchStopRequests() {
  stopsCaught.store(true);
  InstallHandler();
}

bool StopRequested() { return stopRequested.load(); }

}  // namespace qv::platform
