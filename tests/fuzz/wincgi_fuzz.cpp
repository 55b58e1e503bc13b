// The Win-CGI profile reader on any text. External fields are answered by a
// reader that echoes its path (or fails for paths beginning with "x"), so
// that every branch of the section handling runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/CGIWEng.h"
#include "engine/HttpLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::TWinCGIProfile profile;
  auto reader = [](const std::string& path, long long count, std::string& value) {
    if (count < 0 || path.empty()) std::abort();  // the count is digits only, the path never empty
    if (path[0] == 'x') return false;
    value = path.substr(0, static_cast<size_t>(std::min<long long>(count, 64)));
    return true;
  };
  qv::ReadWinCGIProfile(text, profile, reader);
  // The body is made of "name=value&" items only; nothing longer than the
  // profile's lines can come from nowhere.
  if (profile.hasBody != !profile.body.empty()) std::abort();
  if (!profile.body.empty() && profile.body.back() != '&') std::abort();
  for (const std::string& item : profile.serverVariables->Items())
    if (item.find('\n') != std::string::npos) std::abort();
  return 0;
}
