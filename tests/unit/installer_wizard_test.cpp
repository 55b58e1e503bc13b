// The installation on a real temporary tree: the wizard's steps from the
// licence to the finish page, the deployed layout, a reinstallation, the
// access files, a failing copy, and the command line's parser and runs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "installer/CommandLine.h"
#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "test_env.h"

using namespace qv::installer;

namespace {

using qv::test::ReadFileBytes;
using qv::test::WriteFileBytes;

// The stored form of a password, by libcrypto's MD5 as the oracle.
std::string Md5Text(const std::string& password) {
  // The stored form of a digest is four decimal numbers joined by "-". Each number is a 32-bit
  // word built from four digest bytes, with the last byte as the most significant. For "abc" the
  // first bytes are 90 01 50 98, which give 0x98500190 = 2555380112, the first number the password
  // test expects.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(password.data(), password.size(), md, &len, EVP_md5(), nullptr);
  std::string out;
  for (int w = 0; w < 4; ++w) {
    unsigned v = 0;
    // The loop runs b from 3 down to 0, so md[w*4+3] is shifted furthest left and md[w*4] ends in
    // the lowest byte.
    for (int b = 3; b >= 0; --b) v = (v << 8) | md[w * 4 + b];
    // Only the first word gets no leading "-", so the result never starts or ends with a
    // separator.
    out += (w ? "-" : "") + std::to_string(v);
  }
  return out;
}

// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Each test gets a fresh temporary tree with a package under pkg. The target lies three levels
// below the root and does not exist yet, so the wizard must create the whole chain of directories
// itself.
class InstallerTree : public ::testing::Test {
 protected:
  // The directory list begins with "" so that pkg itself is made first. Parents come before their
  // children (css before css/deeper), because each mkdir creates only one level.
  void SetUp() override {
    // A small package: the program, the texts, two data files, a file in
    // each copied directory, and what must not be copied (a deeper
    // directory, a hidden file).
    for (const char* d : {"", "/installer", "/qv_admin_light", "/qv_admin_light/bin", "/qv_admin_light/css",
                          "/qv_admin_light/images", "/qv_admin_light/shtml", "/qv_admin_light/users",
                          "/qv_admin_light/sessions", "/qv_admin_light/css/deeper"})
      ::mkdir((pkg + d).c_str(), 0755);
    // CRLF line endings are kept here on purpose: the first test compares LicenseText byte for
    // byte, so the licence must come through unconverted.
    WriteFileBytes(pkg + "/installer/license.txt", "Licence text\r\nsecond line\r\n");
    WriteFileBytes(pkg + "/installer/webserver_config.txt", "Other servers:\nmap .qvc to CGI\n");
    // The program file gets mode 0755 because the deployment test checks that the copy keeps
    // exactly these permission bits.
    WriteFileBytes(pkg + "/qv_admin_light.qvc", "#!/bin/sh\n");
    ::chmod((pkg + "/qv_admin_light.qvc").c_str(), 0755);
    // The adminpassword element holds a fixed value and uses CRLF endings. The password test
    // expects only this element's content to change and every line ending to stay as it was.
    WriteFileBytes(pkg + "/qv_admin_light/conf.xml",
          "<?xml version=\"1.0\"?>\r\n\r\n<conf>\r\n  <enabled>true</enabled>\r\n  <adminpassword>1-2-3-4</adminpassword>\r\n</conf>\r\n");
    WriteFileBytes(pkg + "/qv_admin_light/groups.xml", "<groups/>");
    // Each file's content is its own relative path, so a file copied to the wrong place shows up
    // as a byte mismatch.
    for (const char* f : {"/bin/tool.exe", "/css/a.css", "/images/a.svg", "/shtml/login.shtml", "/users/admin.xml"})
      WriteFileBytes(pkg + "/qv_admin_light" + f, f);
    // These three files must not reach the target: a directory below a copied one, a hidden file,
    // and a session shipped with the package.
    WriteFileBytes(pkg + "/qv_admin_light/css/deeper/no.css", "deeper");
    WriteFileBytes(pkg + "/qv_admin_light/css/.hidden", "hidden");
    WriteFileBytes(pkg + "/qv_admin_light/sessions/stale.xml", "shipped session");
  }

  // Licence accepted, directory chosen, files copied: the web server page.
  void ToWebServerPage(InstallerWizard& w) {
    // The helper takes the wizard through two Continue presses. The first leaves the licence page.
    // The second, with InstallDrive set, copies the package and opens the web server page.
    std::string error;
    ASSERT_TRUE(w.LoadLicense(error)) << error;
    w.SetLicenceAccepted(true);
    ASSERT_TRUE(w.Continue(error)) << error;
    // InstallDrive must be set between the two presses, because the second press copies the
    // package to this directory.
    w.InstallDrive = target;
    ASSERT_TRUE(w.Continue(error)) << error;
    ASSERT_EQ(w.Step, WizardStep::WebServer);
  }

  // dir_ must be declared before root_, pkg and target: members are initialised in declaration
  // order, and these all build on dir_.Path().
  qv::test::TempDir dir_{"qv_installer_test."};
  const std::string root_ = dir_.Path();
  const std::string pkg = root_ + "/pkg";
  const std::string target = root_ + "/www/deep/tool";
};

}  // namespace

// Continue follows whether the licence is accepted in both directions. A press with the box
// cleared returns false and leaves the wizard on the Licence step.
TEST_F(InstallerTree, StepsLabelsAndCaptionsFromLicenceToClose) {
  InstallerWizard w(pkg);
  std::string error;
  ASSERT_TRUE(w.LoadLicense(error)) << error;
  EXPECT_EQ(w.LicenseText, "Licence text\r\nsecond line\r\n");
  EXPECT_FALSE(w.ContinueEnabled);
  w.SetLicenceAccepted(true);
  EXPECT_TRUE(w.ContinueEnabled);
  w.SetLicenceAccepted(false);
  EXPECT_FALSE(w.ContinueEnabled);
  EXPECT_FALSE(w.Continue(error));
  EXPECT_EQ(w.Step, WizardStep::Licence);
  w.SetLicenceAccepted(true);

  struct Expect {
    WizardStep step;
    const char* label;
    const char* caption;
    bool enabled;
  };
  auto check = [&](const Expect& e) {
    EXPECT_EQ(w.Step, e.step);
    EXPECT_EQ(w.ToDoLabel(), e.label);
    EXPECT_EQ(w.ContinueCaption(), e.caption);
    EXPECT_EQ(w.ContinueEnabled, e.enabled) << e.label;
  };
  check({WizardStep::Licence, "License agreement", "Continue", true});
  ASSERT_TRUE(w.Continue(error)) << error;
  check({WizardStep::Directory, "Choose installation directory", "Continue", true});
  // Before any choice, the directory page offers a non-empty default.
  EXPECT_FALSE(w.InstallDrive.empty());  // the working directory at first
  // The trailing slash checks that a target given with a final separator is accepted.
  w.InstallDrive = target + "/";
  ASSERT_TRUE(w.Continue(error)) << error;
  // The web server page opens with Continue disabled until a server is chosen. Choosing Apache
  // alone is not enough, because it waits for an httpd.conf.
  check({WizardStep::WebServer, "Webserver configuration", "Continue", false});
  w.ChooseApache();
  EXPECT_FALSE(w.ContinueEnabled);  // waits for a file
  // Switching to another server enables Continue at once, since no configuration file is needed.
  w.ChooseOtherServer();
  check({WizardStep::WebServer, "Webserver configuration", "Continue", true});
  ASSERT_TRUE(w.Continue(error)) << error;
  // The Configuration page keeps the web server label but captions its button "Finishing".
  check({WizardStep::Configuration, "Webserver configuration", "Finishing", true});
  // ConfigMemo holds the package's webserver_config.txt split at its newlines, with the "\n"
  // removed from each line.
  EXPECT_EQ(w.ConfigMemo[0], "Other servers:");
  EXPECT_EQ(w.ConfigMemo[1], "map .qvc to CGI");
  ASSERT_TRUE(w.Continue(error)) << error;
  check({WizardStep::Finish, "Installation completed", "Close", true});
  EXPECT_EQ(w.FinishLines()[5], "admin / quill");
  ASSERT_TRUE(w.Continue(error)) << error;
  EXPECT_EQ(w.Step, WizardStep::Closed);
}

TEST_F(InstallerTree, DeploysThePackagesLayoutAndKeepsSessionsOnReinstall) {
  InstallerWizard w(pkg);
  ToWebServerPage(w);
  // Every copy is compared byte for byte with its package source.
  const std::string d = target + "/qv_admin_light";
  for (const char* f : {"/bin/tool.exe", "/css/a.css", "/images/a.svg", "/shtml/login.shtml", "/users/admin.xml",
                        "/conf.xml", "/groups.xml"})
    EXPECT_EQ(ReadFileBytes(d + f), ReadFileBytes(pkg + "/qv_admin_light" + f)) << f;
  struct stat st {};
  ASSERT_EQ(::stat((target + "/qv_admin_light.qvc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the program keeps its permissions";
  // The sessions directory is made inside qv_admin_light, while log and Temp are made beside it in
  // the target directory.
  for (const char* dir : {"/sessions", "/../log", "/../Temp"}) EXPECT_TRUE(Exists(d + dir)) << dir;
  // Not copied: deeper directories, hidden files, the package's sessions.
  for (const char* f : {"/css/deeper", "/css/deeper/no.css", "/css/.hidden", "/sessions/stale.xml"})
    EXPECT_FALSE(Exists(d + f)) << f;

  // A second installation replaces every shipped file and keeps the rest.
  WriteFileBytes(d + "/conf.xml", "changed");
  WriteFileBytes(d + "/sessions/admin.xml", "live session");
  WriteFileBytes(d + "/users/added.xml", "added account");
  // A second wizard over the same target overwrites conf.xml with the package's copy but leaves
  // files the package does not ship untouched.
  InstallerWizard again(pkg);
  ToWebServerPage(again);
  EXPECT_EQ(ReadFileBytes(d + "/conf.xml"), ReadFileBytes(pkg + "/qv_admin_light/conf.xml"));
  EXPECT_EQ(ReadFileBytes(d + "/sessions/admin.xml"), "live session");
  EXPECT_EQ(ReadFileBytes(d + "/users/added.xml"), "added account");
}

TEST_F(InstallerTree, AChosenPasswordGoesIntoConfXmlAsItsDigest) {
  InstallerWizard w(pkg);
  // The password must be set before ToWebServerPage, because it is applied while the files are
  // copied.
  w.AdminPassword = "abc";
  ToWebServerPage(w);
  // Only the element's text changes: the XML header, the indentation and the CRLF endings stay as
  // shipped.
  EXPECT_EQ(ReadFileBytes(target + "/qv_admin_light/conf.xml"),
            "<?xml version=\"1.0\"?>\r\n\r\n<conf>\r\n  <enabled>true</enabled>\r\n"
            "  <adminpassword>2555380112-2958021180-2101319382-1920983336</adminpassword>\r\n</conf>\r\n");
  // With a chosen password, the finish text no longer prints it.
  EXPECT_EQ(w.FinishLines()[5], "admin / (the password you chose)");

  // A conf.xml without the element gets one.
  WriteFileBytes(pkg + "/qv_admin_light/conf.xml", "<conf>\n  <enabled>true</enabled>\n</conf>\n");
  InstallerWizard w2(pkg);
  w2.AdminPassword = "abc";
  ToWebServerPage(w2);
  EXPECT_EQ(ReadFileBytes(target + "/qv_admin_light/conf.xml"),
            "<conf>\n  <enabled>true</enabled>\n  <adminpassword>2555380112-2958021180-2101319382-1920983336"
            "</adminpassword>\n</conf>\n");
}

// A directory stands where groups.xml would be copied. Opening it for writing fails with "Is a
// directory", and the error names both source and target.
TEST_F(InstallerTree, AFailingCopyIsReportedAndTheWizardStays) {
  // The target of one copy is a directory: the copy cannot replace it.
  ::mkdir((root_ + "/www").c_str(), 0755);
  ::mkdir((root_ + "/www/deep").c_str(), 0755);
  ::mkdir(target.c_str(), 0755);
  ::mkdir((target + "/qv_admin_light").c_str(), 0755);
  ::mkdir((target + "/qv_admin_light/groups.xml").c_str(), 0755);
  // A file already in the target must survive the failed copy.
  WriteFileBytes(target + "/qv_admin_light/sessions_keep", "kept");
  InstallerWizard w(pkg);
  std::string error;
  ASSERT_TRUE(w.LoadLicense(error));
  w.SetLicenceAccepted(true);
  ASSERT_TRUE(w.Continue(error));
  w.InstallDrive = target;
  EXPECT_FALSE(w.Continue(error));
  EXPECT_EQ(error, "cannot copy " + pkg + "/qv_admin_light/groups.xml to " + target +
                       "/qv_admin_light/groups.xml: Is a directory");
  // After the failure the wizard stays on the Directory page with Continue still enabled, so
  // another directory can be chosen.
  EXPECT_EQ(w.Step, WizardStep::Directory);
  EXPECT_TRUE(w.ContinueEnabled);
  EXPECT_EQ(ReadFileBytes(target + "/qv_admin_light/sessions_keep"), "kept");

  // A directory that cannot be made: a file stands where it should go.
  WriteFileBytes(root_ + "/blocker", "x");
  // A path below a regular file cannot be created, and the error carries the system's "Not a
  // directory" text.
  w.InstallDrive = root_ + "/blocker/tool";
  EXPECT_FALSE(w.Continue(error));
  EXPECT_EQ(error, "cannot create the directory " + root_ + "/blocker/tool: Not a directory");

  // A package without its licence keeps the wizard on the first page.
  ::unlink((pkg + "/installer/license.txt").c_str());
  InstallerWizard nolicence(pkg);
  EXPECT_FALSE(nolicence.LoadLicense(error));
  EXPECT_EQ(error, "cannot read " + pkg + "/installer/license.txt: No such file or directory");
  nolicence.SetLicenceAccepted(true);
  // Without a loaded licence, accepting it does not enable Continue.
  EXPECT_FALSE(nolicence.ContinueEnabled);
}

TEST_F(InstallerTree, ApacheAnalysisWritesTheAccessFilesAndApplyWritesTheConfOnce) {
  const std::string conf = root_ + "/httpd.conf";
  WriteFileBytes(conf, "ServerRoot \"/x\"\n#AddHandler cgi-script .cgi\n");
  ::chmod(conf.c_str(), 0640);
  InstallerWizard w(pkg);
  ToWebServerPage(w);
  // The account is handed over only when the test runs as root, so the failing Continue is checked
  // only under euid 0.
  w.ServerUser = "nobody-here-xyz";  // never handed over: not an account of this machine
  std::string error;
  w.ChooseApache();
  // A conf file that cannot be read leaves Continue disabled. A readable one then enables it.
  EXPECT_FALSE(w.LoadHttpdConf(root_ + "/missing.conf", error));
  EXPECT_FALSE(w.ContinueEnabled);
  ASSERT_TRUE(w.LoadHttpdConf(conf, error)) << error;
  EXPECT_TRUE(w.ContinueEnabled);
  if (::geteuid() == 0) {
    EXPECT_FALSE(w.Continue(error));
    EXPECT_EQ(error, "cannot give the writable directories to nobody-here-xyz: no such user");
  }
  w.ServerUser.clear();  // httpd.conf names no User: the memo says what to do
  ASSERT_TRUE(w.Continue(error)) << error;
  EXPECT_EQ(w.Step, WizardStep::Configuration);
  // With Apache on the Configuration page, Continue stays disabled until the configuration is
  // applied. AccessFile is empty until then, and is "_htaccess" afterwards.
  EXPECT_FALSE(w.ContinueEnabled);
  // The only AddHandler line is commented out, so the wizard reports that a handler change is
  // needed.
  EXPECT_TRUE(w.HandlerChangeNeeded);
  EXPECT_EQ(w.AccessFile, "");

  // Directories that must not be reached from outside get an access file that refuses every
  // request, because no user file exists.
  const std::string lock = "AuthType Basic\r\nAuthName \"No access\"\r\nAuthUserFile \"/dev/null/nofile\"\r\nRequire user\r\n";
  // The target's own access file only turns on CGI execution.
  EXPECT_EQ(ReadFileBytes(target + "/_htaccess"), "Options +ExecCGI\r\n");
  for (const char* dir : {"/qv_admin_light", "/qv_admin_light/bin", "/qv_admin_light/sessions",
                          "/qv_admin_light/shtml", "/qv_admin_light/users", "/log", "/Temp"})
    EXPECT_EQ(ReadFileBytes(target + dir + "/_htaccess"), lock) << dir;
  // Only the style sheets and images are open to everyone.
  for (const char* dir : {"/qv_admin_light/css", "/qv_admin_light/images"})
    EXPECT_NE(ReadFileBytes(target + dir + "/_htaccess").find("Require all granted"), std::string::npos) << dir;
  const std::string memo = JoinLines(w.ConfigMemo, "\n");
  // The memo names sessions as a directory that must be writable by the web server's user.
  EXPECT_NE(memo.find("Only these directories must be writable by the web server's user:\n    " + target +
                      "/qv_admin_light/sessions\n"),
            std::string::npos)
      << memo;
  // Analysis alone leaves httpd.conf byte for byte as it was.
  EXPECT_EQ(ReadFileBytes(conf), "ServerRoot \"/x\"\n#AddHandler cgi-script .cgi\n") << "analysis writes no configuration";

  ASSERT_TRUE(w.ApplyHttpdConf(error)) << error;
  EXPECT_TRUE(w.ContinueEnabled);
  EXPECT_EQ(w.ConfigMemo.back(), "httpd.conf changed");
  const std::string applied = ReadFileBytes(conf);
  // Applying turns the commented AddHandler into an active one with .qvc added, then appends a
  // block for the target. Because this file sets no Timeout or RequestReadTimeout, the block also
  // adds both limits.
  EXPECT_EQ(applied,
            "ServerRoot \"/x\"\nAddHandler cgi-script .qvc .cgi\n\n#qv_admin configuration\n<Directory \"" + target +
                "/\">\n    Options Indexes FollowSymLinks ExecCGI\n    AllowOverride All\n"
                "    # The program's own Content-Length goes out, so that a download cut short looks short.\n"
                "    <IfModule env_module>\n        SetEnv ap_trust_cgilike_cl 1\n    </IfModule>\n"
                "    # Moving a large upload into place keeps the program silent for minutes.\n"
                "    <IfModule cgid_module>\n        CGIDScriptTimeout 300\n    </IfModule>\n"
                "</Directory>\n\nAccessFilename _htaccess\n\n"
                "# A client that sends its request slowly or not at all must not hold a worker.\n"
                "<IfModule reqtimeout_module>\n"
                "    RequestReadTimeout header=20-40,MinRate=500 body=20,MinRate=500\n</IfModule>\nTimeout 60\n");
  struct stat st {};
  ASSERT_EQ(::stat(conf.c_str(), &st), 0);
  // Rewriting httpd.conf keeps its 0640 mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "httpd.conf keeps its permissions";
  // A second apply succeeds but finds everything already in place, so the file stays identical.
  ASSERT_TRUE(w.ApplyHttpdConf(error));
  EXPECT_EQ(ReadFileBytes(conf), applied) << "a second press changes nothing";
  EXPECT_EQ(w.AccessFile, "_htaccess");
}

TEST_F(InstallerTree, OtherServerWritesNoAccessFileAndNoConfiguration) {
  const std::string conf = root_ + "/httpd.conf";
  WriteFileBytes(conf, "#AddHandler cgi-script .cgi\n");
  InstallerWizard w(pkg);
  ToWebServerPage(w);
  std::string error;
  w.ChooseApache();
  ASSERT_TRUE(w.LoadHttpdConf(conf, error));
  // Switching away from Apache after loading a file neither deletes nor changes that file.
  w.ChooseOtherServer();  // a file loaded before the switch is left alone
  ASSERT_TRUE(w.Continue(error)) << error;
  // Apply is refused for another server.
  EXPECT_FALSE(w.ApplyHttpdConf(error));
  // Neither access file name is written anywhere.
  for (const char* f : {"/_htaccess", "/.htaccess", "/qv_admin_light/_htaccess", "/qv_admin_light/bin/_htaccess"})
    EXPECT_FALSE(Exists(target + f)) << f;
  EXPECT_EQ(ReadFileBytes(conf), "#AddHandler cgi-script .cgi\n");
}

// Bounds that an included file sets are the administrator's: nothing that
// would override them is appended to the main file.
TEST_F(InstallerTree, BoundsSetInIncludedFilesAreKept) {
  // The layout has ServerRoot pointing at srv, with Include paths relative to it. The commented
  // Include line must be ignored.
  for (const char* d : {"/srv", "/srv/conf", "/srv/conf/extra", "/srv/conf/more"}) ::mkdir((root_ + d).c_str(), 0755);
  const std::string conf = root_ + "/srv/conf/httpd.conf";
  WriteFileBytes(conf, "ServerRoot \"" + root_ + "/srv\"\nInclude conf/extra/own.conf\n"
                       "IncludeOptional \"conf/more/*.conf\"\n#Include conf/extra/httpd-default.conf\n");
  // The included files set Timeout and RequestReadTimeout themselves, so the appended block must
  // add neither.
  WriteFileBytes(root_ + "/srv/conf/extra/own.conf", "Timeout 120\n");
  WriteFileBytes(root_ + "/srv/conf/more/b.conf", "<IfModule reqtimeout_module>\n  RequestReadTimeout body=5\n</IfModule>\n");
  InstallerWizard w(pkg);
  ToWebServerPage(w);
  std::string error;
  w.ChooseApache();
  ASSERT_TRUE(w.LoadHttpdConf(conf, error)) << error;
  w.ServerUser = "";
  ASSERT_TRUE(w.Continue(error)) << error;
  ASSERT_TRUE(w.ApplyHttpdConf(error)) << error;
  const std::string applied = ReadFileBytes(conf);
  EXPECT_EQ(applied.find("RequestReadTimeout"), std::string::npos) << applied;
  EXPECT_EQ(applied.find("Timeout 60"), std::string::npos) << applied;
  // A Timeout of 120 s gives CGI programs less than a long upload needs.
  EXPECT_NE(applied.find("        CGIDScriptTimeout 300\n"), std::string::npos) << applied;
}

// The distribution's own files keep their say: mod_reqtimeout is enabled with
// its configuration (whose RequestReadTimeout stands), and apache2.conf's
// Timeout stays; nothing that would override them is appended.
TEST_F(InstallerTree, SplitLayoutGetsItsCgiModuleEnabledByLinks) {
  // This is a split layout: apache2.conf, an envvars file with the run user, and modules enabled
  // by links from mods-enabled to mods-available.
  const std::string etc = root_ + "/apache2";
  for (const char* d : {"", "/mods-available", "/mods-enabled"}) ::mkdir((etc + d).c_str(), 0755);
  const std::string apache2 =
      "# AccessFileName: the name\nAccessFileName .htaccess\nUser ${APACHE_RUN_USER}\nTimeout 300\n";
  WriteFileBytes(etc + "/apache2.conf", apache2);
  WriteFileBytes(etc + "/envvars", "export APACHE_RUN_USER=nobody-here-xyz\n");
  for (const char* f : {"cgid.load", "cgid.conf", "mpm_event.load", "reqtimeout.load"})
    WriteFileBytes(etc + "/mods-available/" + f, f);
  WriteFileBytes(etc + "/mods-available/reqtimeout.conf",
                 "<IfModule reqtimeout_module>\n\tRequestReadTimeout header=20-40,minrate=500\n</IfModule>\n");
  ::symlink("../mods-available/mpm_event.load", (etc + "/mods-enabled/mpm_event.load").c_str());
  InstallerWizard w(pkg);
  ToWebServerPage(w);
  std::string error;
  w.ChooseApache();
  ASSERT_TRUE(w.LoadHttpdConf(etc + "/apache2.conf", error));
  if (::geteuid() == 0) {
    // The account comes from envvars; this one does not exist here.
    EXPECT_FALSE(w.Continue(error));
    EXPECT_EQ(error, "cannot give the writable directories to nobody-here-xyz: no such user");
    // An empty run user lets the next Continue pass even as root.
    WriteFileBytes(etc + "/envvars", "export APACHE_RUN_USER=\n");
  }
  ASSERT_TRUE(w.Continue(error)) << error;
  // The access file name is taken from the AccessFileName directive, so the memo does not ask for
  // AccessFilename.
  EXPECT_EQ(w.AccessFile, ".htaccess");
  EXPECT_TRUE(Exists(target + "/qv_admin_light/.htaccess"));
  const std::string memo = JoinLines(w.ConfigMemo, "\n");
  EXPECT_NE(memo.find("load mod_cgid.\nEnable it as a2enmod does (links in mods-enabled):\na2enmod cgid\n"),
            std::string::npos)
      << memo;
  EXPECT_EQ(memo.find("AccessFilename"), std::string::npos);
  EXPECT_NE(memo.find("load mod_reqtimeout.\nEnable it as a2enmod does (links in mods-enabled):\na2enmod reqtimeout\n"),
            std::string::npos)
      << memo;
  // Neither the memo nor the appended text mentions Timeout, because apache2.conf already sets
  // one.
  EXPECT_EQ(memo.find("Timeout"), std::string::npos) << memo;
  ASSERT_TRUE(w.ApplyHttpdConf(error)) << error;
  for (const char* module : {"cgid", "reqtimeout"}) {
    char link[256] = {};
    // readlink does not write a terminating NUL, so the buffer starts zeroed and at most size-1
    // bytes are read.
    ASSERT_GT(::readlink((etc + "/mods-enabled/" + module + ".load").c_str(), link, sizeof link - 1), 0) << module;
    EXPECT_EQ(std::string(link), std::string("../mods-available/") + module + ".load");
    EXPECT_TRUE(Exists(etc + "/mods-enabled/" + module + ".conf")) << module;
  }
  const std::string applied = ReadFileBytes(etc + "/apache2.conf");
  // rfind(x, 0) == 0 tests for a prefix: the original text is kept unchanged at the start of the
  // file.
  EXPECT_EQ(applied.rfind(apache2, 0), 0u) << "the administrator's lines stay as they were";
  // The search starts after the original text, so it only looks at what was appended.
  EXPECT_EQ(applied.find("Timeout", apache2.size()), std::string::npos) << applied;
  EXPECT_NE(applied.find("SetEnv ap_trust_cgilike_cl 1"), std::string::npos) << applied;
  // The memo's last two lines record the enabled modules, with reqtimeout before cgid.
  EXPECT_EQ(w.ConfigMemo[w.ConfigMemo.size() - 2], "Module enabled: mod_reqtimeout");
  EXPECT_EQ(w.ConfigMemo.back(), "CGI module enabled: mod_cgid");
}

// ---- command line ------------------------------------------------------------------------

TEST(InstallerCommandLine, Parsing) {
  // An empty error string means the arguments must parse. Otherwise the expected message is
  // compared with the parser's error.
  struct Case {
    std::vector<std::string> args;
    const char* error;  // "" when it parses
  } cases[] = {
      {{"--target", "/t", "--accept-license", "--apache", "/etc/httpd.conf", "--apply"}, ""},
      {{"--target=/t", "--package=/p", "--accept-license", "--other-server", "--admin-password-stdin"}, ""},
      {{"--target", "/t"}, ""},  // shows the licence
      {{"--help"}, ""},
      {{"--accept-license", "--other-server"}, "--target DIR is required"},
      {{"--target", "/t", "--accept-license"}, "choose the web server: --apache HTTPD_CONF or --other-server"},
      {{"--target", "/t", "--accept-license", "--other-server", "--apache", "x"},
       "choose the web server: --apache HTTPD_CONF or --other-server"},
      {{"--target", "/t", "--accept-license", "--other-server", "--apply"}, "--apply needs --apache HTTPD_CONF"},
      {{"--target"}, "--target needs a value"},
      {{"--target", "/t", "--bogus"}, "unknown argument: --bogus"},
  };
  for (const auto& c : cases) {
    CommandLine line;
    std::string error;
    bool ok = ParseCommandLine(c.args, line, error);
    // On success an empty string is compared, so a case that should fail but parses also shows up
    // as a mismatch.
    EXPECT_EQ(ok ? std::string() : error, c.error) << c.args[0];
  }
  CommandLine line;
  std::string error;
  // Options accept both "--name=value" and "--name value". Without --apply, apply stays false.
  ASSERT_TRUE(ParseCommandLine({"--target=/t", "--package", "/p", "--accept-license", "--apache=/c"}, line, error));
  EXPECT_EQ(line.target, "/t");
  EXPECT_EQ(line.package, "/p");
  EXPECT_EQ(line.apacheConf, "/c");
  EXPECT_FALSE(line.apply);
}

TEST_F(InstallerTree, CommandLineRuns) {
  // Each run parses the arguments, then runs with standard input taken from input and both output
  // streams captured in strings.
  auto run = [&](const std::vector<std::string>& args, const std::string& input, std::string& out, std::string& err) {
    CommandLine line;
    std::string error;
    EXPECT_TRUE(ParseCommandLine(args, line, error)) << error;
    std::istringstream in(input);
    std::ostringstream o, e;
    int code = RunCommandLine(line, in, o, e);
    out = o.str();
    err = e.str();
    return code;
  };
  std::string out, err;
  // Without acceptance: the licence and how to accept it, nothing installed.
  EXPECT_EQ(run({"--target", target, "--package", pkg}, "", out, err), kExitNotAccepted);
  EXPECT_EQ(out.rfind("Licence text\r\nsecond line\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("--accept-license"), std::string::npos);
  EXPECT_FALSE(Exists(target));

  // Only the first line of standard input is the password. Its trailing "\r" is dropped, so the
  // digest of "s3cret" appears in conf.xml.
  EXPECT_EQ(run({"--target", target, "--package", pkg, "--accept-license", "--other-server", "--admin-password-stdin"},
                "s3cret\r\nignored\n", out, err),
            kExitOk)
      << err;
  // The output starts with the web server notes, and the finish text follows later.
  EXPECT_EQ(out.rfind("Other servers:\nmap .qvc to CGI\n", 0), 0u) << out;
  EXPECT_NE(out.find("Installation completed\nPlease restart your webserver\n"), std::string::npos) << out;
  EXPECT_NE(out.find("admin / (the password you chose)"), std::string::npos);
  EXPECT_NE(ReadFileBytes(target + "/qv_admin_light/conf.xml").find(Md5Text("s3cret")), std::string::npos);

  // "." and ".." are resolved before the path is shown or configured.
  EXPECT_EQ(run({"--target", root_ + "/www/./deep/../deep//tool/", "--package", pkg + "/x/..", "--accept-license",
                 "--other-server"},
                "", out, err),
            kExitOk)
      << err;
  EXPECT_NE(out.find("\n    " + target + "/log\n"), std::string::npos) << out;

  // An empty first line is no password: the run fails with a message prefixed by the program name.
  EXPECT_EQ(run({"--target", target, "--package", pkg, "--accept-license", "--other-server", "--admin-password-stdin"},
                "\n", out, err),
            kExitFailed);
  EXPECT_EQ(err, "qv_admin_installer: --admin-password-stdin: no password on the first line of standard input\n");

  // An unreadable httpd.conf makes the run fail, and the system's error text is passed through.
  EXPECT_EQ(run({"--target", target, "--package", pkg, "--accept-license", "--apache", root_ + "/none.conf"}, "", out,
                err),
            kExitFailed);
  EXPECT_EQ(err, "qv_admin_installer: cannot read " + root_ + "/none.conf: No such file or directory\n");
}
