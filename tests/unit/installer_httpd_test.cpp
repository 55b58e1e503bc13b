// What the installer proposes for an httpd.conf and what it writes into it:
// the handler line (commented, active, missing), the access file name
// (active, commented, missing), the CGI module, and the web server's account.
#include <gtest/gtest.h>

#include <string>

#include "installer/HttpdConf.h"

using namespace qv::installer;

namespace {

// Every proposal and apply call gets this directory, and the expected "<Directory>" lines show it
// quoted with a trailing slash added.
const std::string kDir = "/srv/www/tool";

// With mod_cgid already loaded, the proposals need not ask for a CGI module, and the directory
// block may get its CGIDScriptTimeout section, which the bounds test below leaves out for mod_cgi.
CgiModule Loaded() {
  CgiModule m;
  m.state = CgiModule::State::Loaded;
  m.module = "cgid";
  return m;
}

// A configuration that bounds its clients already, with a Timeout long
// enough for CGI programs: only the program's own lines go into its block.
RequestBounds Bounded() {
  // With reqtimeout loaded, both directives marked set and a 300 second Timeout, the expected
  // block in the memo test has no CGIDScriptTimeout section. The bare apply below also gets no
  // RequestReadTimeout or Timeout line.
  RequestBounds b;
  b.reqtimeout.state = ModuleLoad::State::Loaded;
  b.readTimeoutSet = b.timeoutSet = true;
  b.timeoutSeconds = 300;
  return b;
}

// Joining with "\n" lets a memo or configuration compare as one string; every line, the last
// included, ends with the separator.
std::string Joined(const Lines& lines) { return JoinLines(lines, "\n"); }

// Only exact whole-line matches count, indentation included. Where a bool is expected below, true
// stands for exactly one copy, so a line written twice fails.
int Count(const Lines& lines, const std::string& line) {
  int n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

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
  // The new handler line drops leading blanks and every leading "#", even when a blank separates
  // them. It inserts ".qvc" right after the handler name unless it is already there, keeps the
  // letter case of directive and handler, and drops trailing blanks.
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
  // The result is the index of the first line whose directive, after blanks and "#", is exactly
  // AddHandler, or -1. The same words inside other text, or a longer word such as AddHandlerX, do
  // not count, so in the fourth case index 1 wins over the comment at 0.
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
  // Every case uses the loaded module and Bounded(), so the memo holds only the directory block
  // plus the handler and access file parts. handlerChangeNeeded is false only where an active
  // handler already lists ".qvc". A commented AccessFileName leads to "AccessFilename _htaccess"
  // being proposed, while an active one, even with a trailing comment, leaves it alone.
  for (const auto& c : cases) {
    HttpdProposal p = ProposeHttpdChanges(c.conf, kDir, loaded, Bounded());
    EXPECT_EQ(p.handlerChangeNeeded, c.changeNeeded) << c.name;
    std::string head =
        "The following lines have to be changed in your httpd.conf:\n\n\nAdd the following lines: \n"
        "<Directory \"/srv/www/tool/\">\n    Options Indexes FollowSymLinks ExecCGI\n    AllowOverride All\n"
        "    # The program's own Content-Length goes out, so that a download cut short looks short.\n"
        "    <IfModule env_module>\n        SetEnv ap_trust_cgilike_cl 1\n    </IfModule>\n"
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
  // The name is lowercased and the trailing comment dropped. A commented directive or a longer
  // word such as AccessFileNameX gives "".
  for (const auto& c : cases) EXPECT_EQ(ActiveAccessFileName(c.conf), c.name) << Joined(c.conf);
}

// Text that holds a handler line inside another line is no handler: Apply
// adds one, and the next installation finds nothing left to change.
TEST(InstallerHttpd, ApplyAddsTheHandlerWhereOnlyOtherTextMentionsIt) {
  // Both lines hold "AddHandler cgi-script" only inside other text. Apply therefore adds a handler
  // line after the first line, and a fresh proposal then finds nothing left to change.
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
  // The commented handler is rewritten where it stood, inside its IfModule section and without its
  // indentation. After the last line come a blank line, the marker comment, the directory block
  // with the CGIDScriptTimeout section, and the access file line. Because no bounds were passed,
  // the reqtimeout section and "Timeout 60" follow.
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
                          "    # The program's own Content-Length goes out, so that a download cut short looks short.",
                          "    <IfModule env_module>",
                          "        SetEnv ap_trust_cgilike_cl 1",
                          "    </IfModule>",
                          "    # Moving a large upload into place keeps the program silent for minutes.",
                          "    <IfModule cgid_module>",
                          "        CGIDScriptTimeout 300",
                          "    </IfModule>",
                          "</Directory>",
                          "",
                          "AccessFilename _htaccess",
                          "",
                          "# A client that sends its request slowly or not at all must not hold a worker.",
                          "<IfModule reqtimeout_module>",
                          "    RequestReadTimeout header=20-40,MinRate=500 body=20,MinRate=500",
                          "</IfModule>",
                          "Timeout 60"};
  EXPECT_EQ(conf, expected);
  // Again, as a second press or a second installation into the same place does.
  HttpdProposal again = ProposeHttpdChanges(conf, kDir, loaded);
  EXPECT_FALSE(again.handlerChangeNeeded);
  EXPECT_EQ(again.accessFile, "_htaccess");
  ApplyHttpdChanges(conf, kDir, true, "", loaded);
  EXPECT_EQ(conf, expected);

  // Without any handler line the default one is appended after the block.
  Lines bare = {"Listen 80"};
  // Here "</Directory>" sits three lines from the end with the handler last. No access file line
  // is written for ".htaccess", and Bounded() adds no bound lines.
  ApplyHttpdChanges(bare, kDir, true, ".htaccess", loaded, Bounded());
  EXPECT_EQ(bare.back(), "AddHandler cgi-script .qvc");
  EXPECT_EQ(bare[bare.size() - 3], "</Directory>");
}

TEST(InstallerHttpd, CgiModuleOfASingleFile) {
  // The threaded MPM wants mod_cgid; its commented line is activated.
  Lines upstream = {"LoadModule mpm_event_module modules/mod_mpm_event.so", "<IfModule !mpm_prefork_module>",
                    "\t#LoadModule cgid_module modules/mod_cgid.so", "</IfModule>", "<IfModule mpm_prefork_module>",
                    "\t#LoadModule cgi_module modules/mod_cgi.so", "</IfModule>"};
  // The file uses the event MPM and has both CGI modules commented in IfModule sections. The
  // result is Missing, names cgid, and points at index 2 with a new line that keeps the tab and
  // drops the "#".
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
  // Apply turns on only the cgid line at index 2 and leaves the cgi_module line at 5 commented,
  // after which a fresh search reports Loaded.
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

// The bounds on slow clients go in where the configuration has none, and
// nowhere else: the module loaded once (its commented line turned on rather
// than a second one added), an administrator's Timeout and
// RequestReadTimeout kept as they are, the CGI programs' own limit only for
// mod_cgid and never below what the configuration gives them; a second
// installation changes nothing.
TEST(InstallerHttpd, RequestBoundsOnlyWhereTheConfigurationHasNone) {
  const std::string event = "LoadModule mpm_event_module modules/mod_mpm_event.so";
  const std::string loadLine = "LoadModule reqtimeout_module modules/mod_reqtimeout.so";
  struct Case {
    const char* name;
    Lines conf;
    bool readTimeoutAdded, timeoutAdded, scriptTimeoutAdded;
    const char* memoModule;  // how the memo says to load mod_reqtimeout, "" when it does not
  } cases[] = {
      {"no mod_reqtimeout", {event}, true, true, true,
       "Slow clients must not tie up the server; load mod_reqtimeout.\nAdd the following line:\n"
       "LoadModule reqtimeout_module modules/mod_reqtimeout.so\n"},
      {"mod_reqtimeout commented", {event, "  # LoadModule reqtimeout_module modules/mod_reqtimeout.so"}, true, true,
       true,
       "Change the following line:\nOldLine:   # LoadModule reqtimeout_module modules/mod_reqtimeout.so\n"
       "NewLine:   LoadModule reqtimeout_module modules/mod_reqtimeout.so\n"},
      {"mod_reqtimeout active", {event, loadLine}, true, true, true, ""},
      {"the administrator's own bounds",
       {event, loadLine, "Timeout 45 # ours", "<IfModule reqtimeout_module>", "  RequestReadTimeout body=5",
        "</IfModule>"},
       false, false, true, ""},
      {"a Timeout long enough for CGI programs", {event, loadLine, "Timeout 10mi"}, true, false, false, ""},
      {"the administrator's CGIDScriptTimeout", {event, loadLine, "CGIDScriptTimeout 30"}, true, true, false, ""},
      {"prefork runs mod_cgi, which has no such limit",
       {"LoadModule mpm_prefork_module modules/mod_mpm_prefork.so", loadLine}, true, true, false, ""},
      {"mod_cgi in use under a threaded MPM", {event, loadLine, "LoadModule cgi_module modules/mod_cgi.so"}, true,
       true, false, ""},
      {"modules loaded elsewhere", {"Include conf/modules.conf"}, true, true, true, ""},
  };
  // Each case runs the sequence of an installation: detect the CGI module and the bounds, propose,
  // check the memo's words on mod_reqtimeout, apply, check what was kept and added, then install
  // again.
  for (const auto& c : cases) {
    Lines conf = c.conf;
    const CgiModule cgi = FindCgiModuleInFile(conf);
    const RequestBounds bounds = FindRequestBounds(conf);
    const HttpdProposal p = ProposeHttpdChanges(conf, kDir, cgi, bounds);
    const std::string memo = Joined(p.memo);
    if (*c.memoModule)
      EXPECT_NE(memo.find(c.memoModule), std::string::npos) << c.name << "\n" << memo;
    else
      EXPECT_EQ(memo.find("mod_reqtimeout"), std::string::npos) << c.name << "\n" << memo;

    ApplyHttpdChanges(conf, kDir, p.handlerChangeNeeded, p.accessFile, cgi, bounds);
    // Comparing by index means nothing may be inserted ahead of any administrator line. Only a
    // reqtimeout load line outside a section may change, as a commented one is turned on in place.
    for (size_t i = 0; i < c.conf.size(); ++i) {
      if (c.conf[i].find("reqtimeout_module") == std::string::npos || c.conf[i][0] == '<') {
        EXPECT_EQ(conf[i], c.conf[i]) << c.name << ": the administrator's line " << i;
      }
    }
    // State Unknown means modules come from included files. Then no reqtimeout load line is
    // expected here and its load state stays Unknown.
    const bool elsewhere = cgi.state == CgiModule::State::Unknown;
    EXPECT_EQ(FindModuleInFile(conf, "reqtimeout").state,
              elsewhere ? ModuleLoad::State::Unknown : ModuleLoad::State::Loaded)
        << c.name;
    int loads = 0;
    // Every normalised line starting with "loadmodule reqtimeout_module" is counted, so a new load
    // line added beside one that was turned on would make two.
    for (const auto& l : conf) loads += NormaliseLine(l).rfind("loadmodule reqtimeout_module", 0) == 0;
    EXPECT_EQ(loads, elsewhere ? 0 : 1) << c.name << "\n" << Joined(conf);
    EXPECT_EQ(Count(conf, "    RequestReadTimeout header=20-40,MinRate=500 body=20,MinRate=500"), c.readTimeoutAdded)
        << c.name;
    EXPECT_EQ(Count(conf, "Timeout 60"), c.timeoutAdded) << c.name;
    EXPECT_EQ(Count(conf, "        CGIDScriptTimeout 300"), c.scriptTimeoutAdded) << c.name;
    EXPECT_EQ(Count(conf, "        SetEnv ap_trust_cgilike_cl 1"), 1) << c.name;
    // What the memo proposed is what was written.
    for (const char* line : {"Timeout 60", "        CGIDScriptTimeout 300", "        SetEnv ap_trust_cgilike_cl 1"})
      EXPECT_EQ(Count(p.memo, line), Count(conf, line)) << c.name << ": " << line;
    if (!elsewhere) {
      // A module line added goes above the <IfModule> sections that ask for it.
      int module = -1, section = -1;
      for (size_t i = 0; i < conf.size(); ++i) {
        if (NormaliseLine(conf[i]).rfind("loadmodule reqtimeout_module", 0) == 0) module = static_cast<int>(i);
        if (conf[i] == "<IfModule reqtimeout_module>" && section < 0) section = static_cast<int>(i);
      }
      // The order is checked only when some "<IfModule reqtimeout_module>" section exists, whether
      // the administrator's or one that was added.
      if (section >= 0) {
        EXPECT_LT(module, section) << c.name << "\n" << Joined(conf);
      }
    }

    // After one installation FindRequestBounds must see both directives as set, the new memo must
    // not mention Timeout at all, and a second Apply must leave every line identical.
    const Lines once = conf;
    const RequestBounds after = FindRequestBounds(conf);
    EXPECT_TRUE(after.readTimeoutSet && after.timeoutSet) << c.name;
    const HttpdProposal again = ProposeHttpdChanges(conf, kDir, FindCgiModuleInFile(conf), after);
    EXPECT_EQ(Joined(again.memo).find("Timeout"), std::string::npos) << c.name << ": proposed again";
    ApplyHttpdChanges(conf, kDir, again.handlerChangeNeeded, again.accessFile, FindCgiModuleInFile(conf), after);
    EXPECT_EQ(conf, once) << c.name << ": a second installation changed the file";
  }
}

TEST(InstallerHttpd, IncludedFilesAndServerRoot) {
  const Lines conf = {"#ServerRoot \"/etc/x\"", "ServerRoot \"/usr/local/apache2\"", "Include conf/extra/a.conf",
                      "  includeoptional 'mods-enabled/*.load'", "#Include conf/extra/httpd-default.conf",
                      "IncludeX y", "Include"};
  // The first active ServerRoot is used, with its quotation marks removed; a commented one gives
  // "".
  EXPECT_EQ(ServerRootDirective(conf), "/usr/local/apache2");
  // Include and IncludeOptional count in any letter case, with quotation marks removed. Commented
  // lines, IncludeX and an Include without a path are skipped.
  EXPECT_EQ(IncludedPaths(conf), (std::vector<std::string>{"conf/extra/a.conf", "mods-enabled/*.load"}));
  EXPECT_EQ(ServerRootDirective({"# ServerRoot /x"}), "");
}

TEST(InstallerHttpd, TimeoutValues) {
  struct Case {
    const char* value;
    long seconds;
  } cases[] = {{"60", 60}, {"5s", 5}, {"1500ms", 2}, {"2mi", 120}, {"1H", 3600}, {"", -1}, {"x", -1},
               {"10 minutes", -1}, {"99999999999", -1}};
  // A bare number means seconds, and the suffixes s, ms, mi and H are accepted in either case, so
  // "1500ms" gives 2 and "1H" gives 3600. Empty text, a non-number, a spelled-out unit or a number
  // too large gives -1.
  for (const auto& c : cases) EXPECT_EQ(TimeoutSeconds(c.value), c.seconds) << "[" << c.value << "]";
  // A quoted value, other letter case and a trailing comment still yield 120 seconds.
  EXPECT_EQ(FindRequestBounds({"  timeout \"120\"  # long"}).timeoutSeconds, 120);
  // Directives in files read with this one count as set.
  const RequestBounds b = FindRequestBounds({"Listen 80"}, {"RequestReadTimeout body=5", "Timeout 300"});
  EXPECT_TRUE(b.readTimeoutSet);
  EXPECT_EQ(b.timeoutSeconds, 300);
  EXPECT_TRUE(RequestBoundLines(b).empty());
}

TEST(InstallerHttpd, TheServersAccount) {
  // The first active User directive wins, a commented one is skipped, and UserDir does not count.
  // A variable reference comes back as written, unexpanded.
  EXPECT_EQ(UserDirective({"# User nobody", "<IfModule unixd_module>", "User daemon", "Group daemon"}), "daemon");
  EXPECT_EQ(UserDirective({"User ${APACHE_RUN_USER}"}), "${APACHE_RUN_USER}");
  EXPECT_EQ(UserDirective({"UserDir public_html"}), "");
  const Lines envvars = {"unset HOME", "export APACHE_RUN_USER=www-data", "export APACHE_RUN_GROUP='www-data'",
                         "APACHE_RUN_USER=\"web\" # later wins"};
  // An assignment counts with or without export, its quotation marks and trailing comment are
  // dropped, and the later assignment wins. A variable never assigned gives "".
  EXPECT_EQ(ShellVariable(envvars, "APACHE_RUN_USER"), "web");
  EXPECT_EQ(ShellVariable(envvars, "APACHE_RUN_GROUP"), "www-data");
  EXPECT_EQ(ShellVariable(envvars, "APACHE_LOG_DIR"), "");
  auto lookup = [](const std::string& name, void*) { return name == "U" ? std::string("www-data") : std::string(); };
  EXPECT_EQ(ExpandVariables("${U}", lookup, nullptr), "www-data");
  // Each "${NAME}" goes through the lookup, with the pointer passed along, and a name it does not
  // know expands to nothing. A "${" without a closing brace stays as written.
  EXPECT_EQ(ExpandVariables("a${U}b${V}c${", lookup, nullptr), "awww-databc${");
}

TEST(InstallerHttpd, LinesSplitAndJoin) {
  // SplitLines accepts CR LF and LF alike and keeps empty lines in the middle. A final break adds
  // no empty line, and empty text gives no lines at all.
  EXPECT_EQ(SplitLines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("x\n"), Lines{"x"});
  // JoinLines ends every line with the separator, the last one included.
  EXPECT_EQ(JoinLines({"a", "b"}, "\r\n"), "a\r\nb\r\n");
}
