// The group manager, for the administrators group only: the groups of
// groups.xml with their two function rights, and the access page of one group
// with its root directories and its directory and file levels. Saving is
// deactivated in this edition: a submit shows msgDeactivated and groups.xml is only
// read. The page generates the form fields a saving edition would read.
#include <string>
#include <vector>

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "admin/PageFields.h"
#include "admin/Rights.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "xml/xmlTools.h"

namespace qv {

namespace {

constexpr int kTemplateRows = 2;
constexpr int kGroupCells = 6;
constexpr int kAccessCells = 5;

void AddGroupRows(TStringList& out, const std::vector<std::string>& row, const std::vector<GroupRights>& groups) {
  SetSelectItems({"allow|yes", "deny|no"});
  for (const GroupRights& group : groups) {
    // The id goes into cell 1 as well, where the template names the group's
    // access button after it (Id + ".access").
    const std::string id = HtmlText(group.Id);
    AddTableRow(out, row,
                {id, id, SelectHtml(group.ProcessManager, id + ".process"),
                 SelectHtml(group.ServerManager, id + ".server"), CheckBox(id + ".confirm"), CheckBox(id + ".delete")});
  }
  AddTableRow(
      out, row,
      {TextField(".groupname"), "", SelectHtml("", ".process"), SelectHtml("", ".server"), CheckBox(".confirm"), ""});
}

void AddAccessRows(TStringList& out, const std::vector<std::string>& row, const std::vector<GroupRights>& groups) {
  SetSelectItems({"write|Full access", "read|Read", "show|View", "hide|Hide"});
  const std::string access = HttpGetVariable("access", "");
  const GroupRights* group = nullptr;
  for (const GroupRights& g : groups) {
    if (ButtonPressed(g.Id + ".access") || access == g.Id) {
      group = &g;
      break;
    }
  }

  if (group) {
    std::vector<std::string> dirIdsLower, rootPathsLower;
    for (const AccessRule& rule : group->Access) dirIdsLower.push_back(LowerCase(rule.Id));

    // A root directory shows the level of the access rule written for its
    // path, whatever the letter case of either; without one it has full access.
    for (size_t d = 0; d < group->RootDirs.size(); ++d) {
      const RootDir& root = group->RootDirs[d];
      rootPathsLower.push_back(LowerCase(root.Path));
      std::string level = "write";
      for (size_t a = 0; a < group->Access.size(); ++a)
        if (dirIdsLower[a] == rootPathsLower.back()) level = group->Access[a].Allow;
      const std::string nr = std::to_string(d);
      AddTableRow(out, row,
                  {HtmlText(root.Name), HtmlText(root.Path), SelectHtml(level, nr + ".rootdir.access"),
                   CheckBox(nr + ".rootdir.confirm"), CheckBox(nr + ".rootdir.delete")});
    }

    for (size_t a = 0; a < group->Access.size(); ++a) {
      const AccessRule& rule = group->Access[a];
      bool isRoot = false;
      for (const auto& root : rootPathsLower) isRoot = isRoot || root == dirIdsLower[a];
      if (isRoot) continue;  // its level is shown in the root row
      const std::string na = std::to_string(a);
      AddTableRow(out, row,
                  {"", HtmlText(rule.Id), SelectHtml(rule.Allow, na + ".dir.access"), CheckBox(na + ".dir.confirm"),
                   CheckBox(na + ".dir.delete")});
      for (size_t f = 0; f < rule.Files.size(); ++f) {
        // The directory as written, then the entry: a directory written
        // without its closing "\" runs into the name.
        const std::string naf = na + "." + std::to_string(f);
        AddTableRow(out, row,
                    {"", HtmlText(rule.Id + rule.Files[f].Id), SelectHtml(rule.Files[f].Allow, naf + ".dir.access"),
                     CheckBox(naf + ".file.confirm"), CheckBox(naf + ".file.delete")});
      }
    }
  }

  AddTableRow(out, row,
              {TextField(".rootdir"), TextField(".dir"), SelectHtml("", ".dir.access"), CheckBox(".dir.confirm"), ""});
}

}  // namespace

void GroupManagerPage() {
  if (App.UserDoc->GetValue("user.group") != kAdminGroup) return RedirectToStart();

  const std::vector<GroupRights> groups = ReadGroups(App.Groups());

  // Which group the access page shows travels in the request: the field
  // "access" of the access page itself, or the access button of a group row.
  bool accessMode = false;
  App.GroupName.clear();
  const std::string access = HttpGetVariable("access", "");
  if (!access.empty()) {
    accessMode = true;
    App.GroupName = access;
  } else {
    for (const GroupRights& group : groups) {
      if (ButtonPressed(group.Id + ".access")) {
        accessMode = true;
        App.GroupName = group.Id;
      }
    }
  }

  TPagePieces pieces;
  LoadPageTemplate(accessMode ? kGroupAccessTemplate : kGroupManagerTemplate, kTemplateRows,
                   accessMode ? kAccessCells : kGroupCells, pieces);
  if (ButtonPressed("submit")) App.ErrorCode = msgDeactivated;

  const std::vector<std::string>& row = pieces.Cells[1];
  SendDataPage(pieces, [&](TStringList& out) {
    if (accessMode)
      AddAccessRows(out, row, groups);
    else
      AddGroupRows(out, row, groups);
  });
}

}  // namespace qv
