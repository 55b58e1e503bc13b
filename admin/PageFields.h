// The form fields that the account pages (users, groups) write into their
// table cells. Names are given in their HTML form already: the pages build
// them from escaped ids.
#pragma once

#include <string>
#include <vector>

namespace qv {

// <input type="checkbox" name="NAME">
std::string CheckBox(const std::string& name);
// <input type="text" name="NAME">
std::string TextField(const std::string& name);
// <input type="password" name="NAME">
std::string PasswordField(const std::string& name);

// Makes items the options of the form's select component, in this order
// (each "value|label", or one text for both).
void SetSelectItems(const std::vector<std::string>& items);
// The select component rendered with its current items, `selection` marked
// and the variable name `variableName`.
std::string SelectHtml(const std::string& selection, const std::string& variableName);

}  // namespace qv
