// The services of the operating system that the engine and the pages call on.
// Nothing outside platform/ talks to POSIX or Windows directly: each family of
// services has one header here and one implementation per system (posix/ now,
// win32/ later). Later families (file services, process snapshot, token
// privileges) get their own headers in the same shape: plain functions in
// namespace qv::platform, byte-string paths, no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::platform {

// ---- process environment -------------------------------------------------

// Value of an environment variable; `found` tells an empty value from a
// missing one.
std::string GetEnvironment(const std::string& name, bool* found = nullptr);
// Every environment string, "name=value", in the order the system keeps them.
void ForEachEnvironment(void (*visit)(const std::string& item, void* arg), void* arg);

// Full path of the running program file.
std::string ProgramPath();
// The directory of the running program file, with its separator at the end
// ("/srv/www/"); "" when the program file cannot be found.
std::string ProgramDir();

// ---- time ------------------------------------------------------------------

// Date-times are days since 1899-12-30 00:00 with the time of day as the
// fraction, in local time: the representation the pages and files use.
using TDateTime = double;

TDateTime Now();                        // local wall clock
TDateTime UtcNow();                     // the same clock in UTC
int UtcBiasMinutes();                   // UTC minus local time, in minutes, now (DST included)
int64_t UnixNowMs();                    // monotonic enough for timeouts: wall clock in ms
int64_t MonotonicMs();                  // steady clock in ms, for deadlines
void Sleep(unsigned milliseconds);

// Local date-time <-> POSIX time (seconds since 1970 UTC).
TDateTime FromUnixTime(int64_t seconds);
int64_t ToUnixTime(TDateTime localTime);

// ---- standard streams --------------------------------------------------------

using Handle = intptr_t;
constexpr Handle InvalidHandle = -1;

Handle StdInput();
Handle StdOutput();
Handle StdError();
// Reads up to `count` bytes; returns the number read, 0 at end of input, a
// negative number on failure. Interrupted reads are retried.
long long ReadHandle(Handle h, void* buffer, size_t count);
// Writes up to `count` bytes; returns the number written (possibly fewer), or a
// negative number on failure.
long long WriteHandle(Handle h, const void* buffer, size_t count);
// Size of the file behind a handle, or -1 when it is not a regular file.
long long HandleFileSize(Handle h);

// ---- process -----------------------------------------------------------------

[[noreturn]] void ExitProcess(int code);
// Pending window messages: the system has none here; kept so that callers
// read as they would on a system with a message loop.
void ProcessMessages();

// Bytes from the system's secure random source. Returns false when it fails.
bool SecureRandom(void* buffer, size_t count);

}  // namespace qv::platform
