// File services. Callers speak Windows-form paths: "C:\a\b\" for a place on a
// drive and "qv_admin_light\shtml\x.shtml" relative to the working directory.
// NativePath turns them into the paths of this system; every function here
// takes the caller's form and converts it itself.
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// One mapped drive: its letter (upper case) and the directory it stands for.
struct DriveMapping {
  char letter;
  std::string root;  // absolute, without a trailing "/" (except "/" itself)
};

// The drive map from QV_ADMIN_DRIVES ("C=/;D=/srv/data"); unset or empty, C=/.
// Malformed items are skipped.
std::vector<DriveMapping> DriveMap();

// "C:\a\b" on C=/srv gives "/srv/a/b"; a drive that is not mapped gives "" (no
// such path). A path beginning with "/" is already native. Any other path is
// relative: its "\" become "/".
std::string NativePath(const std::string& path);

bool FileExists(const std::string& path);       // a file that is not a directory
bool DirectoryExists(const std::string& path);
// Creates one directory level; true when it exists afterwards.
bool CreateDir(const std::string& path);

// Deletes a file (not a directory); true when it existed and is gone. (Not
// named DeleteFile: the Windows headers define that name as a macro.)
bool RemoveFile(const std::string& path);

}  // namespace qv::platform
