/*
 * Reads group rights from groups.xml and decides, for a requested directory, which disk directory
 * it maps to and what access the user has there and on its entries. ReadGroup copies one group
 * with its root directories and nested access rules. ApplyAccessRules maps the directory through
 * the root directories, refuses anything but a plain drive path and picks the deepest matching
 * rule. ResolveAccess adds the group lookup and a check that the directory exists, and EntryLevel
 * answers per file or subdirectory.
 */
#include "admin/Rights.h"

#include "admin/DataFiles.h"
#include "engine/Classes.h"
#include "platform/Files.h"

namespace qv {

bool AccessLevelFromText(const std::string& text, AccessLevel& level) {
  // On unknown text, level is left as it was and false is returned, so callers can keep a default.
  if (text == "hide") level = AccessLevel::Hide;
  else if (text == "show") level = AccessLevel::Show;
  else if (text == "read") level = AccessLevel::Read;
  else if (text == "write") level = AccessLevel::Write;
  else return false;
  return true;
}

// ---- reading groups.xml ------------------------------------------------------------

GroupRights ReadGroup(const XMLFile& doc, int i) {
  GroupRights g;
  g.Id = doc.GetValueAt("groups.group[].id", i);
  g.ProcessManager = doc.GetValueAt("groups.group[].processmanager", i);
  g.ServerManager = doc.GetValueAt("groups.group[].servermanager", i);
  // Values under group i are addressed with one index per "[]", outer first: {i, a, f} is file f
  // of rule a of group i.
  int roots = doc.CountAt("groups.group[].rootdirs.dir", i);
  for (int d = 0; d < roots; ++d)
    g.RootDirs.push_back({doc.GetValueIndexed("groups.group[].rootdirs.dir[].name", {i, d}),
                          doc.GetValueIndexed("groups.group[].rootdirs.dir[].path", {i, d})});
  int rules = doc.CountAt("groups.group[].access.dir", i);
  for (int a = 0; a < rules; ++a) {
    AccessRule rule{doc.GetValueIndexed("groups.group[].access.dir[].id", {i, a}),
                    doc.GetValueIndexed("groups.group[].access.dir[].allow", {i, a}),
                    {}};
    int files = doc.CountIndexed("groups.group[].access.dir[].file", {i, a});
    for (int f = 0; f < files; ++f)
      rule.Files.push_back({doc.GetValueIndexed("groups.group[].access.dir[].file[].id", {i, a, f}),
                            doc.GetValueIndexed("groups.group[].access.dir[].file[].allow", {i, a, f})});
    g.Access.push_back(std::move(rule));
  }
  return g;
}

std::vector<GroupRights> ReadGroups(const XMLFile& doc) {
  std::vector<GroupRights> groups;
  const int n = doc.Count("groups.group");
  for (int i = 0; i < n; ++i) groups.push_back(ReadGroup(doc, i));
  return groups;
}

bool FindGroup(const XMLFile& doc, const std::string& id, GroupRights& out) {
  int n = doc.Count("groups.group");
  for (int i = 0; i < n; ++i) {
    // When ids repeat, the first group with the id wins.
    if (doc.GetValueAt("groups.group[].id", i) != id) continue;
    out = ReadGroup(doc, i);
    return true;
  }
  return false;
}

bool ManagerAllowed(const XMLFile& userDoc, const XMLFile& groupsDoc, const std::string& manager) {
  std::string group = userDoc.GetValue("user.group");
  // Members of kAdminGroup pass for every manager. Otherwise the element named by manager must
  // read exactly "allow" in a group with the user's id.
  if (group == kAdminGroup) return true;
  int n = groupsDoc.Count("groups.group");
  for (int i = 0; i < n; ++i)
    if (groupsDoc.GetValueAt("groups.group[].id", i) == group &&
        groupsDoc.GetValueAt("groups.group[]." + manager, i) == "allow")
      return true;
  return false;
}

// ---- resolving a directory ------------------------------------------------------------

static bool BeginsWith(const std::string& text, const std::string& prefix) {
  // An empty text is never the beginning of another, and has none.
  return !text.empty() && !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

static bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The form in which directories are compared: the drive letter in upper case
// (the file services map either case to the same drive) and the closing "\".
static std::string DirKey(std::string dir) {
  if (dir.empty()) return dir;
  // Example: "c:\data" becomes "C:\data\".
  if (dir.size() >= 2 && dir[1] == ':') dir[0] = UpCase(dir[0]);
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

// "X:\" followed by components that each end with "\". Anything else (a
// relative path, "." or "..", an empty component, a "/" that this system
// would take as a separator, a control character) could reach a directory
// other than the one the rules were checked against.
static bool IsPlainDriveDir(const std::string& dir) {
  if (dir.size() < 3 || !IsDriveLetter(dir[0]) || dir[1] != ':' || dir[2] != '\\' || dir.back() != '\\')
    return false;
  size_t start = 3;
  while (start < dir.size()) {
    // dir ends with "\", so find always succeeds here and the last component ends at the closing
    // "\". "C:\a\..\" is refused at "..", and "C:\a\\b\" at its empty component.
    size_t end = dir.find('\\', start);
    std::string comp = dir.substr(start, end - start);
    if (comp.empty() || comp == "." || comp == "..") return false;
    for (unsigned char c : comp)
      if (c == '/' || c < 32 || c == 127) return false;
    start = end + 1;
  }
  return true;
}

static AccessLevel LevelOrHide(const std::string& text) {
  AccessLevel level = AccessLevel::Hide;
  AccessLevelFromText(text, level);
  return level;
}

DirectoryAccess ApplyAccessRules(const std::string& actDir, const std::string& userGroup,
                                 const GroupRights* group) {
  DirectoryAccess r;
  r.ActDir = actDir;
  if (userGroup == kAdminGroup) {
    r.PhysicalDir = actDir;
    group = nullptr;  // the administrator has no rules
  } else if (!group) {
    r.ErrorCode = msgAccountError;
    return r;
  } else if (group->RootDirs.empty()) {
    r.PhysicalDir = actDir;
  } else {
    r.RootDirMode = true;
    for (const auto& root : group->RootDirs) r.RootNames.push_back(root.Name);
    size_t sep = actDir.find('\\');
    const RootDir* found = nullptr;
    if (sep != std::string::npos) {
      std::string first = actDir.substr(0, sep);
      for (const auto& root : group->RootDirs)
        if (root.Name == first) {
          found = &root;
          break;
        }
    }
    if (found) {
      // Example: actDir "Docs\sub\" with root Docs at "d:\files" maps to "D:\files\sub\". A first
      // component that names no root clears both directories.
      r.PhysicalDir = (found->Path.empty() ? std::string() : DirKey(found->Path)) + actDir.substr(sep + 1);
    } else {
      r.ActDir.clear();
      r.PhysicalDir.clear();
    }
  }

  if (!r.PhysicalDir.empty()) {
    // Anything that is not a plain drive path is cleared, and an empty PhysicalDir skips the rule
    // checks below.
    if (IsPlainDriveDir(r.PhysicalDir)) r.PhysicalDir = DirKey(r.PhysicalDir);
    else r.PhysicalDir.clear();
  }
  if (!group || r.PhysicalDir.empty()) return r;

  const std::string& phys = r.PhysicalDir;
  std::string best;
  for (const auto& rule : group->Access) {
    std::string id = DirKey(rule.Id);
    bool covers = BeginsWith(phys, id);
    // Every covering id is a prefix of phys, so any two covering ids are prefixes of each other.
    // Replacing best only with an id that extends it keeps the deepest rule whatever the order,
    // and a later duplicate of the same id wins.
    if (covers && (best.empty() || BeginsWith(id, best))) {
      best = id;
      AccessLevelFromText(rule.Allow, r.DirLevel);
    }
    if (id == phys) {
      for (const auto& file : rule.Files) r.EntryLevels.emplace_back(file.Id, LevelOrHide(file.Allow));
    } else if (!covers && BeginsWith(id, phys) && rule.Allow == "hide") {
      std::string rest = id.substr(phys.size());
      rest.pop_back();  // the closing "\"
      if (rest.find('\\') == std::string::npos) r.EntryLevels.emplace_back(rest, AccessLevel::Hide);
    }
  }
  return r;
}

DirectoryAccess ResolveAccess(const std::string& actDir, const XMLFile& userDoc, const XMLFile& groupsDoc) {
  std::string userGroup = userDoc.GetValue("user.group");
  GroupRights group;
  bool found = userGroup != kAdminGroup && FindGroup(groupsDoc, userGroup, group);
  DirectoryAccess r = ApplyAccessRules(actDir, userGroup, found ? &group : nullptr);
  // A mapped directory that does not exist on disk is cleared as well.
  if (!r.PhysicalDir.empty() && !platform::DirectoryExists(r.PhysicalDir)) r.PhysicalDir.clear();
  return r;
}

AccessLevel EntryLevel(const DirectoryAccess& access, const std::string& name) {
  // The first entry with exactly this name wins; names without an entry take the directory's
  // level.
  for (const auto& pair : access.EntryLevels)
    if (pair.first == name) return pair.second;
  return access.DirLevel;
}

}  // namespace qv
