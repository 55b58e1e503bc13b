// The file work of an installation: the tree and its copies, the access files
// that lock the data against web access, the administrator's password, and
// the directories the web server's account writes. Each operation stops at the
// first failure and says in one line which file, which operation, and the
// system's text for it; what was deployed before stays.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "installer/HttpdConf.h"

namespace qv::installer {

// `a` and `b` joined by the system's separator (no doubled separator); a "/" in
// `b` becomes that separator.
std::string JoinPath(const std::string& a, const std::string& b);

// The directories of the data tree under "qv_admin_light", in the order they
// are created; "sessions" starts empty.
extern const char* const kTreeDirectories[6];
// The ones whose files come from the package, in the order they are copied.
extern const char* const kCopiedDirectories[5];
// Beside the program: its log and the uploads' temporary files.
extern const char* const kProgramWorkDirectories[2];

// Called before each file is copied: how many are done, how many in all, and
// the target being written.
using DeployProgress = std::function<void(size_t done, size_t total, const std::string& target)>;

// Creates `target` with its parents and the tree below it, and copies the
// program and the plain files of the package's data directories (not those
// of deeper directories, nor hidden or special files) over whatever is there.
// Files the package does not hold (sessions, the log) stay.
bool DeployFiles(const std::string& package, const std::string& target, const DeployProgress& progress,
                 std::string& error);

// Writes the digest of `password` as conf.adminpassword into the deployed
// conf.xml, in one step.
bool SetAdminPassword(const std::string& target, const std::string& password, std::string& error);

// ---- access files ------------------------------------------------------------------

enum class AccessKind {
  ExecCgi,  // the installation directory: CGI allowed
  Lock,     // basic authentication against a user file that does not exist
  Open,     // below a locked directory, readable again
};
struct AccessFile {
  std::string dir;  // relative to the installation directory, "/"-separated; "" for itself
  AccessKind kind;
};
// Every access file of an installation, in the order they are written: the
// program's directory; the data tree itself and each data directory locked
// (its top holds conf.xml with the administrator's digest and groups.xml with
// the rights), styles and images open again for the pages; the log and the
// upload directory locked.
const std::vector<AccessFile>& AccessFiles();
Lines AccessFileLines(AccessKind kind);
// Writes them all under `target`, named `name`, lines ending with CR LF.
bool WriteAccessFiles(const std::string& target, const std::string& name, std::string& error);

// ---- the web server's account ---------------------------------------------------------

// The directories the program writes: sessions, its log and the uploads.
std::vector<std::string> WritableDirectories(const std::string& target);
// Gives them to `user` (creating any that is missing), closed to others.
bool HandOverWritableDirectories(const std::string& target, const std::string& user, std::string& error);

}  // namespace qv::installer
