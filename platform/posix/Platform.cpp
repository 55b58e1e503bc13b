// POSIX implementation of the process services.
#include "platform/Platform.h"
#include "platform/posix/LocalTime.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::platform {

std::string GetEnvironment(const std::string& name, bool* found) {
  const char* v = ::getenv(name.c_str());
  if (found) *found = v != nullptr;
  return v ? std::string(v) : std::string();
}

void ForEachEnvironment(void (*visit)(const std::string& item, void* arg), void* arg) {
  for (char** e = environ; e && *e; ++e) visit(std::string(*e), arg);
}

std::string ProgramPath() {
  // The program file of a running process stays what it was: asked once.
  static const std::string path = [] {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }();
  return path;
}

std::string ProgramDir() {
  std::string program = ProgramPath();
  return program.substr(0, program.rfind('/') + 1);
}

// Days from 1899-12-30 to 1970-01-01.
static constexpr double kUnixEpochDays = 25569.0;

namespace {

long OffsetAt(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm lt {};
  ::localtime_r(&t, &lt);
  return lt.tm_gmtoff;
}

// The last hour whose offset is known, and the TZ setting it was found under.
// A listing converts thousands of file times, mostly close together; asking
// the C library for each costs more than the rest of its row.
struct OffsetSpan {
  int64_t begin = 0, end = 0;  // [begin, end) in Unix seconds; empty at first
  long offset = 0;
  bool tzSet = false;
  char tz[256] = {};
};
thread_local OffsetSpan lastSpan;

}  // namespace

long LocalOffsetSeconds(int64_t unixSeconds) {
  OffsetSpan& span = lastSpan;
  const char* tz = std::getenv("TZ");
  const size_t tzLength = tz ? std::strlen(tz) : 0;
  const bool sameTz = (tz != nullptr) == span.tzSet && (!tz || std::strcmp(tz, span.tz) == 0);
  if (sameTz && unixSeconds >= span.begin && unixSeconds < span.end) return span.offset;
  // The whole hour holds one offset when its first and last second agree: no
  // zone changes its offset twice within an hour.
  const int64_t begin = unixSeconds - ((unixSeconds % 3600) + 3600) % 3600;
  const long first = OffsetAt(begin), last = OffsetAt(begin + 3599);
  if (first != last || tzLength >= sizeof span.tz) return OffsetAt(unixSeconds);
  span.begin = begin;
  span.end = begin + 3600;
  span.offset = first;
  span.tzSet = tz != nullptr;
  if (tz) std::memcpy(span.tz, tz, tzLength + 1);
  return first;
}

TDateTime FromUnixTime(int64_t seconds) {
  const int64_t local = seconds + LocalOffsetSeconds(seconds);
  return kUnixEpochDays + static_cast<double>(local) / 86400.0;
}

int64_t ToUnixTime(TDateTime localTime) {
  // Round to whole seconds first; then undo the local offset that was in force
  // at that moment (mktime resolves it, DST included).
  double secs = (localTime - kUnixEpochDays) * 86400.0;
  int64_t local = static_cast<int64_t>(secs < 0 ? secs - 0.5 : secs + 0.5);
  time_t t = static_cast<time_t>(local);
  struct tm parts {};
  ::gmtime_r(&t, &parts);
  parts.tm_isdst = -1;
  time_t back = ::mktime(&parts);
  return static_cast<int64_t>(back);
}

TDateTime Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  int64_t secs = ms / 1000;
  return kUnixEpochDays + (static_cast<double>(secs + OffsetAt(secs)) + (ms % 1000) / 1000.0) / 86400.0;
}

int UtcBiasMinutes() {
  return static_cast<int>(-OffsetAt(::time(nullptr)) / 60);
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Handle StdInput() { return 0; }
Handle StdOutput() { return 1; }
Handle StdError() { return 2; }

long long ReadHandle(Handle h, void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(h), buffer, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long long WriteHandle(Handle h, const void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::write(static_cast<int>(h), buffer, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long long HandleFileSize(Handle h) {
  struct stat st {};
  if (::fstat(static_cast<int>(h), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

long long SendFileBytes(Handle to, Handle from, size_t count) {
#if defined(__linux__)
  for (;;) {
    ssize_t n = ::sendfile(static_cast<int>(to), static_cast<int>(from), nullptr, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return -1;
    break;  // an output or a file that sendfile does not serve: the plain way
  }
#endif
  return CopyFileBytes(to, from, count);
}

void ExitProcess(int code) { ::_exit(code); }

void ProcessMessages() {}

bool SecureRandom(void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    ssize_t n = ::getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qv::platform
