// Windows implementation of the file services: the callers' paths are this
// system's own, so the work is in the wide calls and in keeping the rules the
// headers promise (a drive path never leaves its drive, moves never replace).
#include "platform/Files.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/Portable.h"
#include "platform/win32/NativePath.h"
#include "platform/win32/Text.h"

namespace qv::platform {

using win32::Narrow;
using win32::Wide;

static char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The drives are the machine's own: every letter the system reports, on its
// root directory.
std::vector<DriveMapping> DriveMap() {
  std::vector<DriveMapping> map;
  DWORD drives = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i)
    if (drives & (1u << i)) map.push_back({static_cast<char>('A' + i), std::string(1, static_cast<char>('A' + i)) + ":\\"});
  return map;
}

std::string NativePath(const std::string& path) {
  if (portable::IsDrivePath(path)) {
    // Made whole before the call, by the rules the Linux half follows too.
    const std::vector<std::string> comps = portable::DriveComponents(path);
    std::string out(1, UpperLetter(path[0]));
    out += ':';
    for (const auto& comp : comps) out += "\\" + comp;
    if (portable::NamesDirectory(path, comps)) out += "\\";
    return out;
  }
  std::string out = path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// A path from the top of the current drive ("\\x", "/tmp/x") counts too: it
// does not depend on the working directory's path, only on its drive.
bool IsAbsolutePath(const std::string& path) {
  const bool drive = portable::IsDrivePath(path) && path.size() > 2 && (path[2] == '\\' || path[2] == '/');
  const bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
  return drive || rooted;
}

static DWORD Attributes(const std::string& path) {
  std::string p = NativePath(path);
  if (p.empty()) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(Wide(p).c_str());
}

bool FileExists(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PlainFileExists(const std::string& path) {
  if (!FileExists(path)) return false;
  // Device names ("NUL", "COM1") exist in every directory; only a file on a
  // disk has bytes to read.
  HANDLE h = ::CreateFileW(Wide(NativePath(path)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  ::CloseHandle(h);
  return disk;
}

bool DirectoryExists(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDir(const std::string& path) {
  std::string p = NativePath(path);
  if (p.empty()) return false;
  if (::CreateDirectoryW(Wide(p).c_str(), nullptr)) return true;
  return ::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

bool RemoveFile(const std::string& path) {
  std::string p = NativePath(path);
  return !p.empty() && ::DeleteFileW(Wide(p).c_str()) != 0;
}

// ---- attributes and times -----------------------------------------------------

// The attribute bits have the system's values; the volume label is never a
// directory entry.
constexpr DWORD kKeptAttributes = faReadOnly | faHidden | faSysFile | faDirectory | faArchive;

// A DOS date-time counts local seconds in steps of two.
static TDateTime EvenSecondTime(const FILETIME& ft) {
  int64_t seconds = win32::UnixSeconds(ft);
  TDateTime local = FromUnixTime(seconds);
  int64_t localSeconds = static_cast<int64_t>((local - 25569.0) * 86400.0 + (local >= 25569.0 ? 0.5 : -0.5));
  int64_t odd = ((localSeconds % 2) + 2) % 2;
  return FromUnixTime(seconds - odd);
}

static void FillRec(std::string name, DWORD attr, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written,
                    SearchRec& rec) {
  rec.Name = std::move(name);
  rec.Attr = attr & kKeptAttributes;
  rec.Size = (attr & FILE_ATTRIBUTE_DIRECTORY)
                 ? 0
                 : static_cast<long long>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
  rec.Time = EvenSecondTime(written);
}

static std::string BaseName(std::string native) {
  while (native.size() > 1 && native.back() == '\\') native.pop_back();
  size_t sep = native.find_last_of("\\:");
  return sep == std::string::npos ? native : native.substr(sep + 1);
}

bool GetFileInfo(const std::string& path, SearchRec& rec) {
  std::string p = NativePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data {};
  if (p.empty() || !::GetFileAttributesExW(Wide(p).c_str(), GetFileExInfoStandard, &data)) return false;
  FillRec(BaseName(p), data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, rec);
  return true;
}

bool FileTime(const std::string& path, TDateTime& out) {
  std::string p = NativePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data {};
  if (p.empty() || !::GetFileAttributesExW(Wide(p).c_str(), GetFileExInfoStandard, &data)) return false;
  double fraction = 0;
  int64_t seconds = win32::UnixSeconds(data.ftLastWriteTime, &fraction);
  out = FromUnixTime(seconds) + fraction / 86400.0;
  return true;
}

// ---- find first / next -----------------------------------------------------------

struct FindState {
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint32_t attr = 0;
  bool pending = false;  // `data` holds an entry not yet reported
  WIN32_FIND_DATAW data {};
};

void FindStateDeleter::operator()(FindState* state) const {
  if (state->handle != INVALID_HANDLE_VALUE) ::FindClose(state->handle);
  delete state;
}

static bool NextEntry(SearchRec& rec) {
  FindState& s = *rec.State;
  const uint32_t exclude = ~s.attr & (faHidden | faSysFile | faDirectory | faVolumeID);
  for (;;) {
    if (!s.pending && !::FindNextFileW(s.handle, &s.data)) break;
    s.pending = false;
    if (s.data.dwFileAttributes & exclude) continue;
    FillRec(Narrow(s.data.cFileName, std::wcslen(s.data.cFileName)), s.data.dwFileAttributes, s.data.nFileSizeHigh,
            s.data.nFileSizeLow, s.data.ftLastWriteTime, rec);
    return true;
  }
  rec.State.reset();
  return false;
}

bool FindFirst(const std::string& pattern, uint32_t attr, SearchRec& rec) {
  rec.State.reset();
  std::string p = NativePath(pattern);
  if (p.empty()) return false;
  auto state = std::unique_ptr<FindState, FindStateDeleter>(new FindState);
  state->attr = attr;
  // The system matches the mask itself, with its own rules ("*.*" is every
  // name, letter case ignored, short names considered).
  state->handle = ::FindFirstFileExW(Wide(p).c_str(), FindExInfoBasic, &state->data, FindExSearchNameMatch, nullptr, 0);
  if (state->handle == INVALID_HANDLE_VALUE) return false;
  state->pending = true;
  rec.State = std::move(state);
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
  if (letter < 'A' || letter > 'Z' || !(::GetLogicalDrives() & (1u << (letter - 'A')))) return -1;
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
  ULARGE_INTEGER total {};
  if (!::GetDiskFreeSpaceExW(root, nullptr, &total, nullptr)) return -1;
  return static_cast<long long>(total.QuadPart);
}

// ---- directories ---------------------------------------------------------------

bool RemoveDir(const std::string& path) {
  std::string p = NativePath(path);
  return !p.empty() && ::RemoveDirectoryW(Wide(p).c_str()) != 0;
}

bool SetCurrentDir(const std::string& path) {
  std::string p = NativePath(path);
  return !p.empty() && ::SetCurrentDirectoryW(Wide(p).c_str()) != 0;
}

std::string CurrentDir() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::wstring buf(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buf.data());
  return n == 0 || n >= buf.size() ? std::string() : Narrow(buf.data(), n);
}

// ---- files -----------------------------------------------------------------------

bool RenameFile(const std::string& from, const std::string& to) {
  std::string src = NativePath(from), dst = NativePath(to);
  if (src.empty() || dst.empty()) return false;
  // Without MOVEFILE_REPLACE_EXISTING a move never replaces; across volumes
  // the system copies the file and deletes the source (directories fail).
  return ::MoveFileExW(Wide(src).c_str(), Wide(dst).c_str(), MOVEFILE_COPY_ALLOWED) != 0;
}

static Handle OpenHandle(const std::string& path, DWORD access, DWORD disposition) {
  std::string p = NativePath(path);
  if (p.empty()) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return InvalidHandle;
  }
  HANDLE h = ::CreateFileW(Wide(p).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? InvalidHandle : reinterpret_cast<Handle>(h);
}

Handle OpenShared(const std::string& path, OpenMode mode) {
  DWORD access = mode == OpenMode::Read    ? GENERIC_READ
                 : mode == OpenMode::Write ? GENERIC_WRITE
                                           : GENERIC_READ | GENERIC_WRITE;
  // A directory cannot be opened without backup semantics, so it fails here
  // as the header promises.
  return OpenHandle(path, access, OPEN_EXISTING);
}

void CloseFile(Handle h) {
  if (h != InvalidHandle) ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

Handle CreateFileHandle(const std::string& path) {
  return OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

Handle OpenAppend(const std::string& path) {
  // Append access alone: every write goes to the end, also when another
  // process appends to the same file meanwhile.
  return OpenHandle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
}

long long SeekHandle(Handle h, long long position) {
  LARGE_INTEGER to, now;
  to.QuadPart = position;
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(h), to, &now, FILE_BEGIN)) return -1;
  return now.QuadPart;
}

long long TellHandle(Handle h) {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(h), zero, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

std::string LastErrorText() { return win32::ErrorText(::GetLastError()); }

bool WriteFileAtomic(const std::string& path, const std::string& data, std::string* error) {
  auto fail = [&](DWORD code) {
    if (error) *error = win32::ErrorText(code);
    return false;
  };
  std::string target = NativePath(path);
  if (target.empty()) return fail(ERROR_PATH_NOT_FOUND);
  const std::wstring wtarget = Wide(target);
  DWORD old = ::GetFileAttributesW(wtarget.c_str());
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_DIRECTORY);

  // The temporary name lives beside the target, so that the final move stays
  // on one volume; CREATE_NEW makes each writer's name its own.
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    unsigned char rnd[6] = {};
    if (!SecureRandom(rnd, sizeof rnd)) return fail(ERROR_GEN_FAILURE);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lu-%02x%02x%02x%02x%02x%02x.tmp",
                  static_cast<unsigned long>(::GetCurrentProcessId()), rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
    temp = Wide(target + suffix);
    h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return fail(::GetLastError());
  }
  if (h == INVALID_HANDLE_VALUE) return fail(ERROR_FILE_EXISTS);

  DWORD code = ERROR_SUCCESS;
  const char* p = data.data();
  size_t left = data.size();
  while (code == ERROR_SUCCESS && left > 0) {
    DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) code = ::GetLastError();
    p += written;
    left -= written;
  }
  if (code == ERROR_SUCCESS && !::FlushFileBuffers(h)) code = ::GetLastError();
  if (!::CloseHandle(h) && code == ERROR_SUCCESS) code = ::GetLastError();
  // The old file's attributes (read-only aside, which would stop the
  // replacing) go to the new one.
  if (code == ERROR_SUCCESS && old != INVALID_FILE_ATTRIBUTES)
    ::SetFileAttributesW(temp.c_str(), (old & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL);
  if (code == ERROR_SUCCESS &&
      !::MoveFileExW(temp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    code = ::GetLastError();
  if (code != ERROR_SUCCESS) {
    ::DeleteFileW(temp.c_str());
    return fail(code);
  }
  return true;
}

// ---- session files -------------------------------------------------------------------

bool SetFileTime(const std::string& path, TDateTime localTime) {
  std::string p = NativePath(path);
  if (p.empty()) return false;
  const portable::SplitTime t = portable::SplitLocalTime(localTime);
  FILETIME written = win32::FileTimeOfUnix(t.unixSeconds, t.milliseconds * 10000);
  HANDLE h = ::CreateFileW(Wide(p).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = ::SetFileTime(h, nullptr, nullptr, &written) != 0;
  ::CloseHandle(h);
  return ok;
}

bool RenameOver(const std::string& from, const std::string& to) {
  std::string a = NativePath(from), b = NativePath(to);
  return !a.empty() && !b.empty() &&
         ::MoveFileExW(Wide(a).c_str(), Wide(b).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace qv::platform
