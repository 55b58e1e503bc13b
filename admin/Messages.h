// The messages a page shows in its "%errorcode%" entry, by name. Each name
// keeps the number the message has always had, and App.ErrorCode stays a plain
// int, so code that still carries a number reads the same message.
#pragma once

#include <string>

namespace qv {

enum PageMessage : int {
  msgNone = 0,
  msgLoginFailed = 1,
  msgUploadFailed = 2,
  msgAccountError = 3,  // the account's group does not exist
  msgNoAccess = 4,
  msgAppNotFound = 5,
  msgProcessNotDeleted = 6,
  msgWrongPassword = 7,
  msgPasswordChars = 8,
  msgPasswordMismatch = 9,
  msgPasswordChanged = 10,
  msgUserExists = 11,
  msgUserNameChars = 12,
  msgGroupNameChars = 13,
  msgNameChars = 14,
  msgNotFound = 15,
  msgGroupExists = 16,
  msgNameExists = 17,
  msgDeactivated = 18,  // the function is off in this edition
  msgEnd                // one past the last message
};

// The text of a message number; "" for msgNone and for any number outside
// the table (negative ones included), so a stray code shows nothing.
std::string ErrorMessage(int code);

}  // namespace qv
