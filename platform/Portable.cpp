// What the two halves of the platform layer share: the clocks that the C++
// library gives alike on every system, and the rules of Portable.h.
#include "platform/Portable.h"

#include <chrono>

namespace qv::platform {

// Days from 1899-12-30 to 1970-01-01.
static constexpr double kUnixEpochDays = 25569.0;

TDateTime UtcNow() {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return kUnixEpochDays + static_cast<double>(ms) / 86400000.0;
}

int64_t UnixNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The steady clock: on Windows the performance counter, where the tick count
// would move in steps of 10 to 16 ms.
int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace portable {

bool IsDrivePath(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::vector<std::string> DriveComponents(const std::string& path) {
  std::vector<std::string> comps;
  size_t start = 2;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    std::string comp = path.substr(start, end - start);
    start = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(comp);
  }
  return comps;
}

bool NamesDirectory(const std::string& path, const std::vector<std::string>& components) {
  return components.empty() || path.back() == '\\' || path.back() == '/';
}

SplitTime SplitLocalTime(TDateTime localTime) {
  double seconds = localTime * 86400.0;
  double whole = seconds >= 0 ? static_cast<double>(static_cast<int64_t>(seconds))
                              : -static_cast<double>(static_cast<int64_t>(-seconds));
  if (whole > seconds) whole -= 1;
  int64_t ms = static_cast<int64_t>((seconds - whole) * 1000.0 + 0.5);
  if (ms >= 1000) {
    whole += 1;
    ms -= 1000;
  }
  return {ToUnixTime(whole / 86400.0), ms};
}

}  // namespace portable
}  // namespace qv::platform
