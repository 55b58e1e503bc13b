// Any ActDir, for the administrator and for a group with root directories:
// the directory reached on disk stays inside its drive or its root, and the
// rules' results stay well-formed.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "admin/Rights.h"
#include "platform/posix/NativePath.h"

using namespace qv;

static const GroupRights& Group() {
  static GroupRights g = [] {
    GroupRights r;
    r.Id = "g";
    r.RootDirs = {{"D", "C:\\share\\"}, {"E", "C:\\other"}};
    r.Access = {{"C:\\share\\", "read", {{"x", "show"}}}, {"C:\\share\\s\\", "hide", {}}, {"C:\\", "show", {}}};
    return r;
  }();
  return g;
}

static bool Within(const std::string& native, const std::string& top) {
  if (native.compare(0, top.size(), top) != 0) return false;
  return native.find("/../") == std::string::npos && native.find("/./") == std::string::npos &&
         (native.size() < 3 || native.compare(native.size() - 3, 3, "/..") != 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (setenv("QV_ADMIN_DRIVES", "C=/srv/c;E=/srv/e", 1), true);
  (void)init;
  std::string actDir(reinterpret_cast<const char*>(data), size);

  // A drive path never maps outside its drive's directory.
  std::string native = platform::NativePath(actDir);
  if (actDir.size() >= 2 && actDir[1] == ':' && isalpha(static_cast<unsigned char>(actDir[0])) && !native.empty() &&
      !Within(native, "/srv/c/") && !Within(native, "/srv/e/"))
    abort();

  for (const char* group : {"admin", "g"}) {
    DirectoryAccess r = ApplyAccessRules(actDir, group, &Group());
    if (static_cast<int>(r.DirLevel) < 0 || static_cast<int>(r.DirLevel) > 3) abort();
    for (const auto& p : r.EntryLevels)
      if (p.first.find('\\') != std::string::npos) abort();
    if (r.PhysicalDir.empty()) continue;
    if (r.PhysicalDir.back() != '\\') abort();
    std::string phys = platform::NativePath(r.PhysicalDir);
    if (std::string(group) == "g") {
      // A member of a group with roots reaches nothing but its roots.
      if (!Within(phys, "/srv/c/share/") && !Within(phys, "/srv/c/other/")) abort();
    } else if (r.PhysicalDir[0] == 'C') {
      // The administrator's directory is the very path the rules saw.
      std::string expect = "/srv/c/";
      for (char c : r.PhysicalDir.substr(3)) expect += c == '\\' ? '/' : c;
      if (phys != expect) abort();
    }
  }
  return 0;
}
