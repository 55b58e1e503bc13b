// The local time's offset from UTC at a given moment, for the POSIX platform's
// conversions of file and clock times.
#pragma once

#include <cstdint>

namespace qv::platform {

// Local time minus UTC, in seconds, in force at `unixSeconds` (DST included),
// as localtime_r reports it under the current TZ setting.
long LocalOffsetSeconds(int64_t unixSeconds);

}  // namespace qv::platform
