// POSIX implementation of the clean-up on termination signals.
#include "platform/Signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "platform/posix/NativePath.h"

namespace qv::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

// A slot is written only while it is free, and published by its flag; the
// handler reads only published slots. Lock-free atomics are safe in a handler.
// The flags sit together, apart from the paths: a scan of the flags touches
// one page, where flags beside their paths would touch (and, when cleared,
// dirty) every page of the quarter megabyte of paths in every process.
std::atomic<int> used[kMaxCleanupFiles];
char paths[kMaxCleanupFiles][kMaxCleanupPath];
std::atomic<bool> installed{false};
static_assert(std::atomic<int>::is_always_lock_free);

void RemoveRegistered() {
  for (size_t i = 0; i < kMaxCleanupFiles; ++i)
    if (used[i].load(std::memory_order_acquire) == 1) ::unlink(paths[i]);
}

void OnTerminationSignal(int sig) {
  const int savedErrno = errno;
  RemoveRegistered();
  errno = savedErrno;
  // End as the signal would have ended the process had nobody caught it.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void InstallTerminationCleanup() {
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigfillset(&action.sa_mask);  // one clean-up at a time, not interrupted by the next signal
  for (int sig : kSignals) {
    // A signal the starting process chose to ignore stays ignored (as under
    // nohup); a write to a closed pipe then fails instead.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

bool AddTerminationCleanupFile(const std::string& path) {
  const std::string native = NativePath(path);
  if (native.empty() || native.size() >= kMaxCleanupPath) return false;
  for (size_t i = 0; i < kMaxCleanupFiles; ++i) {
    int expected = 0;
    // Claimed with a value the handler ignores (it removes only used == 1),
    // filled, then published.
    if (!used[i].compare_exchange_strong(expected, 2, std::memory_order_acquire)) continue;
    std::memcpy(paths[i], native.c_str(), native.size() + 1);
    used[i].store(1, std::memory_order_release);
    return true;
  }
  return false;
}

void RemoveTerminationCleanupFile(const std::string& path) {
  const std::string native = NativePath(path);
  for (size_t i = 0; i < kMaxCleanupFiles; ++i)
    if (used[i].load(std::memory_order_acquire) == 1 && native == paths[i]) used[i].store(0, std::memory_order_release);
}

void RemoveTerminationCleanupFiles() { RemoveRegistered(); }

void ClearTerminationCleanupFiles() {
  for (auto& flag : used) flag.store(0, std::memory_order_release);
}

}  // namespace qv::platform
