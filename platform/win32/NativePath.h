// The callers' paths as the system's calls take them. Internal to the
// platform layer: everything above it passes the callers' form and lets the
// file services convert it.
#pragma once

#include <string>

namespace qv::platform {

// A drive path is made whole (Portable.h) and keeps its form with "\" and an
// upper-case letter: "c:/a//b/../x" is "C:\a\x". Any other path keeps its
// components, its "/" turned into "\".
std::string NativePath(const std::string& path);

}  // namespace qv::platform
