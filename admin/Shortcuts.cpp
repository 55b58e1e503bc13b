// The shortcuts page: the account's stored commands, each with a readable
// action, its argument, its name and a delete box, and a row for a new one.
// Saving is deactivated in this edition: the submit button shows msgDeactivated
// and the list as it was.
#include <string>

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "admin/Rights.h"
#include "xml/xmlTools.h"

namespace qv {

namespace {

// The label of a command word; "" for a word this page has no label for
// ("copyfile", "movefile" and anything else), whose row has no action cell.
std::string ActionLabel(const std::string& command) {
  static const struct {
    const char* command;
    const char* label;
  } kLabels[] = {
      {"changedir", "View dir"},          {"downloadfile", "Download file"},    {"deletefile", "Delete file"},
      {"startprocess", "Start application"}, {"killprocess", "Stop application"},
  };
  for (const auto& l : kLabels)
    if (command == l.command) return l.label;
  return "";
}

// The selection of the new shortcut's action. The process commands are
// offered only to accounts that may use the process manager. The template
// closes the element.
std::string ActionSelection(bool processRight) {
  std::string s = "<select name=\"newaction\">\r\n";
  s += "<option value=\"changedir\">View dir</option>\r\n";
  s += "<option value=\"downloadfile\">Download file</option>\r\n";
  s += "<option value=\"deletefile\">Delete file</option>\r\n";
  if (processRight) {
    s += "<option value=\"startprocess\">Start application</option>\r\n";
    s += "<option value=\"killprocess\">Stop application</option>\r\n";
  }
  return s;
}

}  // namespace

void ShortcutsPage() {
  App.ActDir.clear();
  TPagePieces pieces;
  LoadPageTemplate(kShortcutTemplate, 3, 4, pieces);

  // Nothing is stored.
  if (ButtonPressed("submit")) App.ErrorCode = msgDeactivated;

  const XMLFile& user = *App.UserDoc;
  const auto& row = pieces.Cells[1];
  const auto& newRow = pieces.Cells[2];

  SendDataPage(pieces, [&](TStringList& out) {
    const int n = user.Count("user.shortcuts.cut");
    for (int i = 0; i < n; ++i) {
      // Command ":" argument, split at the first ":"; without one it is all argument.
      const std::string stored = user.GetValueAt("user.shortcuts.cut[].command", i);
      const size_t colon = stored.find(':');
      const std::string command = colon == std::string::npos ? std::string() : stored.substr(0, colon);
      const std::string argument = colon == std::string::npos ? stored : stored.substr(colon + 1);
      const std::string label = ActionLabel(command);

      out.Add("<tr>");
      if (!label.empty()) out.Add(CellValue(row[0], label));
      out.Add(CellValue(row[1], HtmlText(argument)));
      out.Add(CellValue(row[2], HtmlText(user.GetValueAt("user.shortcuts.cut[].name", i))));
      out.Add(CellValue(row[3], "<input type=\"checkbox\" name=\"delete." + std::to_string(i) + "\" value=\"ok\">"));
      out.Add("</tr>");
    }

    out.Add("<tr>");
    out.Add(CellValue(newRow[0], ActionSelection(ManagerAllowed(user, App.Groups(), "processmanager"))));
    for (size_t k = 1; k < newRow.size(); ++k) out.Add(newRow[k]);
    out.Add("</tr>");
  });
}

}  // namespace qv
