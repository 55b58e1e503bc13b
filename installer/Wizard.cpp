/*
 * Walks the installation through its steps (licence, directory and copy, choice of web server,
 * configuration, finish), and each step decides when Continue is enabled again. Continue moves
 * between steps, while the page handlers (SetLicenceAccepted, ChooseApache, LoadHttpdConf,
 * ApplyHttpdConf, ChangeManually) only enable it. For Apache, LoadHttpdConf must come before the
 * configuration step. AnalyseHttpdConf then stores the CGI module and request bounds in cgi_ and
 * bounds_, writes the access files and lists the directories handed to the server's account.
 * ApplyHttpdConf writes httpd.conf from those stored findings and, in a split layout, creates the
 * module links.
 */
#include "installer/Wizard.h"

#include "installer/Texts.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Setup.h"

namespace qv::installer {

namespace {

// Stores "what: why" in error and returns false, so a caller can fail with a single return
// statement.
bool Say(std::string& error, const std::string& what, const std::string& why) {
  error = what + ": " + why;
  return false;
}

// "/etc/apache2/httpd.conf" gives "/etc/apache2", "/httpd.conf" gives "/" (separator at index 0),
// and a bare "httpd.conf" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t sep = path.rfind(platform::DirSeparator());
  if (sep == std::string::npos) return ".";
  return sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
}

// Names in a directory, directories and hidden entries included.
std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  platform::SearchRec rec;
  // A directory that cannot be searched or does not exist yields an empty list.
  if (platform::FindFirst(JoinPath(dir, "*"), platform::faAnyFile, rec)) {
    do names.push_back(rec.Name);
    while (platform::FindNext(rec));
    platform::FindClose(rec);
  }
  return names;
}

// Carries the envvars lines through the void* argument that ExpandVariables passes to
// LookUpVariable.
struct EnvLookup {
  Lines envvars;
};
std::string LookUpVariable(const std::string& name, void* arg) {
  // The distribution's envvars file sets what the service starts with; the
  // environment of the installer stands in where it sets nothing.
  auto* lookup = static_cast<EnvLookup*>(arg);
  std::string value = ShellVariable(lookup->envvars, name);
  return value.empty() ? platform::GetEnvironment(name) : value;
}

}  // namespace

// package_ is the directory that the licence, the other-server text and the deployed files are
// read from.
InstallerWizard::InstallerWizard(std::string package) : package_(std::move(package)) {}

std::string InstallerWizard::ToDoLabel() const {
  switch (Step) {
    case WizardStep::Licence: return text::kToDoLicence;
    case WizardStep::Directory: return Copying ? text::kToDoCopying : text::kToDoDirectory;
    case WizardStep::WebServer:
    case WizardStep::Configuration: return text::kToDoWebServer;
    case WizardStep::Finish:
    case WizardStep::Closed: return text::kToDoCompleted;
  }
  // Reached only for a value outside the listed steps.
  return std::string();
}

std::string InstallerWizard::ContinueCaption() const {
  switch (Step) {
    case WizardStep::Configuration: return text::kFinishing;
    case WizardStep::Finish:
    case WizardStep::Closed: return text::kClose;
    default: return text::kContinue;
  }
}

std::string InstallerWizard::InstallDir() const {
  // Trailing separators are cut but one character is kept: "/srv/qv//" gives "/srv/qv", "/" stays
  // "/".
  std::string d = InstallDrive;
  while (d.size() > 1 && d.back() == platform::DirSeparator()) d.pop_back();
  return d;
}

// ---- licence -----------------------------------------------------------------------

bool InstallerWizard::LoadLicense(std::string& error) {
  // Cleared first, so after a failed read LicenseLoaded is false and the licence page cannot be
  // passed.
  LicenseText.clear();
  LicenseLoaded = false;
  const std::string path = JoinPath(package_, kLicenseFile);
  std::string why;
  if (!platform::ReadWholeFile(path, LicenseText, &why)) {
    LicenseText.clear();
    return Say(error, "cannot read " + path, why);
  }
  LicenseLoaded = true;
  return true;
}

void InstallerWizard::SetLicenceAccepted(bool accepted) {
  LicenceAccepted = accepted;
  // On the licence page Continue needs both the acceptance and a loaded text; on other steps only
  // the flag changes.
  if (Step == WizardStep::Licence) ContinueEnabled = accepted && LicenseLoaded;
}

// ---- steps ------------------------------------------------------------------------------

bool InstallerWizard::Continue(std::string& error) {
  // Every step is guarded by ContinueEnabled, which the page handlers and EndCopy maintain.
  if (!ContinueEnabled) return Say(error, "cannot continue", "the step is not complete");
  switch (Step) {
    case WizardStep::Licence:
      if (!LicenseLoaded || !LicenceAccepted) return Say(error, "cannot continue", "the licence is not accepted");
      // A directory chosen earlier is kept; otherwise the current directory is proposed.
      if (InstallDrive.empty()) InstallDrive = platform::CurrentDir();
      Step = WizardStep::Directory;
      ContinueEnabled = true;
      return true;
    case WizardStep::Directory: {
      // Copies without progress reports; EndCopy decides whether the step advances or the
      // Directory page stays.
      BeginCopy();
      bool ok = DeployFiles(nullptr, error);
      EndCopy(ok);
      return ok;
    }
    case WizardStep::WebServer:
      return EnterConfiguration(error);
    case WizardStep::Configuration:
      Step = WizardStep::Finish;
      ContinueEnabled = true;
      return true;
    case WizardStep::Finish:
      Step = WizardStep::Closed;
      return true;
    case WizardStep::Closed:
      return Say(error, "cannot continue", "the installer has ended");
  }
  return false;
}

void InstallerWizard::BeginCopy() {
  // Copying switches the to-do label, and disabling Continue keeps a second copy from starting
  // meanwhile.
  Copying = true;
  ContinueEnabled = false;
}

bool InstallerWizard::DeployFiles(const DeployProgress& progress, std::string& error) {
  const std::string dir = InstallDir();
  if (dir.empty()) return Say(error, "cannot install", "no installation directory");
  if (!installer::DeployFiles(package_, dir, progress, error)) return false;
  // The password is set only when one was given; otherwise the shipped login stays, as FinishLines
  // then shows.
  if (!AdminPassword.empty() && !SetAdminPassword(dir, AdminPassword, error)) return false;
  return true;
}

void InstallerWizard::EndCopy(bool succeeded) {
  Copying = false;
  if (!succeeded) {
    // The page stays, so the user can pick another directory or free space.
    ContinueEnabled = true;
    return;
  }
  // The web server page waits for ChooseApache, ChooseOtherServer or LoadHttpdConf to enable
  // Continue.
  Step = WizardStep::WebServer;
  ContinueEnabled = false;
}

// ---- web server page -----------------------------------------------------------------------

void InstallerWizard::ChooseApache() {
  ApacheSelected = true;
  OtherServerSelected = false;
  // Continue waits for a file; one loaded before a switch still counts.
  if (Step == WizardStep::WebServer) ContinueEnabled = !HttpdPath.empty();
}

void InstallerWizard::ChooseOtherServer() {
  ApacheSelected = false;
  OtherServerSelected = true;
  // Another server needs no configuration file, so Continue is enabled at once.
  if (Step == WizardStep::WebServer) ContinueEnabled = true;
}

bool InstallerWizard::LoadHttpdConf(const std::string& path, std::string& error) {
  std::string data, why;
  if (!platform::ReadWholeFile(path, data, &why)) return Say(error, "cannot read " + path, why);
  // Lines and path are replaced only after a successful read, so a failed load keeps the previous
  // file.
  HttpdLines = SplitLines(data);
  HttpdPath = path;
  // A file loaded while "other" is chosen is kept, and ChooseApache enables Continue later.
  if (Step == WizardStep::WebServer && ApacheSelected) ContinueEnabled = true;
  return true;
}

// ---- configuration page ----------------------------------------------------------------------

bool InstallerWizard::EnterConfiguration(std::string& error) {
  ConfigMemo.clear();
  if (ApacheSelected) {
    if (!AnalyseHttpdConf(error)) return false;
    Step = WizardStep::Configuration;
    // For Apache, Continue waits for ApplyHttpdConf or ChangeManually.
    ContinueEnabled = false;
    return true;
  }
  if (!LoadOtherServerText(error)) return false;
  Step = WizardStep::Configuration;
  // For another server the page is only instructions, so Continue is enabled at once.
  ContinueEnabled = true;
  return true;
}

bool InstallerWizard::LoadOtherServerText(std::string& error) {
  const std::string path = JoinPath(package_, kWebServerConfigFile);
  std::string data, why;
  if (!platform::ReadWholeFile(path, data, &why)) return Say(error, "cannot read " + path, why);
  ConfigMemo = SplitLines(data);
  // The ownership lines are appended after the shipped text, using ServerUser as given; an empty
  // one names "the web server's user".
  return HandOverToServer(ServerUser, error);
}

std::string InstallerWizard::ConfDir() const { return DirectoryOf(HttpdPath); }

// A split layout is assumed only when both directories exist beside httpd.conf.
bool InstallerWizard::SplitLayout() const {
  return platform::DirectoryExists(JoinPath(ConfDir(), "mods-enabled")) &&
         platform::DirectoryExists(JoinPath(ConfDir(), "mods-available"));
}

CgiModule InstallerWizard::FindCgiModule() const {
  if (SplitLayout()) return FindCgiModuleInSplitLayout(EntriesOf(JoinPath(ConfDir(), "mods-enabled")));
  return FindCgiModuleInFile(HttpdLines);
}

RequestBounds InstallerWizard::FindBounds() const {
  // The files the configuration includes are read with it: what they set is
  // set, and a line appended to the main file would override it.
  Lines included;
  auto include = [&](const std::string& file) {
    std::string data;
    if (!platform::ReadWholeFile(file, data)) return;
    for (auto& line : SplitLines(data)) included.push_back(std::move(line));
  };
  // Relative Include paths are resolved against ServerRoot, or against httpd.conf's directory when
  // ServerRoot is absent.
  std::string base = ServerRootDirective(HttpdLines);
  if (base.empty()) base = ConfDir();  // a split layout's server root is its directory
  for (std::string path : IncludedPaths(HttpdLines)) {
    // Apache writes "/" on every system; the directory is cut at the system's own.
    for (char& c : path)
      if (c == '/') c = platform::DirSeparator();
    if (!platform::IsAbsolutePath(path)) path = JoinPath(base, path);
    if (platform::DirectoryExists(path)) path = JoinPath(path, "*");
    const std::string dir = DirectoryOf(path);
    platform::SearchRec rec;
    // Directories are left out of the matches, so only files are read.
    if (platform::FindFirst(path, platform::faAnyFile & ~platform::faDirectory, rec)) {
      do include(JoinPath(dir, rec.Name));
      while (platform::FindNext(rec));
      platform::FindClose(rec);
    }
  }
  // In a single file, the module state comes from its LoadModule lines.
  if (!SplitLayout()) return FindRequestBounds(HttpdLines, included);

  const std::string available = JoinPath(ConfDir(), "mods-available");
  RequestBounds b;
  // In a split layout, the reqtimeout state comes from the links in mods-enabled rather than from
  // any line.
  b.reqtimeout = FindModuleInSplitLayout(EntriesOf(JoinPath(ConfDir(), "mods-enabled")), "reqtimeout");
  if (b.reqtimeout.state == ModuleLoad::State::Missing) {
    if (platform::FileExists(JoinPath(available, "reqtimeout.load")))
      include(JoinPath(available, "reqtimeout.conf"));  // enabled with the module
    else
      b.reqtimeout.state = ModuleLoad::State::Unknown;  // not installed: nothing to enable
  }
  // Only the four directive findings are taken; the module state found from the links above is
  // kept.
  const RequestBounds found = FindRequestBounds(HttpdLines, included);
  b.readTimeoutSet = found.readTimeoutSet;
  b.timeoutSet = found.timeoutSet;
  b.timeoutSeconds = found.timeoutSeconds;
  b.scriptTimeoutSet = found.scriptTimeoutSet;
  return b;
}

bool InstallerWizard::EnableModule(const std::string& module, std::string& error) const {
  const std::string available = JoinPath(ConfDir(), "mods-available");
  const std::string enabledDir = JoinPath(ConfDir(), "mods-enabled");
  std::string why;
  // Both .load and .conf are linked. A file absent from mods-available, or a name already in
  // mods-enabled, is skipped, so a repeated call creates nothing.
  for (const char* ext : {".load", ".conf"}) {
    const std::string file = module + ext;
    const std::string enabled = JoinPath(enabledDir, file);
    if (!platform::FileExists(JoinPath(available, file)) || platform::IsSymbolicLink(enabled) ||
        platform::FileExists(enabled))
      continue;
    if (!platform::CreateSymbolicLink(JoinPath("../mods-available", file), enabled, &why))
      return Say(error, "cannot create the link " + enabled, why);
  }
  return true;
}

std::string InstallerWizard::ConfiguredServerUser() const {
  // A user set explicitly takes precedence over anything in httpd.conf.
  if (!ServerUser.empty()) return ServerUser;
#ifdef _WIN32
  // Apache for Windows runs as its service's account; the "User daemon" of
  // its own httpd.conf is there for Unix builds and names no account here.
  return std::string();
#endif
  std::string user = UserDirective(HttpdLines);
  // A value without "$", including "", is returned unchanged.
  if (user.find('$') == std::string::npos) return user;
  EnvLookup lookup;
  std::string envvars;
  if (platform::ReadWholeFile(JoinPath(ConfDir(), "envvars"), envvars)) lookup.envvars = SplitLines(envvars);
  // With "User ${APACHE_RUN_USER}" and envvars holding "export APACHE_RUN_USER=www-data", this
  // gives "www-data".
  return ExpandVariables(user, &LookUpVariable, &lookup);
}

bool InstallerWizard::HandOverToServer(const std::string& user, std::string& error) {
  // Only the super-user may give files away; anyone else is told what to do.
  const bool done = !user.empty() && platform::IsSuperUser();
  if (done && !HandOverWritableDirectories(InstallDir(), user, error)) return false;
  ConfigMemo.push_back("");
  if (done)
    ConfigMemo.push_back(std::string(text::kMemoOwnedBy) + user + ":");
  else
    ConfigMemo.push_back(std::string(text::kMemoGiveTo) + (user.empty() ? text::kMemoUnknownUser : user) + ":");
  // The writable directories are listed in both cases.
  for (const auto& dir : WritableDirectories(InstallDir())) ConfigMemo.push_back("    " + dir);
  return true;
}

bool InstallerWizard::AnalyseHttpdConf(std::string& error) {
  HandlerChangeNeeded = false;
  // The proposal is made from this copy, and HttpdLines is reset to it afterwards.
  const Lines asRead = HttpdLines;
  cgi_ = FindCgiModule();
  bounds_ = FindBounds();
  HttpdProposal proposal = ProposeHttpdChanges(asRead, InstallDir(), cgi_, bounds_);
  HandlerChangeNeeded = proposal.handlerChangeNeeded;
  AccessFile = proposal.accessFile;
  HttpdLines = asRead;
  // Without a configured name the files are written as _htaccess, and ApplyHttpdConf then appends
  // the AccessFilename line that names them.
  const std::string name = AccessFile.empty() ? text::kDefaultAccessFile : AccessFile;
  if (!WriteAccessFiles(InstallDir(), name, error)) return false;
  ConfigMemo = proposal.memo;
  return HandOverToServer(ConfiguredServerUser(), error);
}

bool InstallerWizard::ApplyHttpdConf(std::string& error) {
  if (Step != WizardStep::Configuration || !ApacheSelected) return Say(error, "cannot apply", "no httpd.conf analysed");
  // A repeated press returns success without writing again.
  if (Applied) return true;  // the changes are in; a second press adds nothing
  // Links are made only in a split layout; a single file gets its LoadModule lines from
  // ApplyHttpdChanges.
  const bool enableModule = cgi_.state == CgiModule::State::Missing && cgi_.splitLayout;
  const bool enableReqTimeout = bounds_.reqtimeout.state == ModuleLoad::State::Missing && bounds_.reqtimeout.splitLayout;
  const std::string available = JoinPath(ConfDir(), "mods-available");
  // Checked before anything is written, so a missing module leaves httpd.conf untouched.
  if (enableModule && !platform::FileExists(JoinPath(available, cgi_.module + ".load")))
    return Say(error, "cannot enable mod_" + cgi_.module, "no " + JoinPath(available, cgi_.module + ".load"));
  {
    Lines changed = HttpdLines;
    ApplyHttpdChanges(changed, InstallDir(), HandlerChangeNeeded, AccessFile, cgi_, bounds_);
    // The file keeps the line ends it had.
    std::string original, why;
    // If the read fails, original stays empty and the file is written with "\n".
    platform::ReadWholeFile(HttpdPath, original);
    const std::string eol = original.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // The write goes to the resolved path, or to the path as given when it cannot be resolved.
    std::string target = platform::CanonicalPath(HttpdPath);
    if (target.empty()) target = HttpdPath;
    if (!platform::WriteFileAtomic(target, JoinLines(changed, eol), &why))
      return Say(error, "cannot write " + target, why);
    HttpdLines = changed;
    if (AccessFile.empty()) AccessFile = text::kDefaultAccessFile;
    // If linking fails here, Applied stays false; a retry rewrites the same lines, since applying
    // twice changes nothing, and creates only the links still missing.
    if (enableReqTimeout && !EnableModule(bounds_.reqtimeout.module, error)) return false;
    if (enableModule && !EnableModule(cgi_.module, error)) return false;
    Applied = true;
  }
  ConfigMemo.push_back("");
  ConfigMemo.push_back(text::kMemoChanged);
  if (enableReqTimeout) ConfigMemo.push_back(text::kMemoReqTimeoutEnabled);
  if (enableModule)
    ConfigMemo.push_back(std::string(text::kMemoModuleEnabled) + "mod_" + cgi_.module);
  // After applying, the configuration page may be left.
  ContinueEnabled = true;
  return true;
}

void InstallerWizard::ChangeManually() {
  if (Step == WizardStep::Configuration) ContinueEnabled = true;
}

// ---- finish ---------------------------------------------------------------------------------------

Lines InstallerWizard::FinishLines() const {
  // The login line depends on whether DeployFiles set a password.
  return {text::kFinish1, text::kFinish2, text::kFinish3, text::kFinish4, text::kFinish5,
          AdminPassword.empty() ? text::kFinishDefaultLogin : text::kFinishChosenLogin, text::kFinish7};
}

}  // namespace qv::installer
