// The process manager page: the running processes, each with its name, its id
// and a radio button to choose it. Starting and stopping programs are
// deactivated in this edition; asking for either shows msgDeactivated above the
// list.
#include "admin/ProcessManager.h"

#include <cstdio>
#include <exception>

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "admin/Rights.h"
#include "engine/HttpEng.h"
#include "platform/Processes.h"

namespace qv {

std::string ProcessIdText(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
  return text;
}

void ProcessList(TStringList& names, TStringList& ids) {
  names.Clear();
  ids.Clear();
  platform::Handle snapshot = platform::CreateProcessSnapshot(platform::kSnapProcess, 0);
  if (snapshot == platform::InvalidHandle) return;
  platform::ProcessEntry32 entry;
  entry.dwSize = platform::kProcessEntry32Size;
  try {
    for (bool more = platform::FirstProcess(snapshot, entry); more;
         more = platform::NextProcess(snapshot, entry)) {
      ids.Add(ProcessIdText(entry.th32ProcessID));
      names.Add(entry.szExeFile);
    }
  } catch (const std::exception&) {
    // A failure while walking the snapshot ends the list; what was collected
    // is still shown. The two lists stay the same length.
    while (names.Count() < ids.Count()) ids.Delete(ids.Count() - 1);
  }
  platform::CloseSnapshot(snapshot);
}

void ProcessManagerPage() {
  if (!ManagerAllowed(*App.UserDoc, App.Groups(), "processmanager")) return RedirectToStart();

  // No directory belongs to this page: the entries "dir" and "actdir" stay empty.
  App.ActDir.clear();
  TPagePieces pieces;
  LoadPageTemplate(kProcessManagerTemplate, 2, 3, pieces);

  // Set before the list is built, so that the page with the processes carries
  // the message. Nothing is started or stopped.
  if (ButtonPressed("start_app") || ButtonPressed("kill_app") || App.ShortcutCommand == "startprocess" ||
      App.ShortcutCommand == "killprocess")
    App.ErrorCode = msgDeactivated;

  TStringList names, ids;
  ProcessList(names, ids);

  SendDataPage(pieces, [&](TStringList& out) {
    for (int i = 0; i < names.Count(); ++i) {
      // A program name is anyone's choice: it goes out as text, never as
      // markup or a template entry.
      AddTableRow(out, pieces.Cells[1],
                  {HtmlText(names[i]), ids[i], "<input type=\"radio\" name=\"kill_app_id\" value=\"" + ids[i] + "\">"});
    }
  });
}

}  // namespace qv
