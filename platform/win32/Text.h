// What the Windows half of the platform layer shares between its units: the
// conversion of our byte strings to the system's wide strings, and of its
// file times to our date-times. Private to platform/win32/.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace qv::platform::win32 {

// Our texts are Latin-1 byte strings; each byte is the character with the
// same code, so the wide calls see exactly the names the pages show, whatever
// code page the machine is set to. A character beyond Latin-1 comes back as
// "?", which names no file: such an entry is listed but cannot be opened.
std::wstring Wide(const std::string& text);
std::string Narrow(const wchar_t* text, size_t length);
std::string Narrow(const std::wstring& text);

// A file time (100 ns steps since 1601, UTC) as POSIX seconds and the
// fraction of the second left over.
int64_t UnixSeconds(const FILETIME& time, double* fraction = nullptr);
FILETIME FileTimeOfUnix(int64_t seconds, int64_t hundredNanoseconds);

// The system's text for an error code, on one line.
std::string ErrorText(DWORD code);

}  // namespace qv::platform::win32
