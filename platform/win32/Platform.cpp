// Windows implementation of the process services.
#include "platform/Platform.h"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/win32/Text.h"

namespace qv::platform {

namespace win32 {

std::wstring Wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) out[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

int64_t UnixSeconds(const FILETIME& time, double* fraction) {
  const int64_t steps =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      kUnixEpochFileTime;
  int64_t seconds = steps / 10000000;
  int64_t rest = steps % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  if (fraction) *fraction = static_cast<double>(rest) / 1e7;
  return seconds;
}

FILETIME FileTimeOfUnix(int64_t seconds, int64_t hundredNanoseconds) {
  const uint64_t steps = static_cast<uint64_t>(seconds * 10000000 + hundredNanoseconds + kUnixEpochFileTime);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return ft;
}

std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? Narrow(text, n) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace win32

namespace {

// The standard streams carry bytes: in text mode the C library would turn
// every LF of a page into CR LF (CR CR LF after our own CR), and stop reading
// an upload at its first Ctrl-Z. Files opened through the C library are
// binary too, since every line the system writes already ends with CR LF. A
// program without a console must not stop for a "insert a disk" box either.
struct BinaryStreams {
  BinaryStreams() {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    _fmode = _O_BINARY;
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }
};
const BinaryStreams binaryStreams;

// Local time follows TZ when it is set (the C library reads it, in its own
// "EST5EDT" form) and the system's time zone otherwise. It is read again on
// every conversion, so that a change of TZ counts at once, as it does on
// other systems.
bool LocalParts(int64_t seconds, struct tm& out) {
  _tzset();
  __time64_t t = static_cast<__time64_t>(seconds);
  return _localtime64_s(&out, &t) == 0;
}

// Local time minus UTC at `seconds`, in seconds.
int64_t LocalOffset(int64_t seconds) {
  struct tm lt {};
  if (!LocalParts(seconds, lt)) return 0;
  return static_cast<int64_t>(_mkgmtime64(&lt)) - seconds;
}

}  // namespace

std::string GetEnvironment(const std::string& name, bool* found) {
  const std::wstring wname = win32::Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // An empty value also gives 0; only a missing one sets the error.
      bool missing = ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
      if (found) *found = !missing;
      return std::string();
    }
    if (n < value.size()) {
      if (found) *found = true;
      return win32::Narrow(value.data(), n);
    }
    value.resize(n);
  }
}

void ForEachEnvironment(void (*visit)(const std::string& item, void* arg), void* arg) {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    // "=C:=C:\dir" and the like are the command shell's per-drive current
    // directories, not variables.
    if (*p == L'=') continue;
    visit(win32::Narrow(p, wcslen(p)), arg);
  }
  ::FreeEnvironmentStringsW(block);
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) return win32::Narrow(path.data(), n);
    path.resize(path.size() * 2);
  }
}

std::string ProgramDir() {
  std::string program = ProgramPath();
  return program.substr(0, program.find_last_of("\\/") + 1);
}

// Days from 1899-12-30 to 1970-01-01.
static constexpr double kUnixEpochDays = 25569.0;

TDateTime FromUnixTime(int64_t seconds) {
  return kUnixEpochDays + static_cast<double>(seconds + LocalOffset(seconds)) / 86400.0;
}

int64_t ToUnixTime(TDateTime localTime) {
  double secs = (localTime - kUnixEpochDays) * 86400.0;
  int64_t local = static_cast<int64_t>(secs < 0 ? secs - 0.5 : secs + 0.5);
  __time64_t t = static_cast<__time64_t>(local);
  struct tm parts {};
  if (_gmtime64_s(&parts, &t) != 0) return local;
  parts.tm_isdst = -1;
  _tzset();
  __time64_t back = _mktime64(&parts);
  return back == -1 ? local : static_cast<int64_t>(back);
}

TDateTime Now() {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t secs = ms / 1000;
  return kUnixEpochDays + (static_cast<double>(secs + LocalOffset(secs)) + (ms % 1000) / 1000.0) / 86400.0;
}

int UtcBiasMinutes() {
  return static_cast<int>(-LocalOffset(static_cast<int64_t>(_time64(nullptr))) / 60);
}

void Sleep(unsigned milliseconds) { ::Sleep(milliseconds); }

static Handle StdHandle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h == nullptr ? InvalidHandle : reinterpret_cast<Handle>(h);
}

Handle StdInput() { return StdHandle(STD_INPUT_HANDLE); }
Handle StdOutput() { return StdHandle(STD_OUTPUT_HANDLE); }
Handle StdError() { return StdHandle(STD_ERROR_HANDLE); }

// One call moves at most this much: a pipe or console refuses larger blocks.
constexpr DWORD kMaxTransfer = 1u << 20;

long long ReadHandle(Handle h, void* buffer, size_t count) {
  DWORD n = 0;
  DWORD want = count > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(count);
  if (::ReadFile(reinterpret_cast<HANDLE>(h), buffer, want, &n, nullptr)) return n;
  // The writer closed its end of the pipe: that is the end of input.
  DWORD err = ::GetLastError();
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return -1;
}

long long WriteHandle(Handle h, const void* buffer, size_t count) {
  DWORD n = 0;
  DWORD want = count > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(count);
  if (!::WriteFile(reinterpret_cast<HANDLE>(h), buffer, want, &n, nullptr)) return -1;
  return n;
}

long long HandleFileSize(Handle h) {
  HANDLE file = reinterpret_cast<HANDLE>(h);
  if (::GetFileType(file) != FILE_TYPE_DISK) return -1;
  BY_HANDLE_FILE_INFORMATION info {};
  if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  return static_cast<long long>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

// Ends at once, as _exit does elsewhere: no library clean-up and no
// destructors of other threads' data run after the request is answered
// (the system's ExitProcess would run the thread-local destructors of every
// thread while the watchdog may still hold its state).
void ExitProcess(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));  // not reached
}

// A CGI run has no window, and the program does not load the window library
// for nothing: when user32 is not in the process, no thread of it can have a
// window, so there is no message to handle.
void ProcessMessages() {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  using PeekFn = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT, UINT);
  using MsgFn = LRESULT(WINAPI*)(const MSG*);
  using TranslateFn = BOOL(WINAPI*)(const MSG*);
  auto peek = reinterpret_cast<PeekFn>(reinterpret_cast<void*>(::GetProcAddress(user32, "PeekMessageW")));
  auto translate = reinterpret_cast<TranslateFn>(reinterpret_cast<void*>(::GetProcAddress(user32, "TranslateMessage")));
  auto dispatch = reinterpret_cast<MsgFn>(reinterpret_cast<void*>(::GetProcAddress(user32, "DispatchMessageW")));
  if (!peek || !translate || !dispatch) return;
  MSG msg;
  while (peek(&msg, nullptr, 0, 0, PM_REMOVE)) {
    translate(&msg);
    dispatch(&msg);
  }
}

bool SecureRandom(void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    ULONG chunk = count > 0x10000000 ? 0x10000000 : static_cast<ULONG>(count);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    p += chunk;
    count -= chunk;
  }
  return true;
}

}  // namespace qv::platform
