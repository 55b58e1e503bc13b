// The few POSIX calls that the shared unit tests use to set up their world
// (a scratch directory, an environment variable), in Windows terms. Built
// into every unit test of the Windows build in front of its own includes, so
// that the tests themselves stay as they are on Linux.
#pragma once

#include <direct.h>
#include <process.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name, const char* value);

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  if (_putenv_s(name, value) != 0) return -1;
  // The C library removes a variable set to "", the process keeps it empty,
  // and the process's block is what the program reads.
  if (!*value) SetEnvironmentVariableA(name, "");
  return 0;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline int mkdir(const char* path, int /*mode*/) { return _mkdir(path); }

// "XXXXXX" at the end of the template becomes six characters that give a new
// directory.
inline char* mkdtemp(char* pattern) {
  size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned v = (static_cast<unsigned>(_getpid()) * 7919u) ^ (++counter * 2654435761u);
    for (int i = 0; i < 6; ++i, v /= 36) pattern[n - 6 + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[v % 36];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
