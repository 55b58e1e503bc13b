// The group manager, for the administrators group only: the groups of
// groups.xml with their two function rights, and the access page of one group
// with its root directories and its directory and file levels. Saving is
// deactivated in this edition: a submit shows message 18 and groups.xml is only
// read. The page generates the form fields a saving edition would read.
#include <string>
#include <vector>

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "engine/HUtils.h"
#include "engine/HttpEng.h"
#include "xml/xmlTools.h"

namespace qv {

namespace {

constexpr const char* kGroupTemplate = "qv_admin_light\\shtml\\groupmanager.shtml";
constexpr const char* kAccessTemplate = "qv_admin_light\\shtml\\groupmanager_access.shtml";
constexpr int kTemplateRows = 2;
constexpr int kGroupCells = 6;
constexpr int kAccessCells = 5;

void AddLines(TStringList& out, const TStringList& lines) {
  for (int i = 0; i < lines.Count(); ++i) out.Add(lines[i]);
}

std::string CheckBox(const std::string& name) { return "<input type=\"checkbox\" name=\"" + name + "\">"; }
std::string TextField(const std::string& name) { return "<input type=\"text\" name=\"" + name + "\">"; }

// The rendered select with the items the page set; `variableName` is already
// in its HTML form.
std::string Select(const std::string& selection, const std::string& variableName) {
  THttpSelect& select = *Form1->groupSelect;
  select.Selection = selection;
  select.VariableName = variableName;
  return select.RenderToText();
}

void SetItems(std::initializer_list<const char*> items) {
  THttpSelect& select = *Form1->groupSelect;
  select.Items.Clear();
  for (const char* item : items) select.Items.Add(item);
}

std::string GroupId(const XMLFile& groups, int i) { return groups.GetValueAt("groups.group[].id", i); }

void AddGroupRows(TStringList& out, const std::vector<std::string>& row) {
  SetItems({"allow|yes", "deny|no"});
  const XMLFile& groups = *App.GroupsDoc;
  const int n = groups.Count("groups.group");
  for (int i = 0; i < n; ++i) {
    // The id goes into cell 1 as well, where the template names the group's
    // access button after it (Id + ".access").
    const std::string id = HtmlText(GroupId(groups, i));
    AddTableRow(out, row,
                {id, id, Select(groups.GetValueAt("groups.group[].processmanager", i), id + ".process"),
                 Select(groups.GetValueAt("groups.group[].servermanager", i), id + ".server"),
                 CheckBox(id + ".confirm"), CheckBox(id + ".delete")});
  }
  AddTableRow(out, row,
              {TextField(".groupname"), "", Select("", ".process"), Select("", ".server"), CheckBox(".confirm"), ""});
}

void AddAccessRows(TStringList& out, const std::vector<std::string>& row) {
  SetItems({"write|Full access", "read|Read", "show|View", "hide|Hide"});
  const XMLFile& groups = *App.GroupsDoc;
  const std::string access = HttpGetVariable("access", "");
  const int n = groups.Count("groups.group");
  int g = 0;
  while (g < n) {
    const std::string id = GroupId(groups, g);
    if (ButtonPressed(id + ".access") || access == id) break;
    ++g;
  }

  if (g < n) {
    const int rootCount = groups.CountAt("groups.group[].rootdirs.dir", g);
    const int dirCount = groups.CountAt("groups.group[].access.dir", g);
    std::vector<std::string> dirIds, dirIdsLower, rootPathsLower;
    for (int a = 0; a < dirCount; ++a) {
      dirIds.push_back(groups.GetValueIndexed("groups.group[].access.dir[].id", {g, a}));
      dirIdsLower.push_back(LowerCase(dirIds.back()));
    }

    // A root directory shows the level of the access rule written for its
    // path, whatever the letter case of either; without one it has full access.
    for (int d = 0; d < rootCount; ++d) {
      const std::string path = groups.GetValueIndexed("groups.group[].rootdirs.dir[].path", {g, d});
      rootPathsLower.push_back(LowerCase(path));
      std::string level = "write";
      for (int a = 0; a < dirCount; ++a)
        if (dirIdsLower[a] == rootPathsLower.back())
          level = groups.GetValueIndexed("groups.group[].access.dir[].allow", {g, a});
      const std::string nr = std::to_string(d);
      AddTableRow(out, row,
                  {HtmlText(groups.GetValueIndexed("groups.group[].rootdirs.dir[].name", {g, d})), HtmlText(path),
                   Select(level, nr + ".rootdir.access"), CheckBox(nr + ".rootdir.confirm"),
                   CheckBox(nr + ".rootdir.delete")});
    }

    for (int a = 0; a < dirCount; ++a) {
      bool isRoot = false;
      for (const auto& root : rootPathsLower) isRoot = isRoot || root == dirIdsLower[a];
      if (isRoot) continue;  // its level is shown in the root row
      const std::string na = std::to_string(a);
      AddTableRow(out, row,
                  {"", HtmlText(dirIds[a]), Select(groups.GetValueIndexed("groups.group[].access.dir[].allow", {g, a}),
                                                   na + ".dir.access"),
                   CheckBox(na + ".dir.confirm"), CheckBox(na + ".dir.delete")});
      const int fileCount = groups.CountIndexed("groups.group[].access.dir[].file", {g, a});
      for (int f = 0; f < fileCount; ++f) {
        // The directory as written, then the entry: a directory written
        // without its closing "\" runs into the name.
        const std::string naf = na + "." + std::to_string(f);
        AddTableRow(out, row,
                    {"", HtmlText(dirIds[a] + groups.GetValueIndexed("groups.group[].access.dir[].file[].id", {g, a, f})),
                     Select(groups.GetValueIndexed("groups.group[].access.dir[].file[].allow", {g, a, f}),
                            naf + ".dir.access"),
                     CheckBox(naf + ".file.confirm"), CheckBox(naf + ".file.delete")});
      }
    }
  }

  AddTableRow(out, row,
              {TextField(".rootdir"), TextField(".dir"), Select("", ".dir.access"), CheckBox(".dir.confirm"), ""});
}

}  // namespace

void GroupManagerPage() {
  if (App.UserDoc->GetValue("user.group") != kAdminGroup) {
    GlobalEngine->Redirect("qv_admin_light.qvc", false);
    return;
  }

  // Which group the access page shows travels in the request: the field
  // "access" of the access page itself, or the access button of a group row.
  bool accessMode = false;
  App.GroupName.clear();
  const std::string access = HttpGetVariable("access", "");
  if (!access.empty()) {
    accessMode = true;
    App.GroupName = access;
  } else {
    const XMLFile& groups = *App.GroupsDoc;
    const int n = groups.Count("groups.group");
    for (int i = 0; i < n; ++i) {
      const std::string id = GroupId(groups, i);
      if (ButtonPressed(id + ".access")) {
        accessMode = true;
        App.GroupName = id;
      }
    }
  }

  TPagePieces pieces;
  LoadPageTemplate(accessMode ? kAccessTemplate : kGroupTemplate, kTemplateRows,
                   accessMode ? kAccessCells : kGroupCells, pieces);
  if (ButtonPressed("submit")) App.ErrorCode = 18;

  TStringList out;
  AddLines(out, pieces.Head);
  AddTableRow(out, pieces.Cells[0]);
  if (accessMode)
    AddAccessRows(out, pieces.Cells[1]);
  else
    AddGroupRows(out, pieces.Cells[1]);
  AddLines(out, pieces.Tail);
  SendPageLines(out);
}

}  // namespace qv
