// File services. Callers speak Windows-form paths: "C:\a\b\" for a place on a
// drive and "qv_admin_light\shtml\x.shtml" relative to the working directory.
// Every function here takes the caller's form and converts it itself; the
// conversion to this system's paths stays inside the platform layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace qv::platform {

// One mapped drive: its letter (upper case) and the directory it stands for.
struct DriveMapping {
  char letter;
  std::string root;  // absolute, without a trailing "/" (except "/" itself)
};

// The drive map from QV_ADMIN_DRIVES ("C=/;D=/srv/data"); unset or empty, C=/.
// Malformed items are skipped.
std::vector<DriveMapping> DriveMap();

// True for a path that does not depend on the working directory: a drive path
// (one that holds ":\"), a network path ("\\server\share") or a path of
// this system that begins with "/".
bool IsAbsolutePath(const std::string& path);

bool FileExists(const std::string& path);       // a file that is not a directory
// A file with bytes to read: not a directory, device, pipe or socket (a link
// counts as what it leads to).
bool PlainFileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates one directory level; true when it exists afterwards.
bool CreateDir(const std::string& path);

// Deletes a file (not a directory); true when it existed and is gone. A
// symbolic link is deleted itself, whatever it leads to, even nothing. (Not
// named DeleteFile: the Windows headers define that name as a macro.)
bool RemoveFile(const std::string& path);

// ---- attributes ------------------------------------------------------------

// The attribute bits of a directory entry, with the values the pages' rules
// are written against. Here: ReadOnly when the owner may not write, Hidden when
// the name begins with ".", SysFile for anything that is neither a regular
// file nor a directory (device, socket, FIFO, dangling link). VolumeID and
// Archive are never set.
constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faVolumeID = 0x08;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;
constexpr uint32_t faAnyFile = 0x3F;

// ---- find first / next -----------------------------------------------------

struct FindState;
struct FindStateDeleter {
  void operator()(FindState* state) const;
};

// One entry found, and the open search behind it (released by FindClose or
// when the record goes away).
struct SearchRec {
  std::string Name;   // the entry's name, no directory part
  uint32_t Attr = 0;  // fa* bits
  long long Size = 0; // bytes; 0 for directories
  // Last write time, local, rounded down to an even second (the precision of
  // a DOS date-time, which is what a search record carries).
  TDateTime Time = 0;
  std::unique_ptr<FindState, FindStateDeleter> State;
};

// Starts listing the directory of `pattern` ("C:\a\*.*"; the last component
// is the mask, "*.*" and "*" match every name, otherwise "*" and "?" are
// wildcards). Entries come in the order the file system gives them, except that
// "." and ".." come first, as directories, in every directory but a drive's
// top, as on a volume that lists them. An entry is reported unless it carries
// faHidden, faSysFile, faDirectory or faVolumeID while `attr` lacks that bit:
// a search for faDirectory still reports plain files, and hidden directories
// are reported only when faHidden is asked for too.
// Returns false (and releases the search) when nothing matches or the
// directory cannot be read.
bool FindFirst(const std::string& pattern, uint32_t attr, SearchRec& rec);
// The next entry; false at the end.
bool FindNext(SearchRec& rec);
void FindClose(SearchRec& rec);

// The search record of one path (name, attributes, size, time); false when it
// does not exist.
bool GetFileInfo(const std::string& path, SearchRec& rec);

// Exact last write time of a file or directory, local; false when it does not
// exist.
bool FileTime(const std::string& path, TDateTime& out);

// ---- drives ------------------------------------------------------------------

// Total size in bytes of the drive `letter` ('C'..'Z', either case), or -1 when
// the drive is not mapped or its directory cannot be examined.
long long DriveSize(char letter);

// ---- directories ---------------------------------------------------------------

// Removes an empty directory; false when it is not empty or cannot be removed.
// A symbolic link to a directory is removed itself, as a directory link is on
// Windows; what it leads to stays.
bool RemoveDir(const std::string& path);
// Makes `path` the process's current directory; false on failure.
bool SetCurrentDir(const std::string& path);
// The current directory as an absolute native path ("/srv/a"), "" on failure.
std::string CurrentDir();

// ---- files -------------------------------------------------------------------

// Moves or renames a file or directory. Like a move across volumes, it fails
// when the target exists; a file whose target lies on another file system is
// copied (contents, permissions, last write time) and the source deleted. A
// directory is moved only within one file system.
bool RenameFile(const std::string& from, const std::string& to);

enum class OpenMode { Read, Write, ReadWrite };
// Opens an existing file, letting other processes read and write it at the
// same time (there are no mandatory locks here, so this is a normal open).
// Returns InvalidHandle on failure. The handle works with ReadHandle,
// WriteHandle and HandleFileSize, and is released by CloseFile.
Handle OpenShared(const std::string& path, OpenMode mode);
void CloseFile(Handle h);
// Creates the file, or empties an existing one, for reading and writing.
Handle CreateFileHandle(const std::string& path);
// Opens the file for appending, creating it when missing.
Handle OpenAppend(const std::string& path);
// Moves the position to an absolute offset; returns it, or -1.
long long SeekHandle(Handle h, long long position);
// The current position, or -1.
long long TellHandle(Handle h);
// The system's text for the last failed call of this thread.
std::string LastErrorText();

// Replaces the content of the file at path in one step: data goes to a new
// temporary file in the same directory, is flushed to disk and renamed over
// path (an existing file keeps its permission bits). Readers and concurrent
// writers see the old file or a whole new one, never a torn one. On failure
// the file is unchanged, no temporary file is left, and error (when given)
// holds the system's message.
bool WriteFileAtomic(const std::string& path, const std::string& data, std::string* error = nullptr);

// ---- session files -------------------------------------------------------------

// Sets a file's last write time (local date-time, millisecond precision); the
// engine's session files keep their expiry time there. False on failure.
bool SetFileTime(const std::string& path, TDateTime localTime);
// Renames `from` over `to` in one step, replacing `to` when it exists (both in
// the same directory): readers see the old file or the new one, never a torn
// one. False on failure. (Not named ReplaceFile: the Windows headers define
// that name as a macro.)
bool RenameOver(const std::string& from, const std::string& to);

}  // namespace qv::platform
