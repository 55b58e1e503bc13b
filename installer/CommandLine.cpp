/*
 * Runs the installer from command-line arguments. ParseCommandLine fills a CommandLine through two
 * tables that map option names to member pointers, then checks the options' combinations.
 * RunCommandLine drives an InstallerWizard page by page with Continue, in a fixed order: licence,
 * target and file copy, web-server choice, configuration, finish. It prints what the pages show,
 * and each failure goes to the error stream with a failure code. Paths are made absolute before
 * they reach the wizard.
 */
#include "installer/CommandLine.h"

#include <istream>
#include <ostream>

#include "installer/Wizard.h"
#include "platform/Files.h"
#include "platform/Setup.h"

namespace qv::installer {

namespace {

// Options that take a value, and where it goes.
struct ValueOption {
  const char* name;
  std::string CommandLine::*field;
};
// Each of these takes its value either as the next argument ("--target DIR") or after "=" in the
// same argument ("--target=DIR").
constexpr ValueOption kValueOptions[] = {
    {"--target", &CommandLine::target},
    {"--package", &CommandLine::package},
    {"--apache", &CommandLine::apacheConf},
    {"--server-user", &CommandLine::serverUser},
};
struct FlagOption {
  const char* name;
  bool CommandLine::*field;
};
// Flags take no value; "-h" and "--help" set the same member.
constexpr FlagOption kFlagOptions[] = {
    {"--accept-license", &CommandLine::acceptLicense},
    {"--apply", &CommandLine::apply},
    {"--other-server", &CommandLine::otherServer},
    {"--admin-password-stdin", &CommandLine::passwordFromStdin},
    {"--help", &CommandLine::help},
    {"-h", &CommandLine::help},
};

// A relative path is taken from the working directory, as a shell user means
// it, and "." and ".." are resolved: the path goes into httpd.conf's
// <Directory> line, which the web server compares without resolving them.
std::string Absolute(const std::string& path) {
  // Example: in working directory /srv/www, "../data/./qv" becomes /srv/www/../data/./qv, and its
  // parts reduce to /srv/data/qv. Both '/' and the platform separator split parts; the result uses
  // the platform separator and drops any trailing one.
  const char sep = platform::DirSeparator();
  const std::string whole = platform::IsAbsolutePath(path) ? path : JoinPath(platform::CurrentDir(), path);
  // The part ".." cannot climb over: "C:\", "\\" before a server, or the root.
  auto isSep = [sep](char c) { return c == sep || c == '/'; };
  std::string root;
  size_t pos = 0;
  // "C:\a\..\b" keeps root "C:\" and gives "C:\b"; "C:foo" keeps root "C:" with no separator and
  // gives "C:foo".
  if (whole.size() >= 2 && whole[1] == ':') {
    root = whole.substr(0, 2);
    pos = 2;
    if (pos < whole.size() && isSep(whole[pos])) root += sep;
  } else if (whole.size() >= 2 && isSep(whole[0]) && isSep(whole[1])) {
    // For "\\server\share\.." the leading empty parts are skipped and the result is "\\server".
    root = std::string(2, sep);
  } else if (!whole.empty() && isSep(whole[0])) {
    root = std::string(1, sep);
  }
  std::vector<std::string> parts;
  while (pos < whole.size()) {
    size_t end = pos;
    while (end < whole.size() && !isSep(whole[end])) ++end;
    const std::string part = whole.substr(pos, end - pos);
    if (part == "..") {
      // A ".." with nothing left to remove is dropped, so a path never climbs above its root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // Skips the separator; after the last part, end equals the size, so pos passes it and the loop
    // ends.
    pos = end + 1;
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, sep) : std::string()) + parts[i];
  return out;
}

void PrintLines(std::ostream& out, const Lines& lines) {
  for (const auto& l : lines) out << l << '\n';
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool known = false;
    // Each table is searched in full, and repeating an option lets its last occurrence win.
    for (const auto& opt : kFlagOptions) {
      if (arg != opt.name) continue;
      line.*opt.field = true;
      known = true;
    }
    for (const auto& opt : kValueOptions) {
      const std::string name = opt.name;
      if (arg == name) {
        // A value option as the last argument is an error, not an empty value.
        if (i + 1 >= args.size()) {
          error = name + " needs a value";
          return false;
        }
        line.*opt.field = args[++i];
        known = true;
      } else if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        line.*opt.field = arg.substr(name.size() + 1);
        known = true;
      }
    }
    if (!known) {
      error = "unknown argument: " + arg;
      return false;
    }
  }
  // --help skips every check, including --target.
  if (line.help) return true;
  if (line.target.empty()) {
    error = "--target DIR is required";
    return false;
  }
  // Without acceptance, only --target is needed, because RunCommandLine then only prints the
  // licence.
  if (!line.acceptLicense) return true;  // the licence is shown; nothing else matters yet
  // True when both are missing (true == true) or both are given (false == false): exactly one must
  // be chosen.
  if (line.apacheConf.empty() == !line.otherServer) {
    error = "choose the web server: --apache HTTPD_CONF or --other-server";
    return false;
  }
  if (line.apply && line.apacheConf.empty()) {
    error = "--apply needs --apache HTTPD_CONF";
    return false;
  }
  return true;
}

std::string UsageText() {
  return "usage: qv_admin_installer --target DIR [--package DIR] --accept-license\n"
         "                          (--apache HTTPD_CONF [--apply] | --other-server)\n"
         "                          [--admin-password-stdin] [--server-user USER]\n"
         "       qv_admin_installer            (no argument: the installation window)\n"
         "\n"
         "Installs qv_admin_light into DIR (created when missing): the program\n"
         "qv_admin_light.qvc and its data tree qv_admin_light/, copied from the\n"
         "installation package, then configures the web server.\n"
         "\n"
         "  --target DIR            the installation directory, normally below the\n"
         "                          web server's document root\n"
         "  --package DIR           the unpacked installation package (default: the\n"
         "                          working directory)\n"
         "  --accept-license        accept installer/license.txt; without it the\n"
         "                          licence is printed and nothing changes\n"
         "  --apache HTTPD_CONF     Apache: analyse this configuration file, print the\n"
         "                          changes it needs and write the access files\n"
         "                          that lock the data directories\n"
         "  --apply                 also write the changes into HTTPD_CONF (once; the\n"
         "                          file keeps its permissions) and, on a layout with\n"
         "                          mods-enabled/, enable the CGI module\n"
         "  --other-server          another web server: print installer/webserver_config.txt\n"
         "  --admin-password-stdin  read the administrator's password from the first\n"
         "                          line of standard input (default: admin / quill)\n"
         "  --server-user USER      the account the web server runs CGI programs as\n"
         "                          (default: the User that HTTPD_CONF names); run as\n"
         "                          root, the installer gives it qv_admin_light/sessions,\n"
         "                          log and Temp\n"
         "  --help                  this text\n"
         "\n"
         "Prints what the wizard's pages show. Exit status: 0 installed, 1 failed (the\n"
         "reason on standard error), 2 wrong options, 3 licence not accepted.\n";
}

// Exit codes: kExitOk after help or a finished installation, kExitNotAccepted when the licence is
// only printed, kExitFailed for any wizard or input error.
int RunCommandLine(const CommandLine& line, std::istream& in, std::ostream& out, std::ostream& err) {
  if (line.help) {
    out << UsageText();
    return kExitOk;
  }
  auto fail = [&](const std::string& error) {
    err << "qv_admin_installer: " << error << '\n';
    return kExitFailed;
  };
  InstallerWizard wizard(Absolute(line.package));
  std::string error;
  if (!wizard.LoadLicense(error)) return fail(error);
  if (!line.acceptLicense) {
    out << wizard.LicenseText;
    // Ends the licence with a newline if it lacks one, so the hint starts on its own line.
    if (!wizard.LicenseText.empty() && wizard.LicenseText.back() != '\n') out << '\n';
    out << "\nTo accept these conditions and install, run the installer again with --accept-license.\n";
    return kExitNotAccepted;
  }

  if (line.passwordFromStdin) {
    std::string password;
    // Only the first line is read; a trailing CR from CR LF input is removed, and an empty result
    // fails.
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) return fail("--admin-password-stdin: no password on the first line of standard input");
    wizard.AdminPassword = password;
  }
  wizard.ServerUser = line.serverUser;

  // InstallDrive is set between the two Continue calls, after the licence page is passed and
  // before the step that copies the files.
  wizard.SetLicenceAccepted(true);
  if (!wizard.Continue(error)) return fail(error);
  wizard.InstallDrive = Absolute(line.target);
  if (!wizard.Continue(error)) return fail(error);  // copies the files

  if (line.otherServer) {
    wizard.ChooseOtherServer();
  } else {
    wizard.ChooseApache();
    // A configuration file that does not load stops the run before the configuration page.
    if (!wizard.LoadHttpdConf(Absolute(line.apacheConf), error)) return fail(error);
  }
  if (!wizard.Continue(error)) return fail(error);  // the configuration page
  if (line.apply && !wizard.ApplyHttpdConf(error)) {
    // The proposed changes are printed even when writing them fails, so they can still be applied
    // by hand.
    PrintLines(out, wizard.ConfigMemo);
    return fail(error);
  }
  // Without --apply the wizard is told the changes are made by hand; the memo is printed in both
  // cases.
  if (!line.apply) wizard.ChangeManually();
  PrintLines(out, wizard.ConfigMemo);
  out << '\n';
  // The last Continue must succeed before the finish page's lines are printed.
  if (!wizard.Continue(error)) return fail(error);
  PrintLines(out, wizard.FinishLines());
  return kExitOk;
}

}  // namespace qv::installer
