// Pages that this build does not carry yet answer with the login page, so that
// every menu entry leads somewhere. Each is replaced by its own unit.
#include "admin/Form.h"

namespace qv {

void PasswordChangePage() { Login(); }
void UserManagerPage() { Login(); }
void GroupManagerPage() { Login(); }

}  // namespace qv
