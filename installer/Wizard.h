// The installation wizard as a model: its steps, its fields and every side
// effect, without any window. The window (Qt or Win32) and the command line
// show this state and call these functions; tests drive it directly.
//
// Steps go forward only: Licence -> Directory -> WebServer -> Configuration
// -> Finish -> Closed. Operations that fail leave the step where it was and
// return false with a one-line reason in `error` (which file, which
// operation, the system's text).
#pragma once

#include <string>
#include <vector>

#include "installer/Deploy.h"
#include "installer/HttpdConf.h"

namespace qv::installer {

enum class WizardStep { Licence, Directory, WebServer, Configuration, Finish, Closed };

// Paths of the package's texts, relative to the package directory.
inline constexpr const char* kLicenseFile = "installer/license.txt";
inline constexpr const char* kWebServerConfigFile = "installer/webserver_config.txt";

class InstallerWizard {
 public:
  // `package` is the directory that holds the installation package (the
  // working directory when the installer runs from the package).
  explicit InstallerWizard(std::string package);

  // ---- fields -------------------------------------------------------------------
  WizardStep Step = WizardStep::Licence;
  bool ApacheSelected = false;
  bool OtherServerSelected = false;
  Lines HttpdLines;             // the chosen httpd.conf, as loaded
  std::string HttpdPath;        // where it was loaded from
  bool HandlerChangeNeeded = false;
  std::string AccessFile;       // "" until the analysis finds or sets one
  std::string InstallDrive;     // the path field: the installation directory
  std::string AdminPassword;    // "" keeps the shipped password
  std::string ServerUser;       // the web server's account; "" takes the one httpd.conf names
  std::string LicenseText;
  Lines ConfigMemo;
  bool LicenceAccepted = false;
  bool ContinueEnabled = false;
  bool Applied = false;         // "Apply changes" has written httpd.conf
  bool LicenseLoaded = false;
  bool Copying = false;         // between BeginCopy and EndCopy

  const std::string& Package() const { return package_; }
  // The status label and the Continue button's caption for the current step.
  std::string ToDoLabel() const;
  std::string ContinueCaption() const;

  // ---- licence page ----------------------------------------------------------------
  // Reads installer/license.txt; on failure the wizard cannot leave the page.
  bool LoadLicense(std::string& error);
  void SetLicenceAccepted(bool accepted);

  // ---- Continue ------------------------------------------------------------------------
  // Advances one step, running the step's work (the copy, the analysis).
  bool Continue(std::string& error);

  // The Directory step in three parts, for a window that copies on a worker
  // thread: BeginCopy (label), DeployFiles (the work, any thread), EndCopy.
  void BeginCopy();
  bool DeployFiles(const DeployProgress& progress, std::string& error);
  void EndCopy(bool succeeded);

  // ---- web server page --------------------------------------------------------------------
  void ChooseApache();
  void ChooseOtherServer();
  // Loads the chosen httpd.conf; on failure nothing changes.
  bool LoadHttpdConf(const std::string& path, std::string& error);

  // ---- configuration page -------------------------------------------------------------------
  // Apache: fills the memo, writes the access files, hands the writable
  // directories to the server's account when the installer may. Other server:
  // loads webserver_config.txt into the memo.
  bool AnalyseHttpdConf(std::string& error);
  // Writes the proposed changes into httpd.conf (once; a second press
  // changes nothing), enables a split layout's CGI module.
  bool ApplyHttpdConf(std::string& error);
  void ChangeManually();

  // ---- finish page ---------------------------------------------------------------------------
  Lines FinishLines() const;

  // The installation directory as the configuration names it: the path field
  // without a trailing separator.
  std::string InstallDir() const;

 private:
  bool EnterConfiguration(std::string& error);
  bool LoadOtherServerText(std::string& error);
  // Gives the writable directories to the server's account when the
  // installer may, and says in the memo what was done or what to do.
  bool HandOverToServer(const std::string& user, std::string& error);
  std::string ConfiguredServerUser() const;
  std::string ConfDir() const;
  bool SplitLayout() const;
  CgiModule FindCgiModule() const;
  RequestBounds FindBounds() const;
  // Links a split layout's module into mods-enabled, as a2enmod does.
  bool EnableModule(const std::string& module, std::string& error) const;

  std::string package_;
  CgiModule cgi_;
  RequestBounds bounds_;
};

}  // namespace qv::installer
