// The services that installing the tool needs beyond the file services of
// Files.h: whole-file reads and copies that keep permissions, the accounts a
// web server runs as, ownership, links, and handing the process over to
// another program. Paths are this system's own ("/srv/www/tool" here); every
// function that can fail returns false and, when `error` is given, the
// system's text for the failure.
//
// On Windows (platform/win32/Setup.cpp): permission bits are the read-only
// attribute for copies, and a protected access list for SetOwnerAndMode (the
// owner's bits to the account, the others' to Everyone, SYSTEM and the
// Administrators keeping full control); the super-user is an elevated
// token; an account has a uid (its SID's last part) but no group (gid -1,
// group ""): Windows has no primary group that files take; links need the
// system's permission to make them and fail where it makes none;
// ReplaceProcess cannot keep the process, so it runs the program with the
// same standard handles and ends this process with the program's exit code.
#pragma once

#include <string>
#include <vector>

// The Windows headers name the system's call by a macro of the same name as
// ours; a unit that includes them first still reaches this one.
#ifdef CreateSymbolicLink
#undef CreateSymbolicLink
#endif

namespace qv::platform {

// The character that separates directories in this system's paths.
char DirSeparator();

// The absolute form of `path` with links resolved, or "" when it does not
// exist.
std::string CanonicalPath(const std::string& path);

// Reads a whole file.
bool ReadWholeFile(const std::string& path, std::string& data, std::string* error = nullptr);

// Copies a file's bytes and permission bits over `to`. The bytes go to a new
// file beside `to` that is renamed over it when complete, so a failed copy
// leaves an existing target as it was, and a program that is running from
// the target keeps its old file.
bool CopyFileKeepMode(const std::string& from, const std::string& to, std::string* error = nullptr);

// Creates `path` with every missing parent. False when a part cannot be made
// or exists as something other than a directory.
bool CreateDirectories(const std::string& path, std::string* error = nullptr);

// ---- accounts and ownership -------------------------------------------------

// True when the process may change the owner of files (the super-user).
bool IsSuperUser();

struct Account {
  std::string name;
  std::string group;  // the name of the account's primary group
  long long uid = -1;
  long long gid = -1;
};
// Looks an account up by name; false when the system has none of that name.
bool LookupAccount(const std::string& name, Account& account);

// Gives `path` to the account and sets its permission bits (e.g. 0700).
bool SetOwnerAndMode(const std::string& path, const Account& account, unsigned mode, std::string* error = nullptr);
// Gives `path` to the account, its permissions unchanged; a symbolic link is
// given itself, never what it leads to.
bool SetOwner(const std::string& path, const Account& account, std::string* error = nullptr);

// ---- links --------------------------------------------------------------------

// True when `path` is a symbolic link (whatever it leads to).
bool IsSymbolicLink(const std::string& path);
// Creates the link `link` whose content is `target` (kept as given, so a
// relative target stays relative to the link's directory).
bool CreateSymbolicLink(const std::string& target, const std::string& link, std::string* error = nullptr);

// ---- programs -----------------------------------------------------------------

// Replaces the running process by `program` with `args` (argv[1..]); the
// process keeps its id, working directory and environment. Returns only on
// failure.
bool ReplaceProcess(const std::string& program, const std::vector<std::string>& args, std::string* error = nullptr);

}  // namespace qv::platform
