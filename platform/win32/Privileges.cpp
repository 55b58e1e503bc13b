// Token privileges of the program's own process.
#include "platform/Privileges.h"

#include <windows.h>

#include <vector>

namespace qv::platform {

bool AdjustPrivileges() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  bool ok = false;
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed);
  if (needed >= sizeof(TOKEN_PRIVILEGES)) {
    std::vector<unsigned char> buffer(needed);
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    if (::GetTokenInformation(token, TokenPrivileges, privileges, needed, &needed)) {
      for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
        privileges->Privileges[i].Attributes |= SE_PRIVILEGE_ENABLED;
      // Success of the call alone does not mean every privilege was granted
      // (ERROR_NOT_ALL_ASSIGNED); the list holds only privileges the token
      // has, so that case does not arise from it.
      ok = ::AdjustTokenPrivileges(token, FALSE, privileges, 0, nullptr, nullptr) &&
           ::GetLastError() == ERROR_SUCCESS;
    }
  }
  ::CloseHandle(token);
  return ok;
}

}  // namespace qv::platform
