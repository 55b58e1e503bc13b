// Windows implementation of the installation services; what each one means
// here is said in Setup.h.
#include "platform/Setup.h"

#include <windows.h>
#include <aclapi.h>
#undef CreateSymbolicLink  // see Setup.h

#include <cstdio>
#include <memory>

#include "platform/Platform.h"
#include "platform/win32/NativePath.h"
#include "platform/win32/Text.h"

namespace qv::platform {

using win32::Narrow;
using win32::Wide;

namespace {

// Stores the system's text for `code` when `error` is non-null and always answers false, so
// callers can write `return Fail(...)` or `code == ERROR_SUCCESS || Fail(...)`.
bool Fail(std::string* error, DWORD code) {
  if (error) *error = win32::ErrorText(code);
  return false;
}

// A failed CreateFileW gives INVALID_HANDLE_VALUE and other calls give null, so both count as no
// handle and neither is closed.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Sharing read, write and delete means other holders of the file neither block this open nor are
// blocked by it. On failure the owner is empty and the thread's last error is still CreateFileW's,
// for the caller to read at once.
OwnedHandle OpenRead(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return OwnedHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// The account's security id, from its name ("name" or "DOMAIN\name").
bool AccountSid(const std::string& name, std::vector<unsigned char>& sid, SID_NAME_USE* use = nullptr) {
  // An empty name is refused before asking the system.
  if (name.empty()) return false;
  const std::wstring wname = Wide(name);
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE kind;
  ::LookupAccountNameW(nullptr, wname.c_str(), nullptr, &sidSize, nullptr, &domainSize, &kind);
  // The first lookup passes no buffers and only learns the sizes; a SID size of zero means the
  // name is unknown.
  if (sidSize == 0) return false;
  sid.assign(sidSize, 0);
  // One more than the reported size leaves room for the terminating character.
  std::wstring domain(domainSize + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, wname.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &kind))
    return false;
  if (use) *use = kind;
  return true;
}

// Giving a file to another account takes the restore privilege, which an
// elevated administrator holds but has not enabled.
void EnableOwnerPrivileges() {
  // Every failure here is ignored: a privilege the token lacks stays off, and the later
  // SetSecurity call reports the refusal.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  for (const wchar_t* name : {L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"}) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid))
      ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  }
  ::CloseHandle(token);
}

// The owner is always written. The access list is written only when one is given, and then it is
// marked protected so that the parent's entries are not inherited. The answer is a Win32 error
// code, ERROR_SUCCESS on success.
DWORD SetSecurity(const std::string& path, PSID owner, PACL dacl) {
  std::wstring p = Wide(NativePath(path));
  SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION;
  if (dacl) what |= DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  return ::SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
}

// The rights that three permission bits give.
DWORD RightsOf(unsigned bits) {
  // Reads one octal digit of a Unix-style mode: 4 is read, 2 is write with delete, 1 is execute.
  // For example, 6 gives read, write and delete, and 7 gives FILE_ALL_ACCESS.
  DWORD rights = 0;
  if (bits & 4) rights |= FILE_GENERIC_READ;
  if (bits & 2) rights |= FILE_GENERIC_WRITE | DELETE | FILE_DELETE_CHILD;
  if (bits & 1) rights |= FILE_GENERIC_EXECUTE;
  if ((bits & 7) == 7) rights = FILE_ALL_ACCESS;
  return rights;
}

// A command line that the C runtime of the started program splits back into
// exactly `args` (backslashes are literal except before a quote).
std::wstring QuoteArgument(const std::wstring& arg) {
  // An argument with no blank and no quote passes as it is. An empty argument becomes "", so that
  // it is still counted as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes just before a quote are doubled, and one more escapes the quote. So a\"b becomes
    // "a\\\"b", while a\b keeps its single backslash.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that the closing quote stays a quote: `x y\` becomes "x
  // y\\".
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

char DirSeparator() { return '\\'; }

// Opening with no access rights and with backup semantics lets directories open too. The final
// path name resolves links and normalizes case. A path that does not exist gives an empty string.
std::string CanonicalPath(const std::string& path) {
  const std::string native = NativePath(path);
  if (native.empty()) return std::string();
  HANDLE h = ::CreateFileW(Wide(native).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  OwnedHandle owner(h);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, the call answers the size it needs, so the buffer grows to
    // that size and the call is made again.
    DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::string();
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) buffer = L"\\\\" + buffer.substr(8);
  else if (buffer.rfind(L"\\\\?\\", 0) == 0) buffer = buffer.substr(4);
  return Narrow(buffer);
}

// A directory is refused up front with ERROR_DIRECTORY, while a missing path passes this check and
// fails at the open. `data` is cleared only after the open succeeds, and a read error leaves it
// holding what was read so far.
bool ReadWholeFile(const std::string& path, std::string& data, std::string* error) {
  const std::wstring p = Wide(NativePath(path));
  DWORD attributes = ::GetFileAttributesW(p.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail(error, ERROR_DIRECTORY);
  OwnedHandle h = OpenRead(p);
  if (!h) return Fail(error, ::GetLastError());
  data.clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr)) return Fail(error, ::GetLastError());
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    data.append(buffer, got);
  }
  return true;
}

// Copies into a temporary file beside the target, flushes it, then moves it over the target, so
// the target is either the old file or the whole new one. Only the source's read-only bit is
// carried over.
bool CopyFileKeepMode(const std::string& from, const std::string& to, std::string* error) {
  const std::wstring src = Wide(NativePath(from));
  const std::wstring dst = Wide(NativePath(to));
  const DWORD attributes = ::GetFileAttributesW(src.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(error, ::GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(error, ERROR_DIRECTORY);
  OwnedHandle in = OpenRead(src);
  if (!in) return Fail(error, ::GetLastError());

  // A fixed suffix with the process id: one installer writes a target at a
  // time, and CREATE_NEW refuses a name some other process left or planted.
  const std::wstring temp = dst + L".qvinst-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  ::DeleteFileW(temp.c_str());
  // With no sharing, no other handle can open the temporary file while it is being written.
  HANDLE raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return Fail(error, ::GetLastError());
  OwnedHandle out(raw);
  DWORD code = ERROR_SUCCESS;
  char buffer[65536];
  for (;;) {
    DWORD got = 0, written = 0;
    if (!::ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) {
      code = ::GetLastError();
      break;
    }
    if (got == 0) break;
    if (!::WriteFile(out.get(), buffer, got, &written, nullptr) || written != got) {
      code = ::GetLastError();
      break;
    }
  }
  // The source is closed before the move, since its data is no longer needed.
  in.reset();
  // Flushing before the close means the file that the move publishes is already complete on disk.
  if (code == ERROR_SUCCESS && !::FlushFileBuffers(out.get())) code = ::GetLastError();
  // Release hands the handle to CloseHandle, so the owner does not close it a second time. A
  // failed close counts as an error only when nothing failed before it.
  if (!::CloseHandle(out.release()) && code == ERROR_SUCCESS) code = ::GetLastError();
  if (code == ERROR_SUCCESS) {
    // A read-only target would refuse the replacing; the copy takes the
    // source's read-only bit afterwards.
    const DWORD old = ::GetFileAttributesW(dst.c_str());
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY))
      ::SetFileAttributesW(dst.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
    // Write-through makes the move wait until the move itself is on disk.
    if (!::MoveFileExW(temp.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = ::GetLastError();
      // A running program cannot be replaced, but it can be renamed: it
      // keeps running from the old file, which goes when nothing holds it.
      const std::wstring aside = dst + L".qvinst-" + std::to_wstring(::GetCurrentProcessId()) + L".old";
      if (code == ERROR_ACCESS_DENIED && ::MoveFileExW(dst.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        if (::MoveFileExW(temp.c_str(), dst.c_str(), MOVEFILE_WRITE_THROUGH)) {
          code = ERROR_SUCCESS;
          // The renamed original may still be in use by a running program; if so, its deletion is
          // scheduled for the next reboot.
          if (!::DeleteFileW(aside.c_str())) ::MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        } else {
          ::MoveFileExW(aside.c_str(), dst.c_str(), 0);
        }
      }
    }
  }
  // On any failure the temporary file is removed, and the target is left as it was or has been put
  // back.
  if (code != ERROR_SUCCESS) {
    ::DeleteFileW(temp.c_str());
    return Fail(error, code);
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(dst.c_str(), FILE_ATTRIBUTE_READONLY);
  return true;
}

// Creates each prefix of the path in turn, after its root. For example, "C:\a\b" starts at 3 and
// creates "C:\a" and then "C:\a\b". Prefixes that already exist are accepted, but one that exists
// as a file gives ERROR_DIRECTORY.
bool CreateDirectories(const std::string& path, std::string* error) {
  const std::string native = NativePath(path);
  if (native.empty()) return Fail(error, ERROR_PATH_NOT_FOUND);
  // The part that cannot be created: "C:\", "\\server\share\" or a leading "\".
  size_t start = 0;
  if (native.size() >= 2 && native[1] == ':') {
    // For "C:" or the drive-relative "C:a", the root is the two characters of the drive.
    start = native.size() > 2 && native[2] == '\\' ? 3 : 2;
  } else if (native.rfind("\\\\", 0) == 0) {
    size_t share = native.find('\\', 2);
    // For "\\srv\share\x", the root runs up to the separator after the share, "\\srv\share". That
    // separator's empty component is then skipped by the `end > pos` test.
    start = share == std::string::npos ? native.size() : native.find('\\', share + 1);
    if (start == std::string::npos) start = native.size();
  } else if (native[0] == '\\') {
    start = 1;
  }
  size_t pos = start;
  while (pos < native.size()) {
    size_t end = native.find('\\', pos);
    if (end == std::string::npos) end = native.size();
    // Empty components, as from "\\" inside a path or a trailing separator, create nothing.
    if (end > pos) {
      const std::wstring part = Wide(native.substr(0, end));
      if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(error, ::GetLastError());
      const DWORD a = ::GetFileAttributesW(part.c_str());
      if (a == INVALID_FILE_ATTRIBUTES) return Fail(error, ::GetLastError());
      if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return Fail(error, ERROR_DIRECTORY);
    }
    pos = end + 1;
  }
  return true;
}

// ---- accounts and ownership ------------------------------------------------------------

bool IsSuperUser() {
  // An elevated token is what counts as a super user here. If the token cannot be opened or
  // queried, the answer is false.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

// Only users, well-known groups and aliases are accepted. The uid is the SID's last sub-authority:
// for S-1-5-21-x-y-z-1001 it is 1001. A SID with no sub-authorities gives -1, and no group is
// looked up, so gid is -1.
bool LookupAccount(const std::string& name, Account& account) {
  std::vector<unsigned char> sid;
  SID_NAME_USE use;
  if (!AccountSid(name, sid, &use) || (use != SidTypeUser && use != SidTypeWellKnownGroup && use != SidTypeAlias))
    return false;
  auto* psid = reinterpret_cast<PSID>(sid.data());
  const UCHAR count = *::GetSidSubAuthorityCount(psid);
  account.name = name;
  account.uid = count ? static_cast<long long>(*::GetSidSubAuthority(psid, count - 1)) : -1;
  account.gid = -1;
  account.group.clear();
  return true;
}

bool SetOwnerAndMode(const std::string& path, const Account& account, unsigned mode, std::string* error) {
  std::vector<unsigned char> sid;
  if (!AccountSid(account.name, sid)) return Fail(error, ERROR_NONE_MAPPED);
  // Any of these allocations can fail and leave a null SID. `grant` skips a null SID, and only
  // non-null ones are freed at the end.
  PSID everyone = nullptr, system = nullptr, admins = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY, nt = SECURITY_NT_AUTHORITY;
  ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  ::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  ::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins);
  std::vector<EXPLICIT_ACCESSW> entries;
  auto grant = [&](PSID who, DWORD rights) {
    // A right set of zero adds no entry. Under mode 0750, Everyone gets nothing at all, while the
    // owner's 7 gives full access.
    if (!who || rights == 0) return;
    EXPLICIT_ACCESSW e{};
    e.grfAccessPermissions = rights;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(who);
    entries.push_back(e);
  };
  // The owner digit comes from mode >> 6 and Everyone's from the lowest digit; the group digit is
  // not used. Under 0644 the owner gets read, write and delete, and Everyone gets read.
  grant(sid.data(), RightsOf(mode >> 6));
  grant(everyone, RightsOf(mode));
  // System and Administrators always get full access, whatever the mode.
  grant(system, FILE_ALL_ACCESS);
  grant(admins, FILE_ALL_ACCESS);
  PACL acl = nullptr;
  // The list is built from nothing, since no old list is passed. Its entries pass down to
  // subdirectories and files.
  DWORD code = ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
  if (code == ERROR_SUCCESS) {
    EnableOwnerPrivileges();
    code = SetSecurity(path, sid.data(), acl);
  }
  if (acl) ::LocalFree(acl);
  for (PSID s : {everyone, system, admins})
    if (s) ::FreeSid(s);
  return code == ERROR_SUCCESS || Fail(error, code);
}

// Only the owner changes; the existing access list is kept.
bool SetOwner(const std::string& path, const Account& account, std::string* error) {
  std::vector<unsigned char> sid;
  if (!AccountSid(account.name, sid)) return Fail(error, ERROR_NONE_MAPPED);
  EnableOwnerPrivileges();
  const DWORD code = SetSecurity(path, sid.data(), nullptr);
  return code == ERROR_SUCCESS || Fail(error, code);
}

// ---- links ----------------------------------------------------------------------------------

bool IsSymbolicLink(const std::string& path) {
  // FindFirstFileW describes the entry itself, not what it points to. For a reparse point,
  // dwReserved0 holds its tag, so only symbolic links match and junctions do not.
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(Wide(native).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

bool CreateSymbolicLink(const std::string& target, const std::string& link, std::string* error) {
  // The target keeps its form, only with this system's separator; whether it
  // names a directory is asked from the link's own directory.
  std::string native = target;
  for (char& c : native)
    if (c == '/') c = '\\';
  const std::string linkPath = NativePath(link);
  std::string resolved = native;
  // A target with no drive and no leading "\" is taken relative to the link's directory. When the
  // link path has no separator, it is taken relative to the current directory.
  if (!(native.size() > 1 && native[1] == ':') && native.rfind("\\", 0) != 0) {
    size_t sep = linkPath.rfind('\\');
    resolved = (sep == std::string::npos ? std::string() : linkPath.substr(0, sep + 1)) + native;
  }
  const DWORD a = ::GetFileAttributesW(Wide(resolved).c_str());
  // A target that is missing, or is not a directory, gives a file link.
  DWORD flags = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::wstring wlink = Wide(linkPath), wtarget = Wide(native);
  bool made = ::CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), flags | kUnprivileged);
  // Systems before developer mode refuse the flag itself.
  if (!made && ::GetLastError() == ERROR_INVALID_PARAMETER)
    made = ::CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), flags);
  if (!made) return Fail(error, ::GetLastError());
  // Some implementations of the call (Wine's) answer success and make
  // nothing; a link that is not there is not made.
  if (!IsSymbolicLink(link)) return Fail(error, ERROR_NOT_SUPPORTED);
  return true;
}

// ---- programs ---------------------------------------------------------------------------------

bool ReplaceProcess(const std::string& program, const std::vector<std::string>& args, std::string* error) {
  // Runs the program with this process's standard handles, waits for it, and ends with its exit
  // code. On success the function never returns.
  const std::wstring wprogram = Wide(NativePath(program));
  std::wstring line = QuoteArgument(wprogram);
  for (const auto& a : args) line += L" " + QuoteArgument(Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // Inheriting handles is what passes the standard handles to the child.
  if (!::CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return Fail(error, ::GetLastError());
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  // If the child's exit code cannot be read, the process ends with 1.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  // Buffered C library output is written out before ExitProcess ends the process.
  std::fflush(nullptr);
  ::ExitProcess(code);
}

}  // namespace qv::platform
