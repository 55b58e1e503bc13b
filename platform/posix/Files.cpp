// POSIX implementation of the file services.
#include "platform/Files.h"
#include "platform/posix/LocalTime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/Portable.h"
#include "platform/posix/NativePath.h"

namespace qv::platform {

// Only ASCII a to z change; every other byte passes through unchanged, so drive letters compare
// without regard to case whatever the locale.
static char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Reads QV_ADMIN_DRIVES as items "L=/root" separated by ";". For example "c=/srv/;D=/mnt" gives C
// to "/srv" and D to "/mnt". When it is unset or empty the map is C to "/". Malformed items are
// skipped, and for a letter given twice the first item wins. The map is built again on every call,
// so a changed environment applies at once.
std::vector<DriveMapping> DriveMap() {
  std::string spec = GetEnvironment("QV_ADMIN_DRIVES");
  std::vector<DriveMapping> map;
  if (spec.empty()) spec = "C=/";
  size_t pos = 0;
  // The "<=" lets the item after the last ";" be read. A trailing ";" yields an empty item that
  // the size check skips, and pos reaching size + 1 ends the loop.
  while (pos <= spec.size()) {
    size_t end = spec.find(';', pos);
    if (end == std::string::npos) end = spec.size();
    std::string item = spec.substr(pos, end - pos);
    pos = end + 1;
    if (item.size() < 3 || item[1] != '=' || item[2] != '/') continue;
    char letter = UpperLetter(item[0]);
    if (letter < 'A' || letter > 'Z') continue;
    // The root keeps its leading "/" and loses trailing ones, while a lone "/" stays: "/srv//"
    // becomes "/srv".
    std::string root = item.substr(2);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    bool dup = false;
    for (const auto& d : map) dup = dup || d.letter == letter;
    if (!dup) map.push_back({letter, root});
  }
  return map;
}

std::string NativePath(const std::string& path) {
  if (portable::IsDrivePath(path)) {
    char letter = UpperLetter(path[0]);
    for (const auto& d : DriveMap()) {
      if (d.letter != letter) continue;
      const std::vector<std::string> comps = portable::DriveComponents(path);
      // A root of "/" contributes nothing, so components a and b give "/a/b" rather than "//a/b";
      // on root "/srv" they give "/srv/a/b".
      std::string out = d.root == "/" ? std::string() : d.root;
      for (const auto& comp : comps) out += "/" + comp;
      if (portable::NamesDirectory(path, comps)) out += "/";
      return out;
    }
    // Every caller treats the empty result for an unmapped drive as failure.
    return std::string();
  }
  // A native absolute path is returned untouched, backslashes included, since they are legal in
  // POSIX names.
  if (!path.empty() && path[0] == '/') return path;
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// "C:\x", "\\host\x" and "/x" count as absolute. "C:x", with no backslash after the colon, does
// not.
bool IsAbsolutePath(const std::string& path) {
  return path.find(":\\") != std::string::npos || path.rfind("\\\\", 0) == 0 || (!path.empty() && path[0] == '/');
}

// Any non-directory counts, including devices, FIFOs and sockets. stat follows links, so a link
// whose target is gone reports false.
bool FileExists(const std::string& path) {
  std::string p = NativePath(path);
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PlainFileExists(const std::string& path) {
  std::string p = NativePath(path);
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  std::string p = NativePath(path);
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Mode 0777 is narrowed by the process umask. EEXIST is success only when a directory is there,
// not when a file holds the name.
bool CreateDir(const std::string& path) {
  std::string p = NativePath(path);
  if (p.empty()) return false;
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  return errno == EEXIST && DirectoryExists(path);
}

// Directories are left to RemoveDir. Under lstat a link to a directory is not a directory, so such
// a link is removed here.
bool RemoveFile(const std::string& path) {
  std::string p = NativePath(path);
  struct stat st {};
  // lstat: a link is an entry of its own, also when its target is gone.
  return !p.empty() && ::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(p.c_str()) == 0;
}

// ---- attributes and times -----------------------------------------------------

// stat follows links; a link whose target is gone is still an entry, and
// shows as a system file.
static bool StatEntry(const std::string& native, struct stat& st) {
  // When both calls fail the entry does not exist at all.
  return ::stat(native.c_str(), &st) == 0 || ::lstat(native.c_str(), &st) == 0;
}

// The same for an entry of an open directory, by its name: no walk along the
// directory's path for every entry of a long listing.
static bool StatEntryAt(DIR* dir, const char* name, struct stat& st) {
  // Flag 0 follows links. The AT_SYMLINK_NOFOLLOW retry describes a link whose target is gone.
  const int fd = ::dirfd(dir);
  return ::fstatat(fd, name, &st, 0) == 0 || ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Directories get faDirectory, and every other non-regular entry gets faSysFile. A clear
// owner-write bit gives faReadOnly, whoever owns the entry. A leading dot gives faHidden except
// for exactly "." and "..", so "..x" is hidden.
static uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  else if (!S_ISREG(st.st_mode)) attr |= faSysFile;
  if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= faHidden;
  return attr;
}

// A DOS date-time counts local seconds in steps of two.
static TDateTime EvenSecondTime(int64_t seconds) {
  // Parity is taken on the local value, since an odd offset would flip it. For example seconds
  // 1001 with offset 3600 gives local 4601, odd is 1, and the time becomes 1000. The double modulo
  // keeps odd at 0 or 1 for negative times: -3 % 2 is -1, which becomes 1.
  int64_t local = seconds + LocalOffsetSeconds(seconds);
  int64_t odd = ((local % 2) + 2) % 2;
  return FromUnixTime(seconds - odd);
}

static void FillRec(std::string name, const struct stat& st, SearchRec& rec) {
  // The attributes are read from name before it is moved into rec.Name, so this order must stay.
  rec.Attr = AttributesOf(name, st);
  rec.Name = std::move(name);
  // Directories and other non-regular entries report size 0. Nanoseconds are dropped, and the time
  // is rounded down to an even local second.
  rec.Size = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
  rec.Time = EvenSecondTime(static_cast<int64_t>(st.st_mtim.tv_sec));
}

static std::string JoinNative(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// "/srv/a/" gives "a". The root "/" stays as it is and gives an empty name.
static std::string BaseName(std::string native) {
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  size_t slash = native.rfind('/');
  return slash == std::string::npos ? native : native.substr(slash + 1);
}

// Unlike FileExists, this reports a link whose target is gone, through StatEntry.
bool GetFileInfo(const std::string& path, SearchRec& rec) {
  std::string p = NativePath(path);
  struct stat st {};
  if (p.empty() || !StatEntry(p, st)) return false;
  FillRec(BaseName(p), st, rec);
  return true;
}

bool FileTime(const std::string& path, TDateTime& out) {
  std::string p = NativePath(path);
  struct stat st {};
  if (p.empty() || !StatEntry(p, st)) return false;
  // Unlike FillRec, the sub-second part is kept as a fraction of a day: 500000000 ns adds
  // 0.5/86400. The local offset is taken at the whole second.
  out = FromUnixTime(static_cast<int64_t>(st.st_mtim.tv_sec)) + (st.st_mtim.tv_nsec / 1e9) / 86400.0;
  return true;
}

// ---- find first / next -----------------------------------------------------------

struct FindState {
  // Null until opendir succeeds. FindStateDeleter closes it.
  DIR* dir = nullptr;
  std::string native;  // the directory, native form
  // The part of the pattern after its last separator, matched byte by byte and case-sensitively.
  std::string mask;
  uint32_t attr = 0;
  int dots = 0;  // how many of "." and ".." are still to be reported first
};

// Because of this deleter, any reset of rec.State releases the directory descriptor: in FindClose,
// at the end of a listing, or at the start of a new FindFirst.
void FindStateDeleter::operator()(FindState* state) const {
  if (state->dir) ::closedir(state->dir);
  delete state;
}

// "*" runs over any number of bytes, "?" stands for one.
static bool MaskMatches(const char* mask, const char* name) {
  // On a mismatch the matcher backtracks to the last "*" and lets it absorb one more byte. Trace
  // "a*c" against "abbc": after "a", the "*" is remembered and "c" fails on "b" twice, each time
  // moving starName on, until "c" meets "c". "?" needs exactly one byte, so "a?" does not match
  // "a".
  const char* starMask = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*mask == '?' || (*mask != '*' && *mask == *name)) {
      ++mask;
      ++name;
    } else if (*mask == '*') {
      starMask = mask++;
      starName = name;
    } else if (starMask) {
      mask = starMask + 1;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == 0;
}

static bool Wanted(const FindState& s, const std::string& name, uint32_t entryAttr) {
  // Hidden, system, directory and volume entries pass only when their bit is in s.attr; read-only
  // and plain files always pass. For example, attr 0 lists plain files only. "*.*" accepts every
  // name here, even one without a dot, which MaskMatches alone would reject.
  uint32_t exclude = ~s.attr & (faHidden | faSysFile | faDirectory | faVolumeID);
  if (entryAttr & exclude) return false;
  return s.mask == "*.*" || s.mask == "*" || MaskMatches(s.mask.c_str(), name.c_str());
}

// "." and ".." are reported first, then readdir's entries in the order readdir gives. At the end
// the state is reset, which closes the directory, so a later FindNext returns false.
static bool NextEntry(SearchRec& rec) {
  FindState& s = *rec.State;
  struct stat st {};
  while (s.dots > 0) {
    std::string name = s.dots == 2 ? "." : "..";
    --s.dots;
    // stat follows "..", so its attributes and time are those of the parent directory.
    if (!StatEntry(JoinNative(s.native, name), st)) continue;
    if (!Wanted(s, name, AttributesOf(name, st))) continue;
    FillRec(name, st, rec);
    return true;
  }
  while (dirent* e = ::readdir(s.dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!StatEntryAt(s.dir, e->d_name, st)) continue;  // vanished meanwhile
    if (!Wanted(s, name, AttributesOf(name, st))) continue;
    FillRec(std::move(name), st, rec);
    return true;
  }
  rec.State.reset();
  return false;
}

// The top of a drive has neither "." nor "..", as on a volume's root.
static bool IsDriveTop(const std::string& dirPart, const std::string& native) {
  if (dirPart.size() < 2 || dirPart[1] != ':') return false;
  return native == NativePath(dirPart.substr(0, 2) + "\\");
}

// "C:\data\*.txt" splits into the directory "C:\data\" and the mask "*.txt". With no separator the
// search runs in the current directory ".". A previous search in rec is closed first. On failure
// rec.State stays empty.
bool FindFirst(const std::string& pattern, uint32_t attr, SearchRec& rec) {
  rec.State.reset();
  size_t sep = pattern.find_last_of("\\/");
  std::string dirPart = sep == std::string::npos ? std::string() : pattern.substr(0, sep + 1);
  if (sep == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') {  // "C:*.*"
    dirPart = pattern.substr(0, 2);
  }
  auto state = std::unique_ptr<FindState, FindStateDeleter>(new FindState);
  state->mask = pattern.substr(dirPart.size());
  state->attr = attr;
  if (dirPart.empty()) {
    state->native = ".";
  } else {
    // A bare "C:" gets a "\" appended, so the search runs at the top of the drive.
    state->native = NativePath(dirPart.size() == 2 && dirPart[1] == ':' ? dirPart + "\\" : dirPart);
    if (state->native.empty()) return false;
  }
  state->dir = ::opendir(state->native.c_str());
  if (!state->dir) return false;
  state->dots = IsDriveTop(dirPart, state->native) ? 0 : 2;
  rec.State = std::move(state);
  // The first entry is fetched at once. When nothing matches, the state has already been released
  // by NextEntry.
  return NextEntry(rec);
}

bool FindNext(SearchRec& rec) {
  if (!rec.State) return false;
  return NextEntry(rec);
}

void FindClose(SearchRec& rec) { rec.State.reset(); }

// ---- drives --------------------------------------------------------------------

long long DriveSize(char letter) {
  letter = UpperLetter(letter);
  for (const auto& d : DriveMap()) {
    if (d.letter != letter) continue;
    struct statvfs vfs {};
    // The result is total capacity, f_blocks times f_frsize, not free space. It is -1 for an
    // unmapped letter or a failed statvfs.
    if (::statvfs(d.root.c_str(), &vfs) != 0) return -1;
    return static_cast<long long>(vfs.f_blocks) * static_cast<long long>(vfs.f_frsize);
  }
  return -1;
}

// ---- directories ---------------------------------------------------------------

bool RemoveDir(const std::string& path) {
  std::string p = NativePath(path);
  if (p.empty()) return false;
  // rmdir refuses a link; the link is what the entry is.
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  // A link is unlinked only when it leads to a directory. A link to a file is kept, and rmdir then
  // fails on it.
  if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return DirectoryExists(path) && ::unlink(p.c_str()) == 0;
  return ::rmdir(p.c_str()) == 0;
}

bool SetCurrentDir(const std::string& path) {
  std::string p = NativePath(path);
  return !p.empty() && ::chdir(p.c_str()) == 0;
}

std::string CurrentDir() {
  // The buffer starts at 4096 bytes and doubles on ERANGE. Any other error, such as a removed
  // working directory, gives "".
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// ---- files -----------------------------------------------------------------------

static bool WriteFully(int fd, const char* data, size_t count) {
  // The loop handles short writes and EINTR. A zero-byte write counts as failure so the loop
  // cannot spin. errno from the failing write is left for the caller.
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The move across file systems: a new file (never one that exists), its bytes,
// its permissions and its last write time; the source goes only when the copy
// is complete.
static bool CopyThenDelete(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // O_EXCL makes an existing target fail the move. The mode given here is narrowed by the umask,
  // which is why fchmod follows later.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buffer(256 * 1024);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteFully(out, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (ok) {
    // The times are set only after the last write, since writing would change the modification
    // time again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 07777);
  }
  // Errors that close reports count as a failed copy.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(to.c_str());
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    // The source stays, so the copy must not: a move happens once or not at all.
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

// The source must exist, and lstat makes its own type decide, not a link target's. A link or a
// directory cannot move across file systems; only regular files are copied.
bool RenameFile(const std::string& from, const std::string& to) {
  std::string src = NativePath(from);
  std::string dst = NativePath(to);
  if (src.empty() || dst.empty()) return false;
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return false;
  // With RENAME_NOREPLACE the rename fails with EEXIST when dst exists.
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without no-replace renames: check, then rename.
    struct stat target {};
    if (::lstat(dst.c_str(), &target) == 0) return false;
    if (::rename(src.c_str(), dst.c_str()) == 0) return true;
    err = errno;
  }
  // EXDEV means the two paths lie on different file systems.
  if (err == EXDEV && S_ISREG(st.st_mode)) return CopyThenDelete(src, dst);
  return false;
}

// No O_CREAT is used, so the file must exist. A directory can be opened read-only on POSIX, hence
// the check after open.
Handle OpenShared(const std::string& path, OpenMode mode) {
  std::string p = NativePath(path);
  if (p.empty()) return InvalidHandle;
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return InvalidHandle;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return InvalidHandle;
  }
  return static_cast<Handle>(fd);
}

void CloseFile(Handle h) {
  // Any negative handle is ignored.
  if (h >= 0) ::close(static_cast<int>(h));
}

static Handle OpenWithFlags(const std::string& path, int flags) {
  std::string p = NativePath(path);
  // ENOENT is set so that LastErrorText has a cause to report for an unmapped path.
  if (p.empty()) {
    errno = ENOENT;
    return InvalidHandle;
  }
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? InvalidHandle : static_cast<Handle>(fd);
}

// An existing file is truncated, and the new or emptied file is opened for both reading and
// writing.
Handle CreateFileHandle(const std::string& path) { return OpenWithFlags(path, O_RDWR | O_CREAT | O_TRUNC); }

// With O_APPEND every write goes to the end of the file, whatever SeekHandle set.
Handle OpenAppend(const std::string& path) { return OpenWithFlags(path, O_WRONLY | O_CREAT | O_APPEND); }

long long SeekHandle(Handle h, long long position) {
  return static_cast<long long>(::lseek(static_cast<int>(h), static_cast<off_t>(position), SEEK_SET));
}

// Returns -1 for handles that cannot seek, such as pipes.
long long TellHandle(Handle h) { return static_cast<long long>(::lseek(static_cast<int>(h), 0, SEEK_CUR)); }

// Reads errno as it is at the call, so it must come before anything else changes errno.
std::string LastErrorText() { return std::strerror(errno); }

// The data goes to a new file beside the target, which is flushed, closed and then renamed over
// the target. On any failure the temporary file is removed, the target stays as it was, and error
// gets the reason.
bool WriteFileAtomic(const std::string& path, const std::string& data, std::string* error) {
  auto fail = [&](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  std::string target = NativePath(path);
  if (target.empty()) return fail(ENOENT);
  struct stat old {};
  bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return fail(EISDIR);

  // The temporary name lives beside the target so that the rename stays on
  // one file system; O_EXCL makes each writer's name its own.
  std::string temp;
  int fd = -1;
  // Up to 100 names are tried, each made of the pid and 12 hex digits: "/srv/x.cfg" becomes, for
  // example, "/srv/x.cfg.4242-0a1b2c3d4e5f.tmp". Only EEXIST leads to another try.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned char rnd[6] = {};
    if (!SecureRandom(rnd, sizeof rnd)) return fail(EIO);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%d-%02x%02x%02x%02x%02x%02x.tmp", static_cast<int>(::getpid()), rnd[0],
                  rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
    temp = target + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);

  int code = 0;
  // A replaced file's permission bits pass to the new file before any data goes in.
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) code = errno;
  // errno is cleared so that a write failure which sets no errno becomes EIO.
  errno = 0;
  if (code == 0 && !WriteFully(fd, data.data(), data.size())) code = errno ? errno : EIO;
  // fsync comes before the rename, so the bytes reach the disk before the new name does.
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  // The descriptor is always closed. A close error counts only when nothing failed earlier.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    return fail(code);
  }
  return true;
}

// ---- session files -------------------------------------------------------------------

bool SetFileTime(const std::string& path, TDateTime localTime) {
  std::string p = NativePath(path);
  if (p.empty()) return false;
  // The milliseconds go beside the whole seconds, so that a time read back is
  // the time written.
  const portable::SplitTime t = portable::SplitLocalTime(localTime);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
  times[1].tv_sec = static_cast<time_t>(t.unixSeconds);
  // For example, 250 ms becomes 250000000 ns.
  times[1].tv_nsec = static_cast<long>(t.milliseconds * 1000000);
  // Flag 0 follows links, so a link's target gets the time.
  return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

// Unlike RenameFile, this replaces an existing target and makes no copy across file systems, where
// rename fails with EXDEV.
bool RenameOver(const std::string& from, const std::string& to) {
  std::string a = NativePath(from), b = NativePath(to);
  return !a.empty() && !b.empty() && ::rename(a.c_str(), b.c_str()) == 0;
}

}  // namespace qv::platform
