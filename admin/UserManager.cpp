// The two account pages: the password change page, open to every account, and
// the user manager, for the administrators group only. Saving is deactivated
// in this edition: a submit shows msgDeactivated and no account file is written,
// deleted or even examined for a password.
#include <string>

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "admin/PageFields.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "platform/Files.h"
#include "xml/xmlTools.h"

namespace qv {

namespace {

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

// The confirmation box shares its cell with the password field, which the
// cell's label names; the box carries a name of its own for screen readers.
std::string PassConfirmBox(const std::string& name) {
  return "<input type=\"checkbox\" name=\"" + name + ".passconfirm\" aria-label=\"Confirm the new password\">";
}

}  // namespace

void PasswordChangePage() {
  TStringList lines;
  LoadTemplate(kPassChangeTemplate, lines);
  ApplyMenuRights(lines);
  if (ButtonPressed("submit")) App.ErrorCode = msgDeactivated;
  SendPageLines(lines);
}

void UserManagerPage() {
  if (App.UserDoc->GetValue("user.group") != kAdminGroup) return RedirectToStart();

  App.ActDir.clear();
  TPagePieces pieces;
  LoadPageTemplate(kUserManagerTemplate, kUserRows, kUserCells, pieces);
  if (ButtonPressed("submit")) App.ErrorCode = msgDeactivated;

  // "admin" comes first even when groups.xml holds a group of that name too:
  // the built-in group is always there to choose.
  std::vector<std::string> groupItems{kAdminGroup};
  const XMLFile& groups = App.Groups();
  const int groupCount = groups.Count("groups.group");
  for (int i = 0; i < groupCount; ++i) groupItems.push_back(SelectItemText(groups.GetValueAt("groups.group[].id", i)));
  SetSelectItems(groupItems);

  const std::vector<std::string>& row = pieces.Cells[1];
  SendDataPage(pieces, [&row](TStringList& out) {
    XMLFile account;
    platform::SearchRec rec;
    if (platform::FindFirst(kAccountFiles, platform::faArchive, rec)) {
      do {
        // The account's name is its file name without ".xml".
        const std::string userName = rec.Name.size() >= 4 ? rec.Name.substr(0, rec.Name.size() - 4) : std::string();
        account.Load(std::string(kUsersDir) + rec.Name);
        const std::string name = HtmlText(userName);
        AddTableRow(out, row,
                    {name, SelectHtml(SelectItemText(account.GetValue("user.group")), name + ".group"),
                     PasswordField(name + ".password") + PassConfirmBox(name), CheckBox(name + ".confirm"),
                     CheckBox(name + ".delete")});
      } while (platform::FindNext(rec));
      platform::FindClose(rec);
    }
    account.Close();

    AddTableRow(
        out, row,
        {TextField(".username"), SelectHtml("", ".group"), PasswordField(".password"), CheckBox(".confirm"), ""});
  });
}

}  // namespace qv
