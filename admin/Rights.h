// The access-rights model: what a group may see and do in which directory.
//
// A group in groups.xml may have root directories (its members then see only
// those, under the names the group gives them) and access rules: a level for a
// physical directory and everything below it, and levels for single entries of
// one directory. The account's group "admin" has every right.
//
// The rules are applied by pure functions on the group's values
// (ApplyAccessRules), so that callers and tests can give them any group; the
// functions that take the XML documents read the values and call them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "admin/Messages.h"
#include "xml/xmlTools.h"

namespace qv {

// Ordered: every check compares levels as numbers ("at least read").
enum class AccessLevel : int { Hide = 0, Show = 1, Read = 2, Write = 3 };

// "hide", "show", "read", "write" (exactly) give their level and true; any
// other text leaves `level` alone and gives false.
bool AccessLevelFromText(const std::string& text, AccessLevel& level);

// ---- a group's values, as groups.xml holds them -------------------------------

struct FileRule {
  std::string Id;     // access.dir[].file[].id: an entry name
  std::string Allow;  // access.dir[].file[].allow
};

struct AccessRule {
  std::string Id;     // access.dir[].id: a physical directory ending with "\"
  std::string Allow;  // access.dir[].allow
  std::vector<FileRule> Files;
};

struct RootDir {
  std::string Name;  // rootdirs.dir[].name: the first component of ActDir
  std::string Path;  // rootdirs.dir[].path: the physical directory, ending with "\"
};

struct GroupRights {
  std::string Id;
  std::string ProcessManager;  // "allow" or "deny"
  std::string ServerManager;
  std::vector<RootDir> RootDirs;
  std::vector<AccessRule> Access;
};

// Reads groups.group[index] of groupsDoc.
GroupRights ReadGroup(const XMLFile& groupsDoc, int index);
// Every group of groupsDoc, in file order.
std::vector<GroupRights> ReadGroups(const XMLFile& groupsDoc);
// The first group whose id equals `id` exactly; false when there is none.
bool FindGroup(const XMLFile& groupsDoc, const std::string& id, GroupRights& out);

// The process manager ("processmanager") or the server manager
// ("servermanager") right of the account in userDoc: true for the group
// "admin"; otherwise true when any group whose id equals the account's group
// has that element exactly "allow".
bool ManagerAllowed(const XMLFile& userDoc, const XMLFile& groupsDoc, const std::string& manager);

// ---- resolving a directory ------------------------------------------------------

struct DirectoryAccess {
  // The directory as the user sees it; emptied when it names no root of the
  // account's group.
  std::string ActDir;
  // The directory on disk, ending with "\"; empty when there is none.
  std::string PhysicalDir;
  bool RootDirMode = false;             // the group has root directories
  std::vector<std::string> RootNames;   // their names, in file order
  AccessLevel DirLevel = AccessLevel::Write;
  // Levels of single entries that differ from DirLevel; the first pair with
  // an entry's exact name decides (EntryLevel).
  std::vector<std::pair<std::string, AccessLevel>> EntryLevels;
  int ErrorCode = msgNone;  // msgAccountError when the account's group does not exist
};

// Resolves `actDir` for an account of group `userGroup`, given that group's
// values (`group` null when groups.xml has no such group). Pure: the file
// system is not consulted.
//  - "admin": PhysicalDir = ActDir, level write everywhere.
//  - no such group: ErrorCode msgAccountError, PhysicalDir empty.
//  - a group with root directories: the first component of ActDir (the text
//    before its first "\") names a root, and PhysicalDir is that root's path
//    followed by the rest of ActDir; no such root empties ActDir and PhysicalDir.
//  - otherwise PhysicalDir = ActDir.
// PhysicalDir must then be a directory of a drive in its plain form: a letter,
// ":\", and components each ending with "\"; a component that is empty, "." or
// "..", or that holds "/" or a control character, gives no directory. The
// drive letter counts in upper case, as drives are named without regard to
// case. The access rules then give the levels: the longest rule id with which
// PhysicalDir begins decides DirLevel (among equal ids the last); a rule for
// exactly PhysicalDir adds its file rules to EntryLevels (an unknown level text
// gives hide); a "hide" rule for a direct sub-directory adds (name, hide).
// Comparisons are exact and case-sensitive (the drive letter aside). A root
// path or rule id written without its closing "\" counts as if it had one, so
// that C:\data never stands for C:\data2\.
DirectoryAccess ApplyAccessRules(const std::string& actDir, const std::string& userGroup,
                                 const GroupRights* group);

// The whole resolution for the account in userDoc (its user.group) with the
// groups of groupsDoc: ApplyAccessRules, then PhysicalDir is emptied when it
// is not an existing directory.
DirectoryAccess ResolveAccess(const std::string& actDir, const XMLFile& userDoc, const XMLFile& groupsDoc);

// The level of one entry of the resolved directory: the first pair of
// EntryLevels with exactly this name, else DirLevel.
AccessLevel EntryLevel(const DirectoryAccess& access, const std::string& name);

}  // namespace qv
