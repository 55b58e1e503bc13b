/*
 * Builds the HTML of single form fields as strings, and fills and renders the one select component
 * held by Form1.
 */
#include "admin/PageFields.h"

#include "admin/Form.h"
#include "engine/HUtils.h"

namespace qv {

namespace {

std::string Input(const char* type, const std::string& name) {
  return std::string("<input type=\"") + type + "\" name=\"" + name + "\">";
}

}  // namespace

std::string CheckBox(const std::string& name) { return Input("checkbox", name); }
std::string TextField(const std::string& name) { return Input("text", name); }
std::string PasswordField(const std::string& name) { return Input("password", name); }

void SetSelectItems(const std::vector<std::string>& items) {
  // Both select functions work on the same Form1->groupSelect. Its items stay set between calls,
  // so SetSelectItems must run before the SelectHtml calls that should show them. Each SelectHtml
  // call replaces the previous selection and variable name.
  THttpSelect& select = *Form1->groupSelect;
  select.Items.Clear();
  for (const std::string& item : items) select.Items.Add(item);
}

std::string SelectHtml(const std::string& selection, const std::string& variableName) {
  THttpSelect& select = *Form1->groupSelect;
  select.Selection = selection;
  select.VariableName = variableName;
  return select.RenderToText();
}

}  // namespace qv
