// The two account pages: the password change page, open to every account, and
// the user manager, for the administrators group only. Saving is deactivated
// in this edition: a submit shows message 18 and no account file is written,
// deleted or even examined for a password.
#include <string>

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "platform/Files.h"
#include "xml/xmlTools.h"

namespace qv {

namespace {

constexpr const char* kPassChangeTemplate = "qv_admin_light\\shtml\\passchange.shtml";
constexpr const char* kUserManagerTemplate = "qv_admin_light\\shtml\\usermanager.shtml";
constexpr const char* kAccountPattern = "qv_admin_light\\users\\*.xml";
constexpr int kUserRows = 2;
constexpr int kUserCells = 5;

// A group name as an item of the group select: HTML text, and "|" written as
// a character reference too, because the select would take the text before a
// "|" as the value and the rest as the label.
std::string SelectItemText(const std::string& text) {
  std::string escaped = HtmlText(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '|')
      out += "&#124;";
    else
      out += c;
  }
  return out;
}

void AddLines(TStringList& out, const TStringList& lines) {
  for (int i = 0; i < lines.Count(); ++i) out.Add(lines[i]);
}

std::string CheckBox(const std::string& name) { return "<input type=\"checkbox\" name=\"" + name + "\">"; }

// The confirmation box shares its cell with the password field, which the
// cell's label names; the box carries a name of its own for screen readers.
std::string PassConfirmBox(const std::string& name) {
  return "<input type=\"checkbox\" name=\"" + name + ".passconfirm\" aria-label=\"Confirm the new password\">";
}

// The rendered group select: items as filled by the page, `selection` marked,
// named `variableName` (both already in their HTML form).
std::string GroupSelectHtml(const std::string& selection, const std::string& variableName) {
  THttpSelect& select = *Form1->groupSelect;
  select.Selection = selection;
  select.VariableName = variableName;
  return select.RenderToText();
}

}  // namespace

void PasswordChangePage() {
  TStringList lines;
  LoadTemplate(kPassChangeTemplate, lines);
  ApplyMenuRights(lines);
  if (ButtonPressed("submit")) App.ErrorCode = 18;
  SendPageLines(lines);
}

void UserManagerPage() {
  if (App.UserDoc->GetValue("user.group") != kAdminGroup) {
    GlobalEngine->Redirect("qv_admin_light.qvc", false);
    return;
  }

  App.ActDir.clear();
  TPagePieces pieces;
  LoadPageTemplate(kUserManagerTemplate, kUserRows, kUserCells, pieces);
  if (ButtonPressed("submit")) App.ErrorCode = 18;

  TStringList out;
  AddLines(out, pieces.Head);
  AddTableRow(out, pieces.Cells[0]);

  // "admin" comes first even when groups.xml holds a group of that name too:
  // the built-in group is always there to choose.
  THttpSelect& select = *Form1->groupSelect;
  select.Items.Clear();
  select.Items.Add(kAdminGroup);
  const XMLFile& groups = *App.GroupsDoc;
  const int groupCount = groups.Count("groups.group");
  for (int i = 0; i < groupCount; ++i) select.Items.Add(SelectItemText(groups.GetValueAt("groups.group[].id", i)));

  const std::vector<std::string>& row = pieces.Cells[1];
  XMLFile account;
  platform::SearchRec rec;
  if (platform::FindFirst(kAccountPattern, platform::faArchive, rec)) {
    do {
      // The account's name is its file name without ".xml".
      const std::string userName = rec.Name.size() >= 4 ? rec.Name.substr(0, rec.Name.size() - 4) : std::string();
      account.Load(std::string(kUsersDir) + rec.Name);
      const std::string name = HtmlText(userName);
      AddTableRow(out, row,
                  {name, GroupSelectHtml(SelectItemText(account.GetValue("user.group")), name + ".group"),
                   "<input type=\"password\" name=\"" + name + ".password\">" + PassConfirmBox(name),
                   CheckBox(name + ".confirm"), CheckBox(name + ".delete")});
    } while (platform::FindNext(rec));
    platform::FindClose(rec);
  }
  account.Close();

  AddTableRow(out, row,
              {"<input type=\"text\" name=\".username\">", GroupSelectHtml("", ".group"),
               "<input type=\"password\" name=\".password\">", CheckBox(".confirm"), ""});
  AddLines(out, pieces.Tail);
  SendPageLines(out);
}

}  // namespace qv
