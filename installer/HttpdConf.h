// Reading Apache's configuration and working out what it lacks for running
// qv_admin_light.qvc as a CGI program from the installation directory. Every
// function here works on lines in memory; the wizard reads and writes the
// files. Searches run over normalised lines (lower case, trimmed); whatever is
// shown or written keeps the line as it was read.
#pragma once

#include <string>
#include <vector>

namespace qv::installer {

using Lines = std::vector<std::string>;

// Splits a file's text into lines (LF or CR LF); a last line without an end
// still counts, an empty text has no lines.
Lines SplitLines(const std::string& text);
// Joins lines, each followed by `eol`.
std::string JoinLines(const Lines& lines, const std::string& eol);

// Lower case, then trimmed of blanks and control characters at both ends.
std::string NormaliseLine(const std::string& line);

// Index of the first line whose normalised form contains `needle` (lower
// case), or -1.
int FindNormalised(const Lines& lines, const std::string& needle);
// Index of the AddHandler line (active or commented) that maps cgi-script, or -1.
int FindHandlerLine(const Lines& lines);

// The handler line made from `line`: trimmed, leading "#" (and blanks
// between them) dropped, and
// " .qvc" inserted right after the first "cgi-script" (in any letter case)
// unless ".qvc" is already there. "#AddHandler cgi-script .cgi" gives
// "AddHandler cgi-script .qvc .cgi".
std::string NewHandlerLine(const std::string& line);

// The four lines that open the installation directory `dir` to CGI and to
// per-directory access files. The opening line holds `dir` followed by the
// system's directory separator, in double quotes.
Lines DirectoryBlock(const std::string& dir);

// The name of the per-directory access files that the first active
// AccessFileName directive with a value sets, in lower case, or "" when no
// line begins with the directive (missing or only commented). Only an active directive counts: a
// comment that mentions the directive before it must not make the
// installation rename every site's access files.
std::string ActiveAccessFileName(const Lines& lines);

// ---- CGI module -------------------------------------------------------------

// How the configuration loads a CGI module, and how to load one when it does
// not. A handler for .qvc does nothing until mod_cgi or mod_cgid is loaded.
struct CgiModule {
  enum class State {
    Loaded,     // an active LoadModule line, or an enabled module of a split layout
    Missing,    // none, and the way to load one is known
    Unknown,    // the modules are loaded elsewhere (an Include); nothing is said
  };
  State state = State::Unknown;
  std::string module;          // "cgid" (threaded servers) or "cgi" (prefork)
  // Split layout (apache2.conf with mods-available/ and mods-enabled/): the
  // module is enabled by links, as the distribution's a2enmod makes them.
  bool splitLayout = false;
  int commentedLine = -1;      // single file: a "#LoadModule" line to activate
  std::string newLine;         // the line that loads it (activated or appended)
};

// A single file: its LoadModule lines decide. The module wanted is mod_cgi
// when the prefork MPM is loaded, else mod_cgid; a commented LoadModule line
// for it is activated, else one is added beside the other modules.
CgiModule FindCgiModuleInFile(const Lines& lines);
// A split layout, from the names in its mods-enabled/ directory.
CgiModule FindCgiModuleInSplitLayout(const std::vector<std::string>& enabledNames);

// ---- the web server's account --------------------------------------------------

// The value of the first active User directive, quotes removed, "" when
// there is none. ${NAME} forms are returned as written.
std::string UserDirective(const Lines& lines);
// Replaces ${NAME} (and $NAME) by `lookup(NAME)`.
std::string ExpandVariables(const std::string& text, std::string (*lookup)(const std::string&, void*), void* arg);
// The value an envvars-style shell file gives NAME ("export NAME=value" or
// "NAME=value", quotes removed); "" when it sets none.
std::string ShellVariable(const Lines& envvars, const std::string& name);

// ---- proposal and change ------------------------------------------------------------

struct HttpdProposal {
  bool handlerChangeNeeded = false;
  int handlerLine = -1;        // first line with "addhandler cgi-script", or -1
  std::string accessFile;      // "" when the configuration names none
  Lines memo;                  // what the configuration page shows
};

// The proposal for installing into `dir`: the lines the memo shows, and the
// two findings that ApplyHttpdConf acts on.
HttpdProposal ProposeHttpdChanges(const Lines& lines, const std::string& dir, const CgiModule& cgi);

// Applies the proposal to `lines` (in place): the marker and directory block
// at the end unless that exact block is already there, the handler line
// changed in place or appended, the AccessFilename line appended when the
// configuration names no access file, and a single file's CGI module
// loaded. Applying twice changes nothing the second time.
void ApplyHttpdChanges(Lines& lines, const std::string& dir, bool handlerChangeNeeded, const std::string& accessFile,
                       const CgiModule& cgi);

}  // namespace qv::installer
