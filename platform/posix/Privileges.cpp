// POSIX processes carry no token privileges: there is nothing to enable.
#include "platform/Privileges.h"

namespace qv::platform {

bool AdjustPrivileges() { return true; }

}  // namespace qv::platform
