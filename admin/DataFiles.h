// The program's data files: where they live, the built-in administrator
// account, and the text form of a password digest.
//
// Every path here is relative to the working directory (the directory that
// holds the program) and in the Windows form the file services expect.
#pragma once

#include <string>

#include "xml/xmlTools.h"

namespace qv {

inline constexpr const char* kDataDir = "qv_admin_light\\";
inline constexpr const char* kConfFile = "qv_admin_light\\conf.xml";
inline constexpr const char* kGroupsFile = "qv_admin_light\\groups.xml";
inline constexpr const char* kUsersDir = "qv_admin_light\\users\\";
inline constexpr const char* kSessionsDir = "qv_admin_light\\sessions\\";
// Every account file: the user manager lists the accounts by these names.
inline constexpr const char* kAccountFiles = "qv_admin_light\\users\\*.xml";

// The page templates.
inline constexpr const char* kDisabledTemplate = "qv_admin_light\\shtml\\disabled.shtml";
inline constexpr const char* kLoginTemplate = "qv_admin_light\\shtml\\login.shtml";
inline constexpr const char* kFileManagerTemplate = "qv_admin_light\\shtml\\filemanager.shtml";
inline constexpr const char* kProcessManagerTemplate = "qv_admin_light\\shtml\\processmanager.shtml";
inline constexpr const char* kServerManagerTemplate = "qv_admin_light\\shtml\\servermanager.shtml";
inline constexpr const char* kServerConfirmTemplate = "qv_admin_light\\shtml\\servermanager_confirm.shtml";
inline constexpr const char* kShortcutTemplate = "qv_admin_light\\shtml\\shortcut.shtml";
inline constexpr const char* kPassChangeTemplate = "qv_admin_light\\shtml\\passchange.shtml";
inline constexpr const char* kUserManagerTemplate = "qv_admin_light\\shtml\\usermanager.shtml";
inline constexpr const char* kGroupManagerTemplate = "qv_admin_light\\shtml\\groupmanager.shtml";
inline constexpr const char* kGroupAccessTemplate = "qv_admin_light\\shtml\\groupmanager_access.shtml";

// The group that has every right; no group element carries this id.
inline constexpr const char* kAdminGroup = "admin";
// The built-in account's password when conf.xml names no digest.
inline constexpr const char* kDefaultAdminPassword = "quill";

// A user name that may name a file: no "\" or "/", no "..", no ":" and no
// control character (codes below 32 and 127). The empty name passes: it names
// ".xml", which is still inside its directory and simply does not exist.
bool IsSafeUserName(const std::string& user);

// "qv_admin_light\sessions\" + user + ".xml", or "" (no file at all) when the
// name is not safe: a name taken from a cookie must not lead out of the
// sessions directory.
std::string SessionFilePath(const std::string& user);
// "qv_admin_light\users\" + user + ".xml", or "" when the name is not safe.
std::string UserFilePath(const std::string& user);

// The stored form of a password: the MD5 digest of its bytes, read as four
// little-endian unsigned 32-bit words, each written in decimal without leading
// zeros, joined by "-". "abc" gives "2555380112-2958021180-2101319382-1920983336".
std::string PasswordDigest(const std::string& password);

// Compares two digest texts in time that does not depend on where they differ,
// so a failed login tells nothing about how close a guess came. (Texts of
// different lengths are unequal; the time then depends only on the lengths.)
bool DigestsEqual(const std::string& a, const std::string& b);

// The administrator's digest: conf.adminpassword of conf.xml, or the digest of
// the default password when that is absent or empty.
std::string AdminPasswordDigest(const XMLFile& confDoc);

// Makes userDoc a new document holding the built-in administrator account, in
// this order: user.password (AdminPasswordDigest), user.group "admin", and one
// shortcut, user.shortcuts.cut.name "Windows Temp-dir" with
// user.shortcuts.cut.command "changedir:C:\windows\temp\".
void BuildAdminAccount(XMLFile& userDoc, const XMLFile& confDoc);

}  // namespace qv
