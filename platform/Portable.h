// Rules that both halves of the platform layer follow in the same words:
// how a drive path is made whole, and how a local date-time splits into the
// whole seconds a system call takes and the milliseconds beside them. Private
// to platform/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace qv::platform::portable {

// "C:..." or "c:...": a path on a drive.
bool IsDrivePath(const std::string& path);

// The components of a drive path after its "X:", made whole as the system of
// the callers does it: "\" and "/" both separate, empty and "." components go,
// ".." goes back one component but never above the top of the drive. So no
// spelling of a path leaves its drive.
std::vector<std::string> DriveComponents(const std::string& path);

// True when the made-whole path names a directory: the top of the drive, or a
// path that ends with a separator.
bool NamesDirectory(const std::string& path, const std::vector<std::string>& components);

// A local date-time as POSIX seconds (the local offset of that moment undone)
// and the milliseconds after them, rounded, so that a time written and read
// back is the time given.
struct SplitTime {
  int64_t unixSeconds;
  int64_t milliseconds;
};
SplitTime SplitLocalTime(TDateTime localTime);

}  // namespace qv::platform::portable
