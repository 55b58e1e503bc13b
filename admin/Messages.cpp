/*
 * Maps PageMessage numbers to the texts pages show, through one array indexed by the number.
 */
#include "admin/Messages.h"

#include <iterator>

namespace qv {

namespace {

// Indexed by PageMessage. msgDeactivated names where the full version can be
// had; this edition names no address.
constexpr const char* kMessageTexts[] = {
    "",
    "Wrong username or password",
    "Error uploading file",
    "User account error, please contact system administrator",
    "No access to the selected command",
    "Application not found",
    "Process could not be deleted",
    "Wrong password",
    "Password must only contain letters, digits and - _ .",
    "Password and password confirmation dont match",
    "Password changed",
    "Username already exists",
    "Username / Password must only contain letters, digits and - _ .",
    "Grou pname must only contain letters, digits and - _ .",
    "Name must only contain letters, digits and - _ .",
    "File / Directory does not exist",
    "Group name already exists",
    "Name already exists",
    "This function is deactivated in the light version. Download the full version at ",
};
// Adding a message to the enum without a text here, or a text without a name, stops the build
// instead of shifting every later message.
static_assert(std::size(kMessageTexts) == msgEnd, "one text per message");

}  // namespace

std::string ErrorMessage(int code) {
  // Code 0 and any number out of range return "" before the array is indexed.
  if (code <= msgNone || code >= msgEnd) return "";
  return kMessageTexts[code];
}

}  // namespace qv
