// Privileges of the program's own process.
#pragma once

namespace qv::platform {

// Enables every privilege the process token holds, the preparation a restart
// of the machine needs. On Windows: open the token of the current process for
// adjusting and querying, read its privilege list, set the enabled flag on
// each entry and hand the list back; every failure is silent. Systems without
// token privileges have nothing to enable and succeed at once.
// Returns false only when the adjustment was attempted and failed; callers
// report nothing either way.
bool AdjustPrivileges();

}  // namespace qv::platform
