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
// The block as the installation writes it: those four lines with `inner`
// before the closing line.
Lines DirectoryBlock(const std::string& dir, const Lines& inner);

// The name of the per-directory access files that the first active
// AccessFileName directive with a value sets, in lower case, or "" when no
// line begins with the directive (missing or only commented). Only an active directive counts: a
// comment that mentions the directive before it must not make the
// installation rename every site's access files.
std::string ActiveAccessFileName(const Lines& lines);

// ---- modules ----------------------------------------------------------------

// How the configuration loads a module, and how to load it when it does not.
struct ModuleLoad {
  enum class State {
    Loaded,     // an active LoadModule line, or an enabled module of a split layout
    Missing,    // none, and the way to load one is known
    Unknown,    // the modules are loaded elsewhere (an Include); nothing is said
  };
  State state = State::Unknown;
  std::string module;          // short name: "cgid", "cgi", "reqtimeout"
  // Split layout (apache2.conf with mods-available/ and mods-enabled/): the
  // module is enabled by links, as the distribution's a2enmod makes them.
  bool splitLayout = false;
  int commentedLine = -1;      // single file: a "#LoadModule" line to activate
  std::string newLine;         // the line that loads it (activated or appended)
};
// A handler for .qvc does nothing until mod_cgi or mod_cgid is loaded.
using CgiModule = ModuleLoad;

// A single file: how it loads `module` (the short name: "reqtimeout" for
// reqtimeout_module in mod_reqtimeout.so). Unknown when the file has no
// LoadModule line at all; when missing, a commented LoadModule line for it is
// activated, else one is added, in the directory of the file's other modules.
ModuleLoad FindModuleInFile(const Lines& lines, const std::string& module);
// A split layout, from the names in its mods-enabled/ directory.
ModuleLoad FindModuleInSplitLayout(const std::vector<std::string>& enabledNames, const std::string& module);

// The CGI module: mod_cgi when the prefork MPM is loaded, else mod_cgid;
// either one loaded counts.
CgiModule FindCgiModuleInFile(const Lines& lines);
CgiModule FindCgiModuleInSplitLayout(const std::vector<std::string>& enabledNames);

// ---- files read with this one ------------------------------------------------

// The value of the first active ServerRoot directive, quotes removed; "" when
// there is none.
std::string ServerRootDirective(const Lines& lines);
// The paths that the active Include and IncludeOptional directives name,
// quotes removed, as written (relative to the server root, wildcards kept).
std::vector<std::string> IncludedPaths(const Lines& lines);

// ---- how long a client may take ------------------------------------------------

// What the configuration already says about reading requests. A proposal
// adds only what is missing: every value an administrator set is kept as
// set, never lowered or raised.
struct RequestBounds {
  ModuleLoad reqtimeout;           // mod_reqtimeout
  bool readTimeoutSet = false;     // an active RequestReadTimeout
  bool timeoutSet = false;         // an active Timeout
  long timeoutSeconds = -1;        // its value, -1 when it cannot be read
  bool scriptTimeoutSet = false;   // an active CGIDScriptTimeout
};

// From `lines`, the file to be changed, and `included`, the lines of other
// files the server reads with it (a split layout's enabled module and
// configuration files), whose directives count as set as well. The module
// state comes from `lines`; a split layout sets it from its links instead.
RequestBounds FindRequestBounds(const Lines& lines, const Lines& included = {});

// A directive's value in seconds: "60", "5s", "500ms" (rounded up), "2mi",
// "1h"; -1 when it is none of these.
long TimeoutSeconds(const std::string& value);

// The lines that go inside the program's directory block: the program's own
// Content-Length is kept (so that a download cut short by the program's
// death is seen as short), and, where mod_cgid runs CGI programs and the
// configuration gives them less, minutes for a program that is busy without
// output. Each is guarded by <IfModule>, so the block stays valid without
// that module.
Lines ProgramDirectoryLines(const CgiModule& cgi, const RequestBounds& bounds);
// The directive lines that bound how long a client may take to send its
// request, for what `bounds` lacks; empty when nothing is missing.
Lines RequestBoundLines(const RequestBounds& bounds);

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
// two findings that ApplyHttpdConf acts on. Without `bounds`, they are found
// in `lines` alone.
HttpdProposal ProposeHttpdChanges(const Lines& lines, const std::string& dir, const CgiModule& cgi,
                                  const RequestBounds& bounds);
HttpdProposal ProposeHttpdChanges(const Lines& lines, const std::string& dir, const CgiModule& cgi);

// Applies the proposal to `lines` (in place): a single file's missing
// modules loaded (a commented LoadModule line turned on in place, else a
// line added before the marker, so that the <IfModule> sections below see
// the module), the marker and directory block at the end unless a block for
// `dir` follows a marker already, the handler line changed in place or
// appended, the AccessFilename line appended when the configuration names no
// access file, and the request bounds it lacks. Applying twice changes
// nothing the second time.
void ApplyHttpdChanges(Lines& lines, const std::string& dir, bool handlerChangeNeeded, const std::string& accessFile,
                       const CgiModule& cgi, const RequestBounds& bounds);
void ApplyHttpdChanges(Lines& lines, const std::string& dir, bool handlerChangeNeeded, const std::string& accessFile,
                       const CgiModule& cgi);

}  // namespace qv::installer
