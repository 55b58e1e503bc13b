// The resident server's services on Windows: the command line for the
// arguments, CreateProcessW for the background copy, the owner and a
// protected access list for privacy, the directory change notification, and
// a timer thread for the exit deadline. Stop requests come through the console
// control handler in Signals.cpp.
#include "platform/Resident.h"

#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <cwchar>

#include "platform/win32/CommandLine.h"
#include "platform/win32/NativePath.h"
#include "platform/win32/Text.h"

namespace qv::platform {

using win32::Wide;

namespace win32 {

std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t i = 0;
  for (;;) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Doubled, so that the closing quote is not taken as an escaped one.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i++];
  }
  out += L'"';
  return out;
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : args) line += L" " + QuoteArgument(a);
  return line;
}

}  // namespace win32

std::vector<std::string> CommandLineArgs() {
  static const std::vector<std::string> args = [] {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return out;
    for (int i = 1; i < count; ++i) out.push_back(win32::Narrow(argv[i], std::wcslen(argv[i])));
    ::LocalFree(argv);
    return out;
  }();
  return args;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  const std::string native = NativePath(program);
  if (native.empty()) return false;
  std::vector<std::wstring> wideArgs;
  for (const auto& a : args) wideArgs.push_back(Wide(a));
  const std::wstring path = Wide(native);
  std::wstring line = win32::CommandLine(path, wideArgs);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION child{};
  // No console, its own process group (a Ctrl+C meant for the caller does not
  // reach it), and no handle of the caller's: a web server waits for the pipes
  // it gave its CGI process to close. Its standard handles are then none.
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &child))
    return false;
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return true;
}

// ---- private exchange files ---------------------------------------------------------

namespace {

// The process's user, as its token says (not the token's default owner, which
// for an elevated administrator is the Administrators group).
const std::vector<BYTE>& UserSid() {
  static const std::vector<BYTE> sid = [] {
    std::vector<BYTE> out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      const BYTE* bytes = static_cast<const BYTE*>(user);
      out.assign(bytes, bytes + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return out;
  }();
  return sid;
}

bool IsUser(PSID sid) {
  const std::vector<BYTE>& user = UserSid();
  return sid && !user.empty() && ::IsValidSid(sid) &&
         ::EqualSid(sid, const_cast<BYTE*>(user.data()));
}

// A security descriptor that makes the caller the owner and lets nobody else
// in: one entry for the user, nothing inherited from the parent directory,
// and (for a directory) the same entry passed on to what is created inside.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(bool directory) {
    const std::vector<BYTE>& user = UserSid();
    if (user.empty()) return;
    sid_ = user;
    PSID sid = sid_.data();
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
    acl_.resize(aclSize);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    const DWORD inherit = directory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    ok_ = ::InitializeAcl(acl, aclSize, ACL_REVISION) &&
          ::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) &&
          ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          ::SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) &&
          ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  bool ok_ = false;
  std::vector<BYTE> sid_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The owner and the access list of a file or directory; freed with the object.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool ok = false;
  Security(const std::string& path, SECURITY_INFORMATION what) {
    const std::string native = NativePath(path);
    if (native.empty()) return;
    std::wstring wide = Wide(native);
    ok = ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, what, &owner, nullptr, &dacl, nullptr,
                                 &descriptor) == ERROR_SUCCESS;
  }
  ~Security() {
    if (descriptor) ::LocalFree(descriptor);
  }
};

// Accounts that may change anything on the machine anyway: an entry that lets
// them change the directory takes no privacy away.
bool IsTrustedAccount(PSID sid) {
  if (IsUser(sid)) return true;
  for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerSid}) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    if (::CreateWellKnownSid(type, nullptr, known, &size) && ::EqualSid(sid, known)) return true;
  }
  return false;
}

// The rights that let someone put a file into a directory, take one out, or
// change who may.
constexpr DWORD kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

bool IsPrivateDir(const std::string& path) {
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(Wide(native).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  Security security(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  // No access list at all lets everybody in.
  if (!security.ok || !IsUser(security.owner) || !security.dacl) return false;
  for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(security.dacl, i, &entry)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // a kind we do not judge
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangeRights) && !IsTrustedAccount(sid)) return false;
  }
  return true;
}

bool CreatePrivateDir(const std::string& path) {
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  PrivateSecurity security(true);
  if (!::CreateDirectoryW(Wide(native).c_str(), security.Attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  return IsPrivateDir(path);
}

bool OwnedByMe(const std::string& path) {
  Security security(path, OWNER_SECURITY_INFORMATION);
  return security.ok && IsUser(security.owner);
}

Handle CreatePrivateFile(const std::string& path) {
  const std::string native = NativePath(path);
  if (native.empty()) return InvalidHandle;
  PrivateSecurity security(false);
  if (!security.Attributes()) return InvalidHandle;
  HANDLE h = ::CreateFileW(Wide(native).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? InvalidHandle : reinterpret_cast<Handle>(h);
}

// ---- change notification ------------------------------------------------------------

struct DirectoryWatch::State {
  HANDLE change = INVALID_HANDLE_VALUE;
};

DirectoryWatch::DirectoryWatch(const std::string& dir, bool notify) : state_(std::make_unique<State>()) {
  if (!notify) return;
  const std::string native = NativePath(dir);
  if (native.empty()) return;
  // Names created, renamed or removed, and files written (a request file is
  // complete once written and closed).
  state_->change = ::FindFirstChangeNotificationW(Wide(native).c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
}

DirectoryWatch::~DirectoryWatch() {
  if (state_->change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(state_->change);
}

bool DirectoryWatch::Active() const { return state_->change != INVALID_HANDLE_VALUE; }

void DirectoryWatch::Wait(unsigned ms) {
  if (state_->change == INVALID_HANDLE_VALUE) {
    Sleep(ms);
    return;
  }
  const DWORD r = ::WaitForSingleObject(state_->change, ms);
  if (r == WAIT_OBJECT_0) {
    // Armed again for the next change; the caller looks at the directory.
    if (!::FindNextChangeNotification(state_->change)) {
      ::FindCloseChangeNotification(state_->change);
      state_->change = INVALID_HANDLE_VALUE;
    }
  } else if (r == WAIT_FAILED) {
    Sleep(ms);
  }
}

// ---- deadlines ----------------------------------------------------------------------------

namespace {

// One waitable timer and one thread that waits on it, made at the first call:
// each call only moves the timer. The process ends at once (as _exit does on
// POSIX) without running anything of a thread that may be stuck in a write.
DWORD WINAPI AwaitDeadline(void* timer) {
  for (;;)
    if (::WaitForSingleObject(static_cast<HANDLE>(timer), INFINITE) == WAIT_OBJECT_0)
      ::TerminateProcess(::GetCurrentProcess(), 0);
}

HANDLE DeadlineTimer() {
  static const HANDLE timer = [] {
    HANDLE t = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!t) return static_cast<HANDLE>(nullptr);
    HANDLE thread = ::CreateThread(nullptr, 64 * 1024, AwaitDeadline, t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
      ::CloseHandle(t);
      return static_cast<HANDLE>(nullptr);
    }
    ::CloseHandle(thread);
    return t;
  }();
  return timer;
}

}  // namespace

void SetExitDeadline(unsigned ms) {
  HANDLE timer = DeadlineTimer();
  if (!timer) return;
  if (ms == 0) {
    ::CancelWaitableTimer(timer);
    return;
  }
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, in 100 ns steps
  ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

}  // namespace qv::platform
