// The server manager: restarting the web server or the computer, each behind
// a confirmation page. The flow takes three requests: the page; a press of a
// button, which shows the confirmation page naming the command; and the
// confirmation, which sends that word back as "command". Both restarts are
// deactivated in this edition: a confirmed command shows msgDeactivated.
#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "admin/Rights.h"
#include "engine/HttpEng.h"
#include "platform/Privileges.h"

namespace qv {

namespace {

bool IsCommand(const std::string& word) { return word == "restart_apache" || word == "restart_computer"; }

}  // namespace

void ServerManagerPage() {
  if (!ManagerAllowed(*App.UserDoc, App.Groups(), "servermanager")) return RedirectToStart();

  App.CommandText.clear();
  const std::string command = HttpGetVariable("command", "");
  const bool restartApache = ButtonPressed("restart_apache");
  const bool restartComputer = ButtonPressed("restart_computer");

  TStringList lines;
  if (command.empty()) {
    if (!restartApache && !restartComputer) {
      LoadTemplate(kServerManagerTemplate, lines);
    } else {
      LoadTemplate(kServerConfirmTemplate, lines);
      App.CommandText = restartApache ? "restart_apache" : "restart_computer";
    }
  } else if (IsCommand(command)) {
    // A confirmation: the buttons no longer count.
    LoadTemplate(kServerManagerTemplate, lines);
  }
  // Any other command loads nothing: the answer has an empty body.
  ApplyMenuRights(lines);

  // Failures here are nobody's business but the restart's, and it is off.
  platform::AdjustPrivileges();
  if (IsCommand(command)) App.ErrorCode = msgDeactivated;

  SendPageLines(lines);
}

}  // namespace qv
