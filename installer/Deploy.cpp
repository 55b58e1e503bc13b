/*
 * Builds an installation on disk. DeployFiles creates the target, the data tree and the program's
 * work directories, collects every copy as a source/target pair, then copies them in order while
 * reporting progress. SetAdminPassword rewrites the adminpassword element of the deployed
 * conf.xml, and WriteAccessFiles writes one access file for each entry of AccessFiles.
 * HandOverWritableDirectories gives sessions, log and Temp to the web server's account. Every
 * failure goes through Say, which fills the caller's error with "what: why" and returns false, so
 * each operation stops at its first failure.
 */
#include "installer/Deploy.h"

#include "admin/Md5.h"
#include "installer/Texts.h"
#include "platform/Files.h"
#include "platform/Setup.h"

namespace qv::installer {

// "sessions" is created but is absent from kCopiedDirectories, so nothing is copied into it and a
// reinstallation keeps the sessions already there.
const char* const kTreeDirectories[6] = {"bin", "css", "images", "sessions", "shtml", "users"};
const char* const kCopiedDirectories[5] = {"bin", "css", "images", "shtml", "users"};
// These sit beside the program, not in the data tree; DeployFiles creates them and
// WritableDirectories hands them over.
const char* const kProgramWorkDirectories[2] = {"log", "Temp"};

namespace {

constexpr const char* kDataDir = "qv_admin_light";
constexpr const char* kProgram = "qv_admin_light.qvc";
constexpr const char* kConfFile = "conf.xml";
// The locked directories authenticate against this file, which must never
// exist: a path below a device cannot.
constexpr const char* kNoUserFile = "/dev/null/nofile";
constexpr unsigned kWritableMode = 0700;

// Always returns false, so a caller can write `return Say(...)`.
bool Say(std::string& error, const std::string& what, const std::string& why) {
  error = what + ": " + why;
  return false;
}

// The plain files of one package directory: no directories, hidden or
// special files, nothing from deeper down.
std::vector<std::string> PlainFilesOf(const std::string& dir) {
  std::vector<std::string> names;
  platform::SearchRec rec;
  if (platform::FindFirst(JoinPath(dir, "*.*"), 0, rec)) {
    do {
      // Entries carrying the directory, hidden or system attribute are skipped; only the remaining
      // names are collected.
      if ((rec.Attr & (platform::faDirectory | platform::faHidden | platform::faSysFile)) == 0)
        names.push_back(rec.Name);
    } while (platform::FindNext(rec));
    // Reached only when FindFirst found something, which is the only case where a search was
    // opened.
    platform::FindClose(rec);
  }
  return names;
}

bool MakeDir(const std::string& path, std::string& error) {
  // A directory that already exists counts as success, so deploying over an earlier installation
  // goes on.
  if (platform::DirectoryExists(path) || platform::CreateDir(path)) return true;
  return Say(error, "cannot create the directory " + path, platform::LastErrorText());
}

}  // namespace

// Example with '\' as separator: ("C:\q\", "installer/license.txt") gives
// "C:\q\installer\license.txt", because `a` already ends with the separator. Only the end of `a`
// is checked, not the start of `b`.
std::string JoinPath(const std::string& a, const std::string& b) {
  const char sep = platform::DirSeparator();
  // The package's own relative paths ("installer/license.txt") are written
  // with "/"; the result is shown to the user in this system's form.
  std::string rest = b;
  if (sep != '/')
    for (char& c : rest)
      if (c == '/') c = sep;
  // With an empty `a` the converted `b` is returned as it stands, still relative.
  if (a.empty()) return rest;
  if (rest.empty()) return a;
  return a.back() == sep ? a + rest : a + sep + rest;
}

bool DeployFiles(const std::string& package, const std::string& target, const DeployProgress& progress,
                 std::string& error) {
  std::string why;
  // CreateDirectories makes the parents too; the MakeDir calls below create one level each, and
  // their parents exist by this point.
  if (!platform::CreateDirectories(target, &why)) return Say(error, "cannot create the directory " + target, why);
  const std::string data = JoinPath(target, kDataDir);
  if (!MakeDir(data, error)) return false;
  for (const char* sub : kTreeDirectories)
    if (!MakeDir(JoinPath(data, sub), error)) return false;
  for (const char* sub : kProgramWorkDirectories)
    if (!MakeDir(JoinPath(target, sub), error)) return false;

  // The whole list is built before copying so that the total passed to progress is known from the
  // first call.
  std::vector<std::pair<std::string, std::string>> copies;
  copies.emplace_back(JoinPath(package, kProgram), JoinPath(target, kProgram));
  const std::string source = JoinPath(package, kDataDir);
  for (const auto& name : PlainFilesOf(source)) copies.emplace_back(JoinPath(source, name), JoinPath(data, name));
  for (const char* sub : kCopiedDirectories)
    for (const auto& name : PlainFilesOf(JoinPath(source, sub)))
      copies.emplace_back(JoinPath(JoinPath(source, sub), name), JoinPath(JoinPath(data, sub), name));

  // With three copies, progress receives (0,3,t0), (1,3,t1) and (2,3,t2) before each copy, then
  // (3,3,"") once all are done. Files copied before a failure stay.
  for (size_t i = 0; i < copies.size(); ++i) {
    if (progress) progress(i, copies.size(), copies[i].second);
    if (!platform::CopyFileKeepMode(copies[i].first, copies[i].second, &why))
      return Say(error, "cannot copy " + copies[i].first + " to " + copies[i].second, why);
  }
  if (progress) progress(copies.size(), copies.size(), std::string());
  return true;
}

bool SetAdminPassword(const std::string& target, const std::string& password, std::string& error) {
  const std::string conf = JoinPath(JoinPath(target, kDataDir), kConfFile);
  std::string xml, why;
  if (!platform::ReadWholeFile(conf, xml, &why)) return Say(error, "cannot read " + conf, why);
  const std::string digest = Md5WordsText(password);
  const std::string open = "<adminpassword>", close = "</adminpassword>";
  size_t b = xml.find(open);
  // The closing tag is searched only from the opening tag onward, so a closing tag that comes
  // earlier is ignored.
  size_t e = b == std::string::npos ? b : xml.find(close, b);
  if (b != std::string::npos && e != std::string::npos) {
    // Replaces only the text between the tags: for "<adminpassword>old</adminpassword>" at b=0, e
    // is 18, so the 3 characters from position 15 become the digest.
    xml.replace(b + open.size(), e - b - open.size(), digest);
  } else {
    size_t end = xml.rfind("</conf>");
    if (end == std::string::npos) return Say(error, "cannot set the password in " + conf, "no <conf> element");
    // The new element takes the file's own line ending: CR LF if any CR LF appears anywhere in it,
    // else LF.
    const std::string eol = xml.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    xml.insert(end, "  " + open + digest + close + eol);
  }
  if (!platform::WriteFileAtomic(conf, xml, &why)) return Say(error, "cannot write " + conf, why);
  return true;
}

// ---- access files -------------------------------------------------------------------

const std::vector<AccessFile>& AccessFiles() {
  // Paths are relative to the installation directory; "" is that directory itself. css and images
  // come after the locked qv_admin_light, each with its own Open file.
  static const std::vector<AccessFile> files = {
      {"", AccessKind::ExecCgi},
      {"qv_admin_light/bin", AccessKind::Lock},
      {"qv_admin_light/sessions", AccessKind::Lock},
      {"qv_admin_light/shtml", AccessKind::Lock},
      {"qv_admin_light/users", AccessKind::Lock},
      {"qv_admin_light", AccessKind::Lock},
      {"qv_admin_light/css", AccessKind::Open},
      {"qv_admin_light/images", AccessKind::Open},
      {"log", AccessKind::Lock},
      {"Temp", AccessKind::Lock},
  };
  return files;
}

Lines AccessFileLines(AccessKind kind) {
  switch (kind) {
    case AccessKind::ExecCgi:
      return {text::kAccessExecCgi};
    case AccessKind::Lock:
      // Authentication is checked against kNoUserFile, which cannot exist.
      return {"AuthType Basic", "AuthName \"No access\"", std::string("AuthUserFile \"") + kNoUserFile + "\"",
              "Require user"};
    case AccessKind::Open:
      // Servers of either authorisation scheme: 2.4 replaces the parent's
      // rule by its own, older ones let any client through.
      return {"<IfModule mod_authz_core.c>", "    Require all granted", "</IfModule>",
              "<IfModule !mod_authz_core.c>", "    Satisfy Any", "    Allow from all", "</IfModule>"};
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

bool WriteAccessFiles(const std::string& target, const std::string& name, std::string& error) {
  for (const auto& file : AccessFiles()) {
    std::string dir = target;
    size_t pos = 0;
    // Splits the "/"-separated dir and joins one part at a time; for "" the loop does not run and
    // dir stays `target`. Example: "qv_admin_light/css" gives target, then target/qv_admin_light,
    // then target/qv_admin_light/css.
    while (pos < file.dir.size()) {
      size_t end = file.dir.find('/', pos);
      if (end == std::string::npos) end = file.dir.size();
      dir = JoinPath(dir, file.dir.substr(pos, end - pos));
      pos = end + 1;
    }
    if (!MakeDir(dir, error)) return false;
    const std::string path = JoinPath(dir, name);
    std::string why;
    // Every line, the last included, ends with CR LF.
    if (!platform::WriteFileAtomic(path, JoinLines(AccessFileLines(file.kind), "\r\n"), &why))
      return Say(error, "cannot write " + path, why);
  }
  return true;
}

// ---- the web server's account ----------------------------------------------------------

std::vector<std::string> WritableDirectories(const std::string& target) {
  std::vector<std::string> dirs = {JoinPath(JoinPath(target, kDataDir), "sessions")};
  for (const char* sub : kProgramWorkDirectories) dirs.push_back(JoinPath(target, sub));
  return dirs;
}

bool HandOverWritableDirectories(const std::string& target, const std::string& user, std::string& error) {
  platform::Account account;
  // The account is looked up first, so an unknown user fails before any directory is touched.
  if (!platform::LookupAccount(user, account))
    return Say(error, "cannot give the writable directories to " + user, "no such user");
  for (const auto& dir : WritableDirectories(target)) {
    if (!MakeDir(dir, error)) return false;
    std::string why;
    // Mode 0700 leaves the directory to its owner alone.
    if (!platform::SetOwnerAndMode(dir, account, kWritableMode, &why))
      return Say(error, "cannot give " + dir + " to " + user, why);
    // What is already inside (a reinstallation's sessions, a log written by
    // another account) goes with it, one level: these directories are flat,
    // and links are given themselves, so nothing outside is reached.
    platform::SearchRec rec;
    if (platform::FindFirst(JoinPath(dir, "*"), platform::faAnyFile, rec)) {
      do {
        // The "*" search with faAnyFile also returns these two entries; giving them away would
        // reach the directory itself and its parent.
        if (rec.Name == "." || rec.Name == "..") continue;
        const std::string entry = JoinPath(dir, rec.Name);
        if (!platform::SetOwner(entry, account, &why)) return Say(error, "cannot give " + entry + " to " + user, why);
      } while (platform::FindNext(rec));
      platform::FindClose(rec);
    }
  }
  return true;
}

}  // namespace qv::installer
