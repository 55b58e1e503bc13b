#include "installer/HttpdConf.h"

#include <algorithm>

#include "installer/Texts.h"
#include "platform/Setup.h"

namespace qv::installer {

namespace {

bool IsTrimmed(unsigned char c) { return c <= ' ' || c == 127; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsTrimmed(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A normalised line that holds `keyword` as its directive: the keyword, then
// a blank or the end.
bool IsDirective(const std::string& normalised, const std::string& keyword) {
  return StartsWith(normalised, keyword) &&
         (normalised.size() == keyword.size() || IsTrimmed(static_cast<unsigned char>(normalised[keyword.size()])));
}

// The same test on a line as read, without normalising it: the checks run
// over every line many times per analysis, and most lines are no directive.
// With `commented`, comment signs before the keyword are passed over as
// Uncommented does.
bool LineIsDirective(const std::string& line, const char* keyword, bool commented = false) {
  size_t i = 0;
  while (i < line.size() && IsTrimmed(static_cast<unsigned char>(line[i]))) ++i;
  if (commented && i < line.size() && line[i] == '#') {
    while (i < line.size() && line[i] == '#') ++i;
    while (i < line.size() && IsTrimmed(static_cast<unsigned char>(line[i]))) ++i;
  }
  for (; *keyword; ++keyword, ++i) {
    if (i >= line.size()) return false;
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *keyword) return false;
  }
  return i == line.size() || IsTrimmed(static_cast<unsigned char>(line[i]));
}

// True when the line's first character after blanks is a comment sign.
bool LineIsComment(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && IsTrimmed(static_cast<unsigned char>(line[i]))) ++i;
  return i < line.size() && line[i] == '#';
}

std::string Unquote(std::string s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
  return s;
}

// A commented line with the comment signs taken away: "#  LoadModule x" -> "loadmodule x".
std::string Uncommented(const std::string& normalised) {
  size_t i = 0;
  while (i < normalised.size() && normalised[i] == '#') ++i;
  return Trim(normalised.substr(i));
}

// The module named by an active LoadModule line as read: its first
// argument, in lower case.
std::string ModuleName(const std::string& line) {
  size_t b = 0;
  while (b < line.size() && IsTrimmed(static_cast<unsigned char>(line[b]))) ++b;
  b += 10;
  while (b < line.size() && IsTrimmed(static_cast<unsigned char>(line[b]))) ++b;
  size_t e = b;
  while (e < line.size() && !IsTrimmed(static_cast<unsigned char>(line[e]))) ++e;
  return Lower(line.substr(std::min(b, line.size()), e > b ? e - b : 0));
}

}  // namespace

Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

std::string JoinLines(const Lines& lines, const std::string& eol) {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

std::string NormaliseLine(const std::string& line) { return Lower(Trim(line)); }

int FindNormalised(const Lines& lines, const std::string& needle) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (NormaliseLine(lines[i]).find(needle) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The handler line: an AddHandler directive, active or commented, that maps
// cgi-script. Text that merely mentions it inside another directive is not
// one: changing that line would turn the other directive on.
int FindHandlerLine(const Lines& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!LineIsDirective(lines[i], "addhandler", true)) continue;
    const std::string u = Uncommented(NormaliseLine(lines[i]));
    if (IsDirective(u, "addhandler") && u.find("addhandler cgi-script") != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

std::string NewHandlerLine(const std::string& line) {
  // Blanks between comment signs ("# #AddHandler") go too: what is left
  // must be the directive itself, not another comment.
  std::string s = Trim(line);
  while (!s.empty() && s[0] == '#') s = Trim(s.substr(1));
  if (s.find(".qvc") == std::string::npos) {
    size_t at = Lower(s).find("cgi-script");
    if (at != std::string::npos) s.insert(at + 10, " .qvc");
  }
  return s;
}

Lines DirectoryBlock(const std::string& dir) {
  return {"<Directory \"" + dir + platform::DirSeparator() + "\">", text::kBlockOptions, text::kBlockOverride,
          text::kBlockEnd};
}

Lines DirectoryBlock(const std::string& dir, const Lines& inner) {
  Lines block = DirectoryBlock(dir);
  block.insert(block.end() - 1, inner.begin(), inner.end());
  return block;
}

std::string ActiveAccessFileName(const Lines& lines) {
  for (const auto& line : lines) {
    if (!LineIsDirective(line, "accessfilename")) continue;
    const std::string n = NormaliseLine(line);
    std::string rest = n.substr(14);
    size_t hash = rest.find('#');
    if (hash != std::string::npos) rest.erase(hash);
    rest = Trim(rest);
    if (!rest.empty()) return rest;
  }
  return std::string();
}

// ---- modules ----------------------------------------------------------------------

namespace {

// The directory of the file's first LoadModule line as written
// ("modules/" for "modules/mod_authn_file.so"); "" when it has none.
std::string ModulesDirectory(const Lines& lines) {
  for (const auto& line : lines) {
    if (!LineIsDirective(line, "loadmodule")) continue;
    std::string t = Trim(line);
    size_t sp = t.find_last_of(" \t");
    std::string path = Unquote(sp == std::string::npos ? std::string() : t.substr(sp + 1));
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash + 1);
  }
  return std::string();
}

bool AnyLoadModule(const Lines& lines) {
  for (const auto& line : lines)
    if (LineIsDirective(line, "loadmodule")) return true;
  return false;
}

bool LoadsModule(const Lines& lines, const std::string& module) {
  const std::string wanted = module + "_module";
  for (const auto& line : lines) {
    if (LineIsDirective(line, "loadmodule") && ModuleName(line) == wanted) return true;
  }
  return false;
}

// Fills in how to load `m.module` into a file that lacks it: its commented
// line turned on, else a new line beside the other modules.
void HowToLoad(const Lines& lines, ModuleLoad& m) {
  const std::string wanted = "loadmodule " + m.module + "_module";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!LineIsComment(lines[i]) || !LineIsDirective(lines[i], "loadmodule", true)) continue;
    std::string n = NormaliseLine(lines[i]);
    std::string u = Uncommented(n);
    if (StartsWith(u, wanted) && (u.size() == wanted.size() || IsTrimmed(static_cast<unsigned char>(u[wanted.size()])))) {
      m.commentedLine = static_cast<int>(i);
      // Keep the indentation; drop the comment signs.
      const std::string& raw = lines[i];
      size_t hash = raw.find('#');
      size_t rest = raw.find_first_not_of("# \t", hash);
      m.newLine = raw.substr(0, hash) + (rest == std::string::npos ? std::string() : raw.substr(rest));
      return;
    }
  }
  m.newLine = "LoadModule " + m.module + "_module " + ModulesDirectory(lines) + "mod_" + m.module + ".so";
}

// Loads a single file's missing module: its commented line turned on in
// place (only while it is still the commented one: not when another rule has
// just rewritten that very line, nor a second time), else `appended` gets the
// line unless the file loads the module by now.
void LoadModuleInFile(Lines& lines, const ModuleLoad& m, bool loadedNow, Lines& appended) {
  if (m.state != ModuleLoad::State::Missing || m.splitLayout) return;
  const int c = m.commentedLine;
  if (c >= 0 && c < static_cast<int>(lines.size())) {
    if (LineIsComment(lines[c])) lines[c] = m.newLine;
  } else if (!loadedNow) {
    appended.push_back(m.newLine);
  }
}

// The first active directive `keyword` in `lines`, or -1.
int FindDirective(const Lines& lines, const char* keyword) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (LineIsDirective(lines[i], keyword)) return static_cast<int>(i);
  return -1;
}

bool HasDirective(const Lines& lines, const Lines& included, const char* keyword) {
  return FindDirective(lines, keyword) >= 0 || FindDirective(included, keyword) >= 0;
}

}  // namespace

ModuleLoad FindModuleInFile(const Lines& lines, const std::string& module) {
  ModuleLoad m;
  m.module = module;
  if (LoadsModule(lines, module)) {
    m.state = ModuleLoad::State::Loaded;
    return m;
  }
  if (!AnyLoadModule(lines)) return m;  // modules come from elsewhere
  m.state = ModuleLoad::State::Missing;
  HowToLoad(lines, m);
  return m;
}

ModuleLoad FindModuleInSplitLayout(const std::vector<std::string>& enabledNames, const std::string& module) {
  ModuleLoad m;
  m.module = module;
  m.splitLayout = true;
  const bool enabled = std::find(enabledNames.begin(), enabledNames.end(), module + ".load") != enabledNames.end();
  m.state = enabled ? ModuleLoad::State::Loaded : ModuleLoad::State::Missing;
  m.newLine = "a2enmod " + module;
  return m;
}

CgiModule FindCgiModuleInFile(const Lines& lines) {
  // Either module runs CGI programs, and the one loaded is the one in use;
  // the one to load suits the MPM.
  for (const char* loaded : {"cgid", "cgi"})
    if (LoadsModule(lines, loaded)) return FindModuleInFile(lines, loaded);
  return FindModuleInFile(lines, LoadsModule(lines, "mpm_prefork") ? "cgi" : "cgid");
}

CgiModule FindCgiModuleInSplitLayout(const std::vector<std::string>& enabledNames) {
  for (const char* loaded : {"cgid", "cgi"}) {
    CgiModule m = FindModuleInSplitLayout(enabledNames, loaded);
    if (m.state == CgiModule::State::Loaded) return m;
  }
  const bool prefork = std::find(enabledNames.begin(), enabledNames.end(), "mpm_prefork.load") != enabledNames.end();
  return FindModuleInSplitLayout(enabledNames, prefork ? "cgi" : "cgid");
}

// ---- files read with this one --------------------------------------------------------

namespace {

// The argument of an active directive, from the line as read: trimmed,
// quotes removed.
std::string Argument(const std::string& line, size_t keywordLength) {
  return Unquote(Trim(Trim(line).substr(keywordLength)));
}

}  // namespace

std::string ServerRootDirective(const Lines& lines) {
  const int i = FindDirective(lines, "serverroot");
  return i < 0 ? std::string() : Argument(lines[i], 10);
}

std::vector<std::string> IncludedPaths(const Lines& lines) {
  std::vector<std::string> paths;
  for (const auto& line : lines) {
    for (const char* keyword : {"include", "includeoptional"}) {
      if (!LineIsDirective(line, keyword)) continue;
      const std::string path = Argument(line, std::string(keyword).size());
      if (!path.empty()) paths.push_back(path);
    }
  }
  return paths;
}

// ---- how long a client may take ------------------------------------------------------

long TimeoutSeconds(const std::string& value) {
  const std::string v = NormaliseLine(value);
  size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9) return -1;
  const long n = std::stol(v.substr(0, digits));
  const std::string unit = v.substr(digits);
  if (unit.empty() || unit == "s") return n;
  if (unit == "ms") return (n + 999) / 1000;
  if (unit == "mi") return n * 60;
  if (unit == "h") return n * 3600;
  return -1;
}

RequestBounds FindRequestBounds(const Lines& lines, const Lines& included) {
  RequestBounds b;
  b.reqtimeout = FindModuleInFile(lines, "reqtimeout");
  b.readTimeoutSet = HasDirective(lines, included, "requestreadtimeout");
  b.scriptTimeoutSet = HasDirective(lines, included, "cgidscripttimeout");
  int t = FindDirective(lines, "timeout");
  const Lines* in = &lines;
  if (t < 0) {
    t = FindDirective(included, "timeout");
    in = &included;
  }
  if (t >= 0) {
    b.timeoutSet = true;
    std::string value = Trim(NormaliseLine((*in)[t]).substr(7));
    size_t hash = value.find('#');
    if (hash != std::string::npos) value = Trim(value.substr(0, hash));
    b.timeoutSeconds = TimeoutSeconds(Unquote(value));
  }
  return b;
}

Lines ProgramDirectoryLines(const CgiModule& cgi, const RequestBounds& bounds) {
  Lines inner = {text::kLengthComment, "    <IfModule env_module>", std::string("        ") + text::kTrustLength,
                 "    </IfModule>"};
  // Only for mod_cgid (mod_cgi has no such limit), and never below what the
  // administrator gave CGI programs: their own CGIDScriptTimeout, or a
  // Timeout (its default) that is long enough already. An unreadable Timeout
  // counts as the administrator's choice too.
  const bool scriptTimeoutShort =
      !bounds.scriptTimeoutSet && (!bounds.timeoutSet || (bounds.timeoutSeconds >= 0 &&
                                                          bounds.timeoutSeconds < text::kScriptTimeoutSeconds));
  if (cgi.module == "cgid" && scriptTimeoutShort) {
    inner.push_back(text::kScriptTimeoutComment);
    inner.push_back("    <IfModule cgid_module>");
    inner.push_back(std::string("        ") + text::kScriptTimeout);
    inner.push_back("    </IfModule>");
  }
  return inner;
}

Lines RequestBoundLines(const RequestBounds& bounds) {
  Lines out;
  if (!bounds.readTimeoutSet) {
    // Guarded: where the modules are loaded elsewhere, mod_reqtimeout may
    // not be, and the directive alone would stop the server from starting.
    out.push_back("<IfModule reqtimeout_module>");
    out.push_back(std::string("    ") + text::kRequestReadTimeout);
    out.push_back("</IfModule>");
  }
  if (!bounds.timeoutSet) out.push_back(text::kTimeout);
  if (!out.empty()) out.insert(out.begin(), text::kBoundsComment);
  return out;
}

// ---- the web server's account ----------------------------------------------------

std::string UserDirective(const Lines& lines) {
  for (const auto& line : lines) {
    if (!LineIsDirective(line, "user")) continue;
    std::string value = Trim(Trim(line).substr(4));
    size_t hash = value.find('#');
    if (hash != std::string::npos) value = Trim(value.substr(0, hash));
    return Unquote(value);
  }
  return std::string();
}

std::string ExpandVariables(const std::string& text, std::string (*lookup)(const std::string&, void*), void* arg) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      if (close != std::string::npos) {
        out += lookup(text.substr(i + 2, close - i - 2), arg);
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string ShellVariable(const Lines& envvars, const std::string& name) {
  std::string value;
  for (const auto& line : envvars) {
    std::string t = Trim(line);
    if (StartsWith(t, "export ")) t = Trim(t.substr(7));
    if (!StartsWith(t, name + "=")) continue;
    std::string v = t.substr(name.size() + 1);
    size_t hash = v.find(" #");
    if (hash != std::string::npos) v = v.substr(0, hash);
    value = Unquote(Trim(v));  // the last assignment wins, as in the shell
  }
  return value;
}

// ---- proposal and change ---------------------------------------------------------------

namespace {

// The memo's lines for a module that is not loaded: why, then what to do.
void SayHowToLoad(Lines& m, const Lines& lines, const ModuleLoad& module, const std::string& why) {
  m.push_back("");
  m.push_back(why);
  if (module.splitLayout) {
    m.push_back(text::kMemoEnableModule);
    m.push_back(module.newLine);
  } else if (module.commentedLine >= 0) {
    m.push_back(text::kMemoChangeLine);
    m.push_back(std::string(text::kMemoOldLine) + lines[module.commentedLine]);
    m.push_back(std::string(text::kMemoNewLine) + module.newLine);
  } else {
    m.push_back(text::kMemoAddLine);
    m.push_back(module.newLine);
  }
}

}  // namespace

HttpdProposal ProposeHttpdChanges(const Lines& lines, const std::string& dir, const CgiModule& cgi,
                                  const RequestBounds& bounds) {
  HttpdProposal p;
  p.handlerLine = FindHandlerLine(lines);
  if (p.handlerLine < 0) {
    p.handlerChangeNeeded = true;
  } else {
    std::string n = NormaliseLine(lines[p.handlerLine]);
    p.handlerChangeNeeded = (!n.empty() && n[0] == '#') || n.find(".qvc") == std::string::npos;
  }
  p.accessFile = ActiveAccessFileName(lines);

  Lines& m = p.memo;
  m.push_back(text::kMemoHead);
  m.push_back("");
  m.push_back("");
  m.push_back(text::kMemoAddLines);
  for (auto& l : DirectoryBlock(dir, ProgramDirectoryLines(cgi, bounds))) m.push_back(l);
  if (p.handlerChangeNeeded && p.handlerLine >= 0) {
    m.push_back("");
    m.push_back(text::kMemoChangeLine);
    m.push_back(std::string(text::kMemoOldLine) + lines[p.handlerLine]);
    m.push_back(std::string(text::kMemoNewLine) + NewHandlerLine(lines[p.handlerLine]));
  } else if (p.handlerChangeNeeded) {
    m.push_back("");
    m.push_back(text::kMemoAddLine);
    m.push_back(text::kDefaultHandlerLine);
  }
  if (p.accessFile.empty()) {
    m.push_back("");
    m.push_back(text::kMemoAddLine);
    m.push_back(text::kAccessFileLine);
  }
  if (cgi.state == CgiModule::State::Missing)
    SayHowToLoad(m, lines, cgi, std::string(text::kMemoNoCgiModule) + "mod_" + cgi.module + ".");
  if (bounds.reqtimeout.state == ModuleLoad::State::Missing)
    SayHowToLoad(m, lines, bounds.reqtimeout, text::kMemoNoReqTimeout);
  const Lines boundLines = RequestBoundLines(bounds);
  if (!boundLines.empty()) {
    m.push_back("");
    m.push_back(text::kMemoAddLines);
    m.insert(m.end(), boundLines.begin(), boundLines.end());
  }
  return p;
}

HttpdProposal ProposeHttpdChanges(const Lines& lines, const std::string& dir, const CgiModule& cgi) {
  return ProposeHttpdChanges(lines, dir, cgi, FindRequestBounds(lines));
}

void ApplyHttpdChanges(Lines& lines, const std::string& dir, bool handlerChangeNeeded, const std::string& accessFile,
                       const CgiModule& cgi, const RequestBounds& bounds) {
  const int h = FindHandlerLine(lines);
  // Directives that other files set (a split layout's) count as set; those
  // of this file are looked up again, so that a stale analysis adds nothing
  // twice.
  RequestBounds now = FindRequestBounds(lines);
  if (!now.readTimeoutSet) now.readTimeoutSet = bounds.readTimeoutSet;
  if (!now.timeoutSet) {
    now.timeoutSet = bounds.timeoutSet;
    now.timeoutSeconds = bounds.timeoutSeconds;
  }
  if (!now.scriptTimeoutSet) now.scriptTimeoutSet = bounds.scriptTimeoutSet;

  // Modules first: an <IfModule> section sees only the modules loaded above it.
  Lines appendedModules;
  const bool cgiLoadedNow = FindCgiModuleInFile(lines).state == CgiModule::State::Loaded;
  const bool reqtimeoutLoadedNow = now.reqtimeout.state == ModuleLoad::State::Loaded;
  if (handlerChangeNeeded && h >= 0) lines[h] = NewHandlerLine(lines[h]);
  LoadModuleInFile(lines, cgi, cgiLoadedNow, appendedModules);
  LoadModuleInFile(lines, bounds.reqtimeout, reqtimeoutLoadedNow, appendedModules);
  if (!appendedModules.empty()) {
    lines.push_back("");
    lines.insert(lines.end(), appendedModules.begin(), appendedModules.end());
  }

  const std::string opening = NormaliseLine(DirectoryBlock(dir)[0]);
  const std::string marker = NormaliseLine(text::kMarker);
  bool blockPresent = false;
  for (size_t i = 0; i + 1 < lines.size() && !blockPresent; ++i)
    blockPresent = LineIsComment(lines[i]) && NormaliseLine(lines[i]) == marker && NormaliseLine(lines[i + 1]) == opening;
  if (!blockPresent) {
    lines.push_back("");
    lines.push_back(text::kMarker);
    for (const auto& l : DirectoryBlock(dir, ProgramDirectoryLines(cgi, now))) lines.push_back(l);
  }
  if (handlerChangeNeeded && h < 0) {
    // No handler directive at all (the line added here is one, so a second
    // Apply changes it in place instead of adding it again).
    lines.push_back("");
    lines.push_back(text::kDefaultHandlerLine);
  }
  if (accessFile.empty() && ActiveAccessFileName(lines).empty()) {
    lines.push_back("");
    lines.push_back(text::kAccessFileLine);
  }
  const Lines boundLines = RequestBoundLines(now);
  if (!boundLines.empty()) {
    lines.push_back("");
    lines.insert(lines.end(), boundLines.begin(), boundLines.end());
  }
}

void ApplyHttpdChanges(Lines& lines, const std::string& dir, bool handlerChangeNeeded, const std::string& accessFile,
                       const CgiModule& cgi) {
  ApplyHttpdChanges(lines, dir, handlerChangeNeeded, accessFile, cgi, FindRequestBounds(lines));
}

}  // namespace qv::installer
