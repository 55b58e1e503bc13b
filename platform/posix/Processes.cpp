// Process snapshots from /proc.
#include "platform/Processes.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/ReadWhole.h"

namespace qv::platform {

namespace {

struct Snapshot {
  std::vector<ProcessEntry32> entries;
  size_t next = 0;
};

// Open snapshots by handle. Handles count up from 1 and are never reused, so
// a closed or made-up handle is simply not found.
std::mutex gLock;
std::map<Handle, Snapshot> gSnapshots;
Handle gNextHandle = 1;

// The name of a process: the program file's base name when its link can be
// read, else comm (without its line break).
std::string ProcessName(const std::string& dir) {
  char target[PATH_MAX + 1];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, PATH_MAX);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!base.empty()) return base;
  }
  std::string comm = ReadWholeFile((dir + "/comm").c_str());
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

// Parent id and thread count from /proc/<pid>/stat. The name field in it may
// hold blanks and parentheses, so the fields are counted from its last ")".
void ReadStat(const std::string& dir, ProcessEntry32& e) {
  std::string stat = ReadWholeFile((dir + "/stat").c_str());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return;
  // After the name, fields separated by blanks: state (3), ppid (4), ...
  // num_threads (20).
  size_t pos = close + 1;
  for (int number = 3; number <= 20; ++number) {
    while (pos < stat.size() && std::isspace(static_cast<unsigned char>(stat[pos]))) ++pos;
    if (pos >= stat.size()) break;
    const size_t start = pos;
    while (pos < stat.size() && !std::isspace(static_cast<unsigned char>(stat[pos]))) ++pos;
    const std::string field = stat.substr(start, pos - start);
    if (number == 4) e.th32ParentProcessID = static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 10));
    if (number == 20) e.cntThreads = static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 10));
  }
}

bool IsProcessId(const char* name, unsigned long& id) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  id = std::strtoul(name, nullptr, 10);
  return id <= UINT32_MAX;
}

bool FillEntry(Handle snapshot, ProcessEntry32& entry, bool first) {
  if (entry.dwSize < kProcessEntry32Size) return false;
  std::lock_guard<std::mutex> hold(gLock);
  auto it = gSnapshots.find(snapshot);
  if (it == gSnapshots.end()) return false;
  Snapshot& s = it->second;
  if (first) s.next = 0;
  if (s.next >= s.entries.size()) return false;
  const uint32_t size = entry.dwSize;
  entry = s.entries[s.next++];
  entry.dwSize = size;
  return true;
}

}  // namespace

Handle CreateProcessSnapshot(uint32_t flags, uint32_t /*processId*/) {
  Snapshot s;
  if (flags & kSnapProcess) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return InvalidHandle;
    std::vector<unsigned long> ids;
    while (dirent* d = ::readdir(proc)) {
      unsigned long id;
      if (IsProcessId(d->d_name, id)) ids.push_back(id);
    }
    ::closedir(proc);
    std::sort(ids.begin(), ids.end());
    for (unsigned long id : ids) {
      const std::string dir = "/proc/" + std::to_string(id);
      // A process that ended since the directory was read has no entry.
      if (::access(dir.c_str(), F_OK) != 0) continue;
      ProcessEntry32 e;
      e.dwSize = kProcessEntry32Size;
      e.th32ProcessID = static_cast<uint32_t>(id);
      ReadStat(dir, e);
      std::string name = ProcessName(dir);
      if (name.size() >= kMaxProcessName) name.resize(kMaxProcessName - 1);
      std::memcpy(e.szExeFile, name.data(), name.size());
      e.szExeFile[name.size()] = '\0';
      s.entries.push_back(e);
    }
  }
  std::lock_guard<std::mutex> hold(gLock);
  Handle h = gNextHandle++;
  gSnapshots.emplace(h, std::move(s));
  return h;
}

bool FirstProcess(Handle snapshot, ProcessEntry32& entry) { return FillEntry(snapshot, entry, true); }

bool NextProcess(Handle snapshot, ProcessEntry32& entry) { return FillEntry(snapshot, entry, false); }

bool CloseSnapshot(Handle snapshot) {
  std::lock_guard<std::mutex> hold(gLock);
  return gSnapshots.erase(snapshot) == 1;
}

}  // namespace qv::platform
