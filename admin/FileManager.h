// The file manager: one directory of the server's drives as a table, with
// links to move through directories and to download files, and the actions of
// its form (download, new directory, delete, upload; copy and move are
// deactivated in this edition).
//
// The page itself is FileManagerPage (Form.h). The pieces below carry no
// request state, so that the rows of any account and any directory can be
// built and checked without a request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/DataPage.h"
#include "admin/Rights.h"
#include "engine/Classes.h"

namespace qv {

// True when name can stand for one entry of a directory: not empty, not "."
// or "..", and without "\", "/" or a control character. Any other name taken
// from a request could reach past the directory whose rights were checked.
bool IsEntryName(const std::string& name);

// 1234567 -> "1.234.567"; 123 -> "123".
std::string GroupedSize(long long size);

// The date and time cell: short date, four non-breaking spaces, long time.
std::string ListingDateTime(TDateTime time);

// The attribute letters of an entry, in the order R H S V A.
std::string AttributeLetters(uint32_t attr);

// The directory above actDir ("C:\a\b\" -> "C:\a\"), "" above a drive or root.
std::string ParentDir(const std::string& actDir);

// The file name a browser sent with an uploaded file, as it was on the
// client: browsers write '"', CR and LF in it as "%22", "%0D" and "%0A" and
// leave every other byte as it is, so only those three are decoded.
std::string FormDataFileName(const std::string& sent);

// The file-name part of a client's file name: the text after its last "\" or
// ":" ("C:\Users\me\a.txt" -> "a.txt").
std::string ClientFileName(const std::string& clientName);

// Appends the data rows of a listing to out, each as "<tr>", one line per cell
// of rowCells (the template's row cells, each with "%data%"), "</tr>":
//  - a resolved directory (PhysicalDir set) whose level is not hide: the
//    parent row, the sub-directories, then the files;
//  - otherwise the top level: the group's roots, or the drives C: to T:.
// access.ActDir is the directory as the user sees it.
void AddListingRows(const DirectoryAccess& access, const std::vector<std::string>& rowCells, TStringList& out);
void AddListingRows(const DirectoryAccess& access, const std::vector<std::string>& rowCells, TPageText& out);

// True when the listing of access shows the directory itself, false when it
// shows the top level instead.
bool ListsDirectory(const DirectoryAccess& access);

}  // namespace qv
