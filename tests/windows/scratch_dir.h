// What the Windows tests share: a scratch directory under the system's
// temporary directory (a Windows path with a drive and the separator at the
// end, "C:\users\...\Temp\qv_w32_..._...\"), removed with all it holds,
// and a whole file read through the platform layer.
#pragma once

#include <windows.h>

#include <string>

#include "platform/Files.h"
#include "platform/Platform.h"

namespace qv::test {

// Removes dir (ending in "\") and everything in it, read-only entries too.
inline void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA d;
  HANDLE h = ::FindFirstFileA((dir + "*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = d.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = dir + name;
      ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path + "\\");
      else ::DeleteFileA(path.c_str());
    } while (::FindNextFileA(h, &d));
    ::FindClose(h);
  }
  ::RemoveDirectoryA(dir.c_str());
}

// A new directory named prefix_<process>_<ticks>\ in the temporary directory;
// "" when it cannot be made.
inline std::string MakeScratchDir(const std::string& prefix) {
  char temp[MAX_PATH + 1];
  if (::GetTempPathA(sizeof temp, temp) == 0) return "";
  std::string dir = std::string(temp) + prefix + "_" + std::to_string(::GetCurrentProcessId()) + "_" +
                    std::to_string(::GetTickCount64()) + "\\";
  return ::CreateDirectoryA(dir.c_str(), nullptr) ? dir : "";
}

// The file's bytes, or "<none>" when it cannot be opened.
inline std::string ReadText(const std::string& path) {
  platform::Handle h = platform::OpenShared(path, platform::OpenMode::Read);
  if (h == platform::InvalidHandle) return "<none>";
  std::string out;
  char buf[4096];
  for (long long n; (n = platform::ReadHandle(h, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  platform::CloseFile(h);
  return out;
}

}  // namespace qv::test
