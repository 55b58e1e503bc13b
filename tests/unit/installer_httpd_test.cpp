// What the installer proposes for an httpd.conf and what it writes into it:
// the handler line (commented, active, missing), the access file name
// (active, commented, missing), the CGI module, and the web server's account.
#include <gtest/gtest.h>

#include <string>

#include "installer/HttpdConf.h"

using namespace qv::installer;

namespace {

const std::string kDir = "/srv/www/tool";

CgiModule Loaded() {
  CgiModule m;
  m.state = CgiModule::State::Loaded;
  m.module = "cgid";
  return m;
}

std::string Joined(const Lines& lines) { return JoinLines(lines, "\n"); }

}  // namespace

TEST(InstallerHttpd, HandlerLineRule) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"#AddHandler cgi-script .cgi", "AddHandler cgi-script .qvc .cgi"},
      {"   ##  AddHandler cgi-script .cgi  ", "AddHandler cgi-script .qvc .cgi"},
      {"# #AddHandler cgi-script .cgi", "AddHandler cgi-script .qvc .cgi"},  // no comment is left behind
      {"\tAddHandler CGI-Script .pl", "AddHandler CGI-Script .qvc .pl"},
      {"AddHandler cgi-script .qvc .cgi", "AddHandler cgi-script .qvc .cgi"},
      {"#AddHandler cgi-script", "AddHandler cgi-script .qvc"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewHandlerLine(c.in), c.out) << "[" << c.in << "]";
}

// Only an AddHandler directive is the handler line: a line of another
// directive that mentions it is left alone (changing it would turn that
// directive on).
TEST(InstallerHttpd, HandlerLineIsAnAddHandlerDirective) {
  struct Case {
    Lines lines;
    int line;
  } cases[] = {
      {{"# comment", "  #AddHandler cgi-script .cgi"}, 1},
      {{"AddHandler cgi-script .cgi"}, 0},
      {{"#LoadModule cgi_module m/modAddHandler cgi-script .cgi"}, -1},
      {{"# To map it: AddHandler cgi-script .cgi", "#AddHandler cgi-script .cgi"}, 1},
      {{"AddHandlerX cgi-script"}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindHandlerLine(c.lines), c.line) << c.lines.front();
}

TEST(InstallerHttpd, MemoForCommentedActiveAndMissingHandler) {
  const CgiModule loaded = Loaded();
  struct Case {
    const char* name;
    Lines conf;
    bool changeNeeded;
    const char* memoTail;  // the memo after the directory block
  } cases[] = {
      {"commented handler, no AccessFileName",
       {"ServerRoot \"/x\"", "    #AddHandler cgi-script .cgi", "#AccessFileName .htaccess"},
       true,
       "\nChange the following line:\nOldLine:     #AddHandler cgi-script .cgi\n"
       "NewLine: AddHandler cgi-script .qvc .cgi\n\nAdd the following line:\nAccessFilename _htaccess\n"},
      {"active handler with .qvc, active AccessFileName",
       {"AddHandler cgi-script .qvc .cgi", "AccessFileName .htaccess # per directory"},
       false, ""},
      {"active handler without .qvc",
       {"AddHandler cgi-script .cgi", "AccessFileName .htaccess"},
       true,
       "\nChange the following line:\nOldLine: AddHandler cgi-script .cgi\nNewLine: AddHandler cgi-script .qvc .cgi\n"},
      {"no handler at all",
       {"AccessFileName .htaccess"},
       true, "\nAdd the following line:\nAddHandler cgi-script .qvc\n"},
  };
  for (const auto& c : cases) {
    HttpdProposal p = ProposeHttpdChanges(c.conf, kDir, loaded);
    EXPECT_EQ(p.handlerChangeNeeded, c.changeNeeded) << c.name;
    std::string head =
        "The following lines have to be changed in your httpd.conf:\n\n\nAdd the following lines: \n"
        "<Directory \"/srv/www/tool/\">\n    Options Indexes FollowSymLinks ExecCGI\n    AllowOverride All\n"
        "</Directory>\n";
    EXPECT_EQ(Joined(p.memo), head + c.memoTail) << c.name;
  }
}

TEST(InstallerHttpd, AccessFileNameComesFromTheActiveDirectiveOnly) {
  struct Case {
    Lines conf;
    const char* name;
  } cases[] = {
      {{"AccessFileName .htaccess"}, ".htaccess"},
      {{"  accessfilename .HTAccess   # where to look"}, ".htaccess"},
      {{"#AccessFileName .htaccess"}, ""},
      {{"ServerRoot /x"}, ""},
      // A comment that mentions the directive before the real one (as a
      // distribution's apache2.conf does) must not hide it: the server would
      // otherwise be switched to another name for every site.
      {{"# AccessFileName: The name of the file to look for", "AccessFileName .htaccess"}, ".htaccess"},
      {{"AccessFileNameX .x"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ActiveAccessFileName(c.conf), c.name) << Joined(c.conf);
}

// Text that holds a handler line inside another line is no handler: Apply
// adds one, and the next installation finds nothing left to change.
TEST(InstallerHttpd, ApplyAddsTheHandlerWhereOnlyOtherTextMentionsIt) {
  for (Lines conf : {Lines{"#LoadModule cgi_module m/modAddHandler cgi-script .cgi"},
                     Lines{"AddHAddHandler cgi-script .qvc .cgi&x"}}) {
    const Lines before = conf;
    const CgiModule loaded = Loaded();
    HttpdProposal p = ProposeHttpdChanges(conf, kDir, loaded);
    ApplyHttpdChanges(conf, kDir, p.handlerChangeNeeded, p.accessFile, loaded);
    EXPECT_EQ(conf.front(), before.front()) << "the other line stays as it was";
    EXPECT_GE(FindHandlerLine(conf), 1) << Joined(conf);
    EXPECT_FALSE(ProposeHttpdChanges(conf, kDir, loaded).handlerChangeNeeded) << Joined(conf);
  }
}

TEST(InstallerHttpd, ApplyWritesTheBlockOnceAndChangesTheHandlerInPlace) {
  Lines conf = {"ServerRoot \"/x\"", "<IfModule mime_module>", "    #AddHandler cgi-script .cgi", "</IfModule>"};
  const CgiModule loaded = Loaded();
  HttpdProposal p = ProposeHttpdChanges(conf, kDir, loaded);
  ApplyHttpdChanges(conf, kDir, p.handlerChangeNeeded, p.accessFile, loaded);
  const Lines expected = {"ServerRoot \"/x\"",
                          "<IfModule mime_module>",
                          "AddHandler cgi-script .qvc .cgi",
                          "</IfModule>",
                          "",
                          "#qv_admin configuration",
                          "<Directory \"/srv/www/tool/\">",
                          "    Options Indexes FollowSymLinks ExecCGI",
                          "    AllowOverride All",
                          "</Directory>",
                          "",
                          "AccessFilename _htaccess"};
  EXPECT_EQ(conf, expected);
  // Again, as a second press or a second installation into the same place does.
  HttpdProposal again = ProposeHttpdChanges(conf, kDir, loaded);
  EXPECT_FALSE(again.handlerChangeNeeded);
  EXPECT_EQ(again.accessFile, "_htaccess");
  ApplyHttpdChanges(conf, kDir, true, "", loaded);
  EXPECT_EQ(conf, expected);

  // Without any handler line the default one is appended after the block.
  Lines bare = {"Listen 80"};
  ApplyHttpdChanges(bare, kDir, true, ".htaccess", loaded);
  EXPECT_EQ(bare.back(), "AddHandler cgi-script .qvc");
  EXPECT_EQ(bare[bare.size() - 3], "</Directory>");
}

TEST(InstallerHttpd, CgiModuleOfASingleFile) {
  // The threaded MPM wants mod_cgid; its commented line is activated.
  Lines upstream = {"LoadModule mpm_event_module modules/mod_mpm_event.so", "<IfModule !mpm_prefork_module>",
                    "\t#LoadModule cgid_module modules/mod_cgid.so", "</IfModule>", "<IfModule mpm_prefork_module>",
                    "\t#LoadModule cgi_module modules/mod_cgi.so", "</IfModule>"};
  CgiModule m = FindCgiModuleInFile(upstream);
  EXPECT_EQ(m.state, CgiModule::State::Missing);
  EXPECT_EQ(m.module, "cgid");
  EXPECT_EQ(m.commentedLine, 2);
  EXPECT_EQ(m.newLine, "\tLoadModule cgid_module modules/mod_cgid.so");
  HttpdProposal p = ProposeHttpdChanges(upstream, kDir, m);
  EXPECT_NE(Joined(p.memo).find("load mod_cgid.\nChange the following line:\n"
                                "OldLine: \t#LoadModule cgid_module modules/mod_cgid.so\n"
                                "NewLine: \tLoadModule cgid_module modules/mod_cgid.so\n"),
            std::string::npos)
      << Joined(p.memo);
  ApplyHttpdChanges(upstream, kDir, false, ".htaccess", m);
  EXPECT_EQ(upstream[2], "\tLoadModule cgid_module modules/mod_cgid.so");
  EXPECT_EQ(upstream[5], "\t#LoadModule cgi_module modules/mod_cgi.so");
  EXPECT_EQ(FindCgiModuleInFile(upstream).state, CgiModule::State::Loaded);

  // Prefork wants mod_cgi; with no line for it, one is added beside the others.
  m = FindCgiModuleInFile({"LoadModule mpm_prefork_module \"/usr/lib/apache2/modules/mod_mpm_prefork.so\""});
  EXPECT_EQ(m.module, "cgi");
  EXPECT_EQ(m.newLine, "LoadModule cgi_module /usr/lib/apache2/modules/mod_cgi.so");
  // No LoadModule at all: the modules come from elsewhere, nothing is said.
  m = FindCgiModuleInFile({"Include conf/modules.conf"});
  EXPECT_EQ(m.state, CgiModule::State::Unknown);
  EXPECT_EQ(Joined(ProposeHttpdChanges({"AddHandler cgi-script .qvc", "AccessFileName .h"}, kDir, m).memo).find("CGI module"),
            std::string::npos);

  // A split layout decides by its enabled modules.
  EXPECT_EQ(FindCgiModuleInSplitLayout({"mpm_event.load", "mime.load"}).state, CgiModule::State::Missing);
  EXPECT_EQ(FindCgiModuleInSplitLayout({"mpm_event.load", "mime.load"}).newLine, "a2enmod cgid");
  EXPECT_EQ(FindCgiModuleInSplitLayout({"mpm_prefork.load"}).module, "cgi");
  EXPECT_EQ(FindCgiModuleInSplitLayout({"mpm_event.load", "cgid.load"}).state, CgiModule::State::Loaded);
}

TEST(InstallerHttpd, TheServersAccount) {
  EXPECT_EQ(UserDirective({"# User nobody", "<IfModule unixd_module>", "User daemon", "Group daemon"}), "daemon");
  EXPECT_EQ(UserDirective({"User ${APACHE_RUN_USER}"}), "${APACHE_RUN_USER}");
  EXPECT_EQ(UserDirective({"UserDir public_html"}), "");
  const Lines envvars = {"unset HOME", "export APACHE_RUN_USER=www-data", "export APACHE_RUN_GROUP='www-data'",
                         "APACHE_RUN_USER=\"web\" # later wins"};
  EXPECT_EQ(ShellVariable(envvars, "APACHE_RUN_USER"), "web");
  EXPECT_EQ(ShellVariable(envvars, "APACHE_RUN_GROUP"), "www-data");
  EXPECT_EQ(ShellVariable(envvars, "APACHE_LOG_DIR"), "");
  auto lookup = [](const std::string& name, void*) { return name == "U" ? std::string("www-data") : std::string(); };
  EXPECT_EQ(ExpandVariables("${U}", lookup, nullptr), "www-data");
  EXPECT_EQ(ExpandVariables("a${U}b${V}c${", lookup, nullptr), "awww-databc${");
}

TEST(InstallerHttpd, LinesSplitAndJoin) {
  EXPECT_EQ(SplitLines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("x\n"), Lines{"x"});
  EXPECT_EQ(JoinLines({"a", "b"}, "\r\n"), "a\r\nb\r\n");
}
