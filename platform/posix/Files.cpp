// POSIX implementation of the file services.
#include "platform/Files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace qv::platform {

static char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::vector<DriveMapping> DriveMap() {
  std::string spec = GetEnvironment("QV_ADMIN_DRIVES");
  std::vector<DriveMapping> map;
  if (spec.empty()) spec = "C=/";
  size_t pos = 0;
  while (pos <= spec.size()) {
    size_t end = spec.find(';', pos);
    if (end == std::string::npos) end = spec.size();
    std::string item = spec.substr(pos, end - pos);
    pos = end + 1;
    if (item.size() < 3 || item[1] != '=' || item[2] != '/') continue;
    char letter = UpperLetter(item[0]);
    if (letter < 'A' || letter > 'Z') continue;
    std::string root = item.substr(2);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    bool dup = false;
    for (const auto& d : map) dup = dup || d.letter == letter;
    if (!dup) map.push_back({letter, root});
  }
  return map;
}

std::string NativePath(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    char letter = UpperLetter(path[0]);
    for (const auto& d : DriveMap()) {
      if (d.letter != letter) continue;
      std::string rest = path.substr(2);
      for (char& c : rest)
        if (c == '\\') c = '/';
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      if (d.root == "/") return "/" + rest;
      return rest.empty() ? d.root + "/" : d.root + "/" + rest;
    }
    return std::string();
  }
  if (!path.empty() && path[0] == '/') return path;
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool FileExists(const std::string& path) {
  std::string p = NativePath(path);
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  std::string p = NativePath(path);
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) {
  std::string p = NativePath(path);
  if (p.empty()) return false;
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  return errno == EEXIST && DirectoryExists(path);
}

bool RemoveFile(const std::string& path) {
  std::string p = NativePath(path);
  return !p.empty() && FileExists(path) && ::unlink(p.c_str()) == 0;
}

}  // namespace qv::platform
