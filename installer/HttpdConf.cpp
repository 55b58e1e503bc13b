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

// The module named by a normalised LoadModule line: its first argument.
std::string ModuleName(const std::string& normalised) {
  size_t b = 10;
  while (b < normalised.size() && IsTrimmed(static_cast<unsigned char>(normalised[b]))) ++b;
  size_t e = b;
  while (e < normalised.size() && !IsTrimmed(static_cast<unsigned char>(normalised[e]))) ++e;
  return normalised.substr(b, e - b);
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

std::string NormaliseLine(const std::string& line) { return Trim(Lower(line)); }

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

std::string ActiveAccessFileName(const Lines& lines) {
  for (const auto& line : lines) {
    std::string n = NormaliseLine(line);
    if (!IsDirective(n, "accessfilename")) continue;
    std::string rest = n.substr(14);
    size_t hash = rest.find('#');
    if (hash != std::string::npos) rest.erase(hash);
    rest = Trim(rest);
    if (!rest.empty()) return rest;
  }
  return std::string();
}

// ---- CGI module -----------------------------------------------------------------

CgiModule FindCgiModuleInFile(const Lines& lines) {
  CgiModule m;
  bool anyLoadModule = false, prefork = false, loaded = false;
  std::string modulesDir;
  for (const auto& line : lines) {
    std::string n = NormaliseLine(line);
    if (!IsDirective(n, "loadmodule")) continue;
    anyLoadModule = true;
    const std::string name = ModuleName(n);
    if (name == "mpm_prefork_module") prefork = true;
    if (name == "cgi_module" || name == "cgid_module") loaded = true;
    if (modulesDir.empty()) {
      // The path of the first module as written: "modules/mod_authn_file.so".
      std::string t = Trim(line);
      size_t sp = t.find_last_of(" \t");
      std::string path = Unquote(sp == std::string::npos ? std::string() : t.substr(sp + 1));
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) modulesDir = path.substr(0, slash + 1);
    }
  }
  m.module = prefork ? "cgi" : "cgid";
  if (loaded) {
    m.state = CgiModule::State::Loaded;
    return m;
  }
  if (!anyLoadModule) return m;  // modules come from elsewhere
  m.state = CgiModule::State::Missing;
  const std::string wanted = "loadmodule " + m.module + "_module";
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string n = NormaliseLine(lines[i]);
    if (n.empty() || n[0] != '#') continue;
    std::string u = Uncommented(n);
    if (StartsWith(u, wanted) && (u.size() == wanted.size() || IsTrimmed(static_cast<unsigned char>(u[wanted.size()])))) {
      m.commentedLine = static_cast<int>(i);
      // Keep the indentation; drop the comment signs.
      const std::string& raw = lines[i];
      size_t hash = raw.find('#');
      size_t rest = raw.find_first_not_of("# \t", hash);
      m.newLine = raw.substr(0, hash) + (rest == std::string::npos ? std::string() : raw.substr(rest));
      return m;
    }
  }
  m.newLine = "LoadModule " + m.module + "_module " + modulesDir + "mod_" + m.module + ".so";
  return m;
}

CgiModule FindCgiModuleInSplitLayout(const std::vector<std::string>& enabledNames) {
  CgiModule m;
  m.splitLayout = true;
  auto has = [&](const char* name) {
    return std::find(enabledNames.begin(), enabledNames.end(), name) != enabledNames.end();
  };
  m.module = has("mpm_prefork.load") ? "cgi" : "cgid";
  m.state = has("cgi.load") || has("cgid.load") ? CgiModule::State::Loaded : CgiModule::State::Missing;
  m.newLine = "a2enmod " + m.module;
  return m;
}

// ---- the web server's account ----------------------------------------------------

std::string UserDirective(const Lines& lines) {
  for (const auto& line : lines) {
    std::string n = NormaliseLine(line);
    if (!IsDirective(n, "user")) continue;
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

HttpdProposal ProposeHttpdChanges(const Lines& lines, const std::string& dir, const CgiModule& cgi) {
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
  for (auto& l : DirectoryBlock(dir)) m.push_back(l);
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
  if (cgi.state == CgiModule::State::Missing) {
    m.push_back("");
    m.push_back(std::string(text::kMemoNoCgiModule) + "mod_" + cgi.module + ".");
    if (cgi.splitLayout) {
      m.push_back(text::kMemoEnableModule);
      m.push_back(cgi.newLine);
    } else if (cgi.commentedLine >= 0) {
      m.push_back(text::kMemoChangeLine);
      m.push_back(std::string(text::kMemoOldLine) + lines[cgi.commentedLine]);
      m.push_back(std::string(text::kMemoNewLine) + cgi.newLine);
    } else {
      m.push_back(text::kMemoAddLine);
      m.push_back(cgi.newLine);
    }
  }
  return p;
}

void ApplyHttpdChanges(Lines& lines, const std::string& dir, bool handlerChangeNeeded, const std::string& accessFile,
                       const CgiModule& cgi) {
  const int h = FindHandlerLine(lines);
  const Lines block = DirectoryBlock(dir);
  const std::string opening = NormaliseLine(block[0]);
  bool blockPresent = false;
  for (size_t i = 0; i + 1 < lines.size() && !blockPresent; ++i)
    blockPresent = NormaliseLine(lines[i]) == NormaliseLine(text::kMarker) && NormaliseLine(lines[i + 1]) == opening;
  if (!blockPresent) {
    lines.push_back("");
    lines.push_back(text::kMarker);
    for (const auto& l : block) lines.push_back(l);
  }
  if (handlerChangeNeeded) {
    if (h >= 0) {
      lines[h] = NewHandlerLine(lines[h]);
    } else {
      // No handler directive at all (the line added here is one, so a second
      // Apply changes it in place instead of adding it again).
      lines.push_back("");
      lines.push_back(text::kDefaultHandlerLine);
    }
  }
  if (accessFile.empty() && ActiveAccessFileName(lines).empty()) {
    lines.push_back("");
    lines.push_back(text::kAccessFileLine);
  }
  if (cgi.state == CgiModule::State::Missing && !cgi.splitLayout) {
    const int c = cgi.commentedLine;
    if (c >= 0 && c < static_cast<int>(lines.size())) {
      // Only while the line is still the commented one: not when the handler
      // rule has just rewritten that very line, nor a second time.
      if (NormaliseLine(lines[c]).rfind('#', 0) == 0) lines[c] = cgi.newLine;
    }
    else if (FindCgiModuleInFile(lines).state != CgiModule::State::Loaded)
      lines.push_back(cgi.newLine);
  }
}

}  // namespace qv::installer
