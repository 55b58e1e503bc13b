// POSIX implementation of the installation services.
#include "platform/Setup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace qv::platform {

namespace {

// Stores the system's text for the code when the caller asked for it, and always returns false, so
// a failing path can end with return Fail(...).
bool Fail(std::string* error, int code) {
  if (error) *error = std::strerror(code);
  return false;
}

// Loops because a write may take only part of the buffer; an interrupted write is retried. On any
// other failure errno is left as the write set it, for the caller to read.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

char DirSeparator() { return '/'; }

// realpath with a null buffer allocates the result, which is copied and freed; a path that does
// not exist or cannot be resolved gives "".
std::string CanonicalPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string out = resolved;
  std::free(resolved);
  return out;
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(error, errno);
  struct stat st {};
  // Opening a directory for reading succeeds, so it is refused here with EISDIR before any read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(error, EISDIR);
  }
  // Cleared only once the file is open; a read error later leaves the bytes read so far in data.
  data.clear();
  char buffer[65536];
  for (;;) {
    ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      int code = errno;
      ::close(fd);
      return Fail(error, code);
    }
    if (r == 0) break;
    data.append(buffer, static_cast<size_t>(r));
  }
  ::close(fd);
  return true;
}

bool CopyFileKeepMode(const std::string& from, const std::string& to, std::string* error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(error, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int code = errno ? errno : EINVAL;
    // Pipes, devices and other non-regular files are refused as well; a directory is reported as
    // EISDIR.
    if (S_ISDIR(st.st_mode)) code = EISDIR;
    ::close(in);
    return Fail(error, code);
  }
  // A fixed suffix with the process id: one installer writes a target at a
  // time, and O_EXCL refuses a name some other process left or planted.
  std::string temp = to + ".qvinst-" + std::to_string(::getpid()) + ".tmp";
  ::unlink(temp.c_str());
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int code = errno;
    ::close(in);
    return Fail(error, code);
  }
  // The first error wins: each later step runs only while code is still 0.
  int code = 0;
  char buffer[65536];
  for (;;) {
    ssize_t r = ::read(in, buffer, sizeof buffer);
    if (r < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (r == 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(r))) {
      code = errno ? errno : EIO;
      break;
    }
  }
  ::close(in);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  if (code == 0 && ::fchmod(out, st.st_mode & 07777) != 0) code = errno;
  // Flushed before the rename, so that after a crash the target name points at the complete copy
  // rather than a partly written one; rename then replaces to in one step.
  if (code == 0 && ::fsync(out) != 0) code = errno;
  if (::close(out) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), to.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    return Fail(error, code);
  }
  return true;
}

bool CreateDirectories(const std::string& path, std::string* error) {
  if (path.empty()) return Fail(error, ENOENT);
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Each pass ends the prefix at the next slash, starting one past the last: for "/a/b" the
    // parts are "/a", then "/a/b", so a leading slash never yields an empty part.
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    // An existing entry is accepted here, and the stat below rejects it when it is not a
    // directory.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(error, errno);
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0) return Fail(error, errno);
    if (!S_ISDIR(st.st_mode)) return Fail(error, ENOTDIR);
  }
  return true;
}

bool IsSuperUser() { return ::geteuid() == 0; }

bool LookupAccount(const std::string& name, Account& account) {
  if (name.empty()) return false;
  // sysconf may answer -1 when there is no fixed limit, hence the fallback; a buffer still too
  // small makes the lookup fail.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  account.name = name;
  account.uid = pw.pw_uid;
  account.gid = pw.pw_gid;
  account.group.clear();
  long gsize = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::string gbuffer(gsize > 0 ? static_cast<size_t>(gsize) : 16384, '\0');
  struct group gr {};
  struct group* gfound = nullptr;
  // A gid with no group entry leaves group empty, and the account is still found.
  if (::getgrgid_r(pw.pw_gid, &gr, gbuffer.data(), gbuffer.size(), &gfound) == 0 && gfound)
    account.group = gr.gr_name;
  return true;
}

bool SetOwnerAndMode(const std::string& path, const Account& account, unsigned mode, std::string* error) {
  // Owner before mode, because a change of owner can clear the setuid and setgid bits that the
  // chmod sets.
  if (::lchown(path.c_str(), static_cast<uid_t>(account.uid), static_cast<gid_t>(account.gid)) != 0)
    return Fail(error, errno);
  if (::chmod(path.c_str(), mode) != 0) return Fail(error, errno);
  return true;
}

bool SetOwner(const std::string& path, const Account& account, std::string* error) {
  if (::lchown(path.c_str(), static_cast<uid_t>(account.uid), static_cast<gid_t>(account.gid)) != 0)
    return Fail(error, errno);
  return true;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool CreateSymbolicLink(const std::string& target, const std::string& link, std::string* error) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return Fail(error, errno);
  return true;
}

// execv returns only when it fails, so reaching Fail always means the program did not start.
bool ReplaceProcess(const std::string& program, const std::vector<std::string>& args, std::string* error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return Fail(error, errno);
}

}  // namespace qv::platform
