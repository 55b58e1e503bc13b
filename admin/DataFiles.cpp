/*
 * Turns user names into paths under the sessions and users directories, refusing any name that
 * could lead out of them, and handles password digests. PasswordDigest makes the stored text,
 * DigestsEqual compares two such texts, and AdminPasswordDigest feeds BuildAdminAccount from
 * conf.xml.
 */
#include "admin/DataFiles.h"

#include "admin/Md5.h"

namespace qv {

bool IsSafeUserName(const std::string& user) {
  for (unsigned char c : user)
    if (c < 32 || c == 127 || c == '\\' || c == '/' || c == ':') return false;
  // Any ".." anywhere fails, so "a..b" is refused too, not only a leading parent step.
  return user.find("..") == std::string::npos;
}

std::string SessionFilePath(const std::string& user) {
  // An unsafe name gives "", which names no file, so callers must treat an empty path as a
  // refusal.
  return IsSafeUserName(user) ? std::string(kSessionsDir) + user + ".xml" : std::string();
}

std::string SessionLockPath(const std::string& user) {
  return IsSafeUserName(user) ? std::string(kSessionsDir) + user + ".lock" : std::string();
}

std::string UserFilePath(const std::string& user) {
  return IsSafeUserName(user) ? std::string(kUsersDir) + user + ".xml" : std::string();
}

std::string PasswordDigest(const std::string& password) { return Md5WordsText(password); }

bool DigestsEqual(const std::string& a, const std::string& b) {
  // Every byte of the longer text is visited whatever the contents are.
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // A length mismatch starts diff at 1, so "12" and "12\0" stay unequal even though the zero
  // padding matches the extra NUL byte.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string AdminPasswordDigest(const XMLFile& confDoc) {
  std::string stored = confDoc.GetValue("conf.adminpassword");
  return stored.empty() ? PasswordDigest(kDefaultAdminPassword) : stored;
}

void BuildAdminAccount(XMLFile& userDoc, const XMLFile& confDoc) {
  userDoc.New();
  userDoc.AddValue("user.password", AdminPasswordDigest(confDoc));
  userDoc.AddValue("user.group", kAdminGroup);
  userDoc.AddValue("user.shortcuts.cut.name", "Windows Temp-dir");
  userDoc.AddValue("user.shortcuts.cut.command", "changedir:C:\\windows\\temp\\");
}

}  // namespace qv
