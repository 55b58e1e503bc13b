// The conversion of the callers' Windows-form paths into this system's paths.
// Internal to the platform layer: everything above it passes the callers' form
// and lets the file services convert it.
#pragma once

#include <string>

namespace qv::platform {

// "C:\a\b" on C=/srv gives "/srv/a/b"; a drive that is not mapped gives "" (no
// such path). A drive path is made whole first, as the system of the callers
// does: "/" separates like "\", "." and empty components drop out, and ".."
// never climbs above the top of the drive ("C:\..\x" is "C:\x"). A path
// beginning with "/" is already native. Any other path is relative: its "\"
// become "/".
std::string NativePath(const std::string& path);

}  // namespace qv::platform
