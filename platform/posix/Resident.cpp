// The resident server's services on POSIX: /proc for the arguments, a double
// fork for the background copy, modes and owners for privacy, inotify for
// change notification, signal flags for stop requests.
#include "platform/Resident.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Files.h"
#include "platform/posix/NativePath.h"
#include "platform/posix/ReadWhole.h"

namespace qv::platform {

namespace {

// The C library hands the functions of .init_array the arguments that main
// gets: kept here, every CGI request's server-mode check reads them without
// opening /proc.
int startArgc = 0;
char** startArgv = nullptr;
void KeepStartArguments(int argc, char** argv, char**) {
  startArgc = argc;
  startArgv = argv;
}
__attribute__((section(".init_array"), used)) void (*const kKeepStartArguments)(int, char**, char**) =
    KeepStartArguments;

}  // namespace

std::vector<std::string> CommandLineArgs() {
  static const std::vector<std::string> args = [] {
    if (startArgv) {
      std::vector<std::string> args;
      for (int i = 1; i < startArgc && startArgv[i]; ++i) args.emplace_back(startArgv[i]);
      return args;
    }
    // Where the arguments did not come that way.
    const std::string all = ReadWholeFile("/proc/self/cmdline");
    std::vector<std::string> args;
    size_t pos = 0;
    bool first = true;
    while (pos < all.size()) {
      size_t end = all.find('\0', pos);
      if (end == std::string::npos) end = all.size();
      if (!first) args.push_back(all.substr(pos, end - pos));
      first = false;
      pos = end + 1;
    }
    return args;
  }();
  return args;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  // Built before the fork: the children only make async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  if (pid == 0) {
    // The middle child starts the real one and leaves at once, so that the
    // server is nobody's child and the caller can end without waiting.
    ::close(ready[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    // Nothing of the caller's stays open: a web server waits for the pipes it
    // gave its CGI process to close.
    ::close_range(3, ~0U, 0);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    char failed = 1;
    (void)::write(ready[1], &failed, 1);
    ::_exit(127);
  }
  ::close(ready[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes at the grandchild's exec (close-on-exec) or carries a byte
  // when the exec failed.
  char failed = 0;
  ssize_t n;
  while ((n = ::read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool IsPrivateDir(const std::string& path) {
  struct stat st {};
  std::string p = NativePath(path);
  if (p.empty() || ::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CreatePrivateDir(const std::string& path) {
  std::string p = NativePath(path);
  if (p.empty()) return false;
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateDir(path);
}

bool OwnedByMe(const std::string& path) {
  struct stat st {};
  std::string p = NativePath(path);
  return !p.empty() && ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

Handle CreatePrivateFile(const std::string& path) {
  std::string p = NativePath(path);
  if (p.empty()) return InvalidHandle;
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd < 0 ? InvalidHandle : static_cast<Handle>(fd);
}

// ---- change notification ------------------------------------------------------------

struct DirectoryWatch::State {
  int fd = -1;
};

DirectoryWatch::DirectoryWatch(const std::string& dir, bool notify) : state_(std::make_unique<State>()) {
  if (!notify) return;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  std::string p = NativePath(dir);
  // Names that appear, move or go; not writes and closes: every one of them
  // would wake the other side for nothing while a file is being written.
  if (p.empty() || ::inotify_add_watch(fd, p.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
    ::close(fd);
    return;
  }
  state_->fd = fd;
}

DirectoryWatch::~DirectoryWatch() {
  if (state_->fd >= 0) ::close(state_->fd);
}

bool DirectoryWatch::Active() const { return state_->fd >= 0; }

void DirectoryWatch::Wait(unsigned ms) {
  if (state_->fd < 0) {
    Sleep(ms);
    return;
  }
  pollfd pfd{state_->fd, POLLIN, 0};
  int r = ::poll(&pfd, 1, static_cast<int>(ms));
  if (r > 0) {
    // Drain the events: the caller looks at the directory itself.
    alignas(inotify_event) char buf[4096];
    while (::read(state_->fd, buf, sizeof buf) > 0) {
    }
  }
}

// ---- deadlines --------------------------------------------------------------------------

namespace {
extern "C" void OnExitDeadline(int) { ::_exit(0); }
}  // namespace

void SetExitDeadline(unsigned ms) {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = OnExitDeadline;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGALRM, &sa, nullptr) == 0;
  }();
  (void)installed;
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  ::setitimer(ITIMER_REAL, &t, nullptr);
}

// ---- stop requests ----------------------------------------------------------------------

namespace {
std::atomic<bool> stopRequested{false};
extern "C" void OnStopSignal(int) { stopRequested.store(true); }
}  // namespace

void CatchStopRequests() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

bool StopRequested() { return stopRequested.load(); }

}  // namespace qv::platform
