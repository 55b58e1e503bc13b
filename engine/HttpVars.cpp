// Request and server variables, the CGI accessors, the unit-level routines and
// the text helpers (URL, HTML, HTTP date, Basic authentication, directories).
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/RequestContext.h"
#include "engine/VariableJoiner.h"
#include "engine/HttpEng.h"
#include "engine/HttpLimits.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace qv {

namespace {

// Compares an item's first name.size() + 1 bytes with name "=", letter case
// ignored, without building either text. In a list sorted by CompareText the
// items named `name` sort together right at the place of "name=".
int CompareItemName(const std::string& item, const std::string& name) {
  const size_t n = name.size();
  for (size_t i = 0; i <= n; ++i) {
    if (i >= item.size()) return -1;
    unsigned char a = static_cast<unsigned char>(UpCase(item[i]));
    unsigned char b = static_cast<unsigned char>(i < n ? UpCase(name[i]) : '=');
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// Index of the item named `name` in a name=value list (names without regard
// to case), or -1; a binary search in a sorted list, which keeps large forms
// fast. A name holding "=" names no item: an item's name ends at its first "=".
int FindName(const TStringList& list, const std::string& name) {
  if (!list.Sorted() || name.find('=') != std::string::npos) return list.IndexOfName(name);
  const auto& items = list.Items();
  auto it = std::partition_point(items.begin(), items.end(),
                                 [&](const std::string& item) { return CompareItemName(item, name) < 0; });
  if (it == items.end() || CompareItemName(*it, name) != 0) return -1;
  return static_cast<int>(it - items.begin());
}

std::string ValueOf(const TStringList* list, const std::string& name) {
  if (!list) return std::string();
  int i = FindName(*list, name);
  return i < 0 ? std::string() : list->ValueFromIndex(i);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Alias groups of server variables: when the asked name is one of `keys` and
// has no value, `order` is tried.
struct AliasGroup {
  std::initializer_list<const char*> keys;
  std::initializer_list<const char*> order;
  int basicAuthPart;  // 0 none, 1 the user, 2 the password of HTTP_AUTHORIZATION
};

const AliasGroup kAliasGroups[] = {
    {{"SCRIPT_NAME", "EXECUTABLE_PATH", "URL", "URI", "HTTP_URL"},
     {"SCRIPT_NAME", "EXECUTABLE_PATH", "URL", "HTTP_URL", "URI"}, 0},
    {{"QUERY_STRING", "QUERY"}, {"QUERY_STRING", "QUERY"}, 0},
    {{"SERVER_SOFTWARE", "SERVER_NAME"}, {"SERVER_SOFTWARE", "SERVER_NAME"}, 0},
    {{"REMOTE_ADDR", "REMOTE_ADDRESS", "IP"}, {"REMOTE_ADDR", "REMOTE_ADDRESS", "IP"}, 0},
    {{"REQUEST_METHOD", "METHOD"}, {"REQUEST_METHOD", "METHOD"}, 0},
    {{"REMOTE_HOST", "HOST", "DNS"}, {"REMOTE_HOST", "HOST", "DNS"}, 0},
    {{"AUTH_TYPE", "AUTHETICATION_METHOD"}, {"AUTH_TYPE", "AUTHETICATION_METHOD"}, 0},
    {{"HTTP_USER_AGENT", "USER_AGENT"}, {"USER_AGENT", "HTTP_USER_AGENT"}, 0},
    {{"HTTP_REFERER", "REFERER"}, {"REFERER", "HTTP_REFERER"}, 0},
    {{"SERVER_PROTOCOL", "REQUEST_PROTOCOL", "PROTOCOL"}, {"SERVER_PROTOCOL", "REQUEST_PROTOCOL", "PROTOCOL"}, 0},
    {{"HTTP_COOKIE", "COOKIE"}, {"HTTP_COOKIE", "COOKIE"}, 0},
    {{"DOCUMENT_ROOT", "PATH_TRANSLATED", "PATH"}, {"DOCUMENT_ROOT", "PATH_TRANSLATED", "PATH"}, 0},
    {{"AUTH_USER", "AUTHENTICATED_USERNAME"}, {"AUTH_USER", "AUTHENTICATED_USERNAME"}, 1},
    {{"AUTH_PASSWORD", "AUTHENTICATED_PASSWORD"}, {"AUTH_PASSWORD", "AUTHENTICATED_PASSWORD"}, 2},
};

}  // namespace

// ---- joining variables ---------------------------------------------------------------------------

bool TVariableJoiner::Less::operator()(const std::string& a, const std::string& b) const {
  return CompareText(a, b) < 0;
}
bool TVariableJoiner::Less::operator()(const std::string& item, const NameKey& key) const {
  return CompareItemName(item, key.name) < 0;
}
bool TVariableJoiner::Less::operator()(const NameKey& key, const std::string& item) const {
  return CompareItemName(item, key.name) > 0;
}

TVariableJoiner::~TVariableJoiner() {
  try {
    Flush();
  } catch (...) {
    // Out of memory while handing the items back: the request ends anyway.
  }
}

void TVariableJoiner::Take() {
  if (holding_) return;
  // The list is sorted, so every item goes in at the end; equal items keep
  // their order, as the tree puts a new item after its equals.
  for (int i = 0; i < list_.Count(); ++i) items_.insert(items_.end(), list_.Extract(i));
  list_.Clear();
  holding_ = true;
}

void TVariableJoiner::Flush() {
  if (!holding_) return;
  if (list_.Count() == 0) {
    // The tree's order is the list's: the items go back in one piece.
    std::vector<std::string> items;
    items.reserve(items_.size());
    while (!items_.empty()) items.push_back(std::move(items_.extract(items_.begin()).value()));
    list_.Assign(std::move(items));
  } else {
    while (!items_.empty()) list_.Add(std::move(items_.extract(items_.begin()).value()));
  }
  holding_ = false;
}

void TVariableJoiner::Join(const std::string& name, const std::string& value) {
  if (!list_.Sorted()) {
    int old = FindName(list_, name);
    if (old < 0) {
      list_.Add(name + "=" + value);
      return;
    }
    std::string joined = list_.ValueFromIndex(old) + "\r\n" + value;
    list_.Delete(old);
    list_.Add(name + "=" + joined);
    return;
  }
  Take();
  if (name.find('=') == std::string::npos) {
    auto it = items_.lower_bound(NameKey{name});
    if (it != items_.end() && CompareItemName(*it, name) == 0) {
      // The item's name is as long as `name`: it takes the new spelling in
      // place, and the value grows at its end. Its place hardly ever changes:
      // when it still sorts strictly before its old neighbour it goes back
      // where it was (the items before it sort before it by name); otherwise
      // the tree puts it after its equals, as adding it anew does.
      auto next = std::next(it);
      auto node = items_.extract(it);
      std::string& item = node.value();
      item.replace(0, name.size(), name);
      item += "\r\n";
      item += value;
      if (next == items_.end() || CompareText(item, *next) < 0)
        items_.insert(next, std::move(node));
      else
        items_.insert(std::move(node));
      return;
    }
    // Every item before `it` sorts before the new one and every item from
    // `it` on after it: `it` is its exact place.
    items_.emplace_hint(it, name + "=" + value);
    return;
  }
  items_.insert(name + "=" + value);
}

void TVariableJoiner::Append(std::string item) {
  if (!list_.Sorted()) {
    list_.Add(std::move(item));
    return;
  }
  Take();
  items_.insert(std::move(item));
}

// ---- request variables -------------------------------------------------------------------------

void DecodeFormData(TStringList& list, const char* buffer, size_t length) {
  TVariableJoiner joiner(list);
  size_t pairStart = 0, lastEq = 0;
  size_t firstEq = 0;  // first "=" of the current pair (where the name ends)
  bool haveEq = false;
  for (size_t i = 0; i < length; ++i) {
    char c = buffer[i];
    if (c == '=') {
      if (!haveEq) firstEq = i;
      haveEq = true;
      lastEq = i;
    } else if (c == '&') {
      if (pairStart < lastEq)
        joiner.Join(UrlDecode(std::string(buffer + pairStart, firstEq - pairStart)),
                    UrlDecode(std::string(buffer + lastEq + 1, i - lastEq - 1)));
      pairStart = i + 1;
      haveEq = false;
    }
  }
}

std::string THttpEngine::GetVariable(const std::string& name, const std::string& def) const {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.requestVariables) return def;
  std::string v = ValueOf(ctx.requestVariables.get(), name);
  if (trimVariables_) v = Trim(v);
  return v.empty() ? def : v;
}

std::unique_ptr<TStringList> THttpEngine::GetVariableNames() const {
  auto names = std::make_unique<TStringList>();
  RequestContext& ctx = CurrentRequest();
  if (ctx.requestVariables)
    for (int i = 0; i < ctx.requestVariables->Count(); ++i) names->Add(ctx.requestVariables->Names(i));
  return names;
}

TStringList* THttpEngine::Variables() { return CurrentRequest().requestVariables.get(); }
TStringList* THttpEngine::ServerVariables() { return CurrentRequest().serverVariables.get(); }

// ---- server variables --------------------------------------------------------------------------

std::string THttpEngine::GetServerVariable(const std::string& name) const {
  std::string key = UpperCase(name);
  for (char& c : key)
    if (c == ' ' || c == '-') c = '_';
  const TStringList* vars = CurrentRequest().serverVariables.get();
  std::string result = ValueOf(vars, key);
  if (result.empty()) {
    for (const AliasGroup& g : kAliasGroups) {
      if (std::none_of(g.keys.begin(), g.keys.end(), [&](const char* k) { return key == k; })) continue;
      for (const char* member : g.order) {
        result = ValueOf(vars, member);
        if (!result.empty()) break;
      }
      if (result.empty() && g.basicAuthPart != 0) {
        std::string user, password;
        DecodeBasicAuth(GetServerVariable("HTTP_AUTHORIZATION"), user, password);
        result = g.basicAuthPart == 1 ? user : password;
      }
      break;
    }
  }
  if (result.empty()) result = GetExtraServerVariable(name);
  return result;
}

std::string THttpEngine::ServerSoftware() const { return GetServerVariable("SERVER SOFTWARE"); }
std::string THttpEngine::GatewayInterface() const { return GetServerVariable("GATEWAY INTERFACE"); }
std::string THttpEngine::ServerProtocol() const { return GetServerVariable("SERVER_PROTOCOL"); }
std::string THttpEngine::ServerPort() const { return GetServerVariable("SERVER_PORT"); }
bool THttpEngine::ServerPortSecure() const { return GetServerVariable("SERVER_PORT_SECURE") == "1"; }
std::string THttpEngine::RequestMethod() const { return GetServerVariable("REQUEST_METHOD"); }
std::string THttpEngine::PathInfo() const { return GetServerVariable("PATH_INFO"); }
std::string THttpEngine::PathTranslated() const { return GetServerVariable("PATH_TRANSLATED"); }
std::string THttpEngine::ScriptName() const { return GetServerVariable("SCRIPT_NAME"); }
std::string THttpEngine::QueryString() const { return GetServerVariable("QUERY_STRING"); }
std::string THttpEngine::RemoteHost() const { return GetServerVariable("REMOTE_HOST"); }
std::string THttpEngine::RemoteAddr() const { return GetServerVariable("REMOTE_ADDR"); }
std::string THttpEngine::AuthType() const { return GetServerVariable("AUTH_TYPE"); }
std::string THttpEngine::RemoteUser() const { return GetServerVariable("REMOTE_USER"); }
std::string THttpEngine::RemoteIdent() const { return GetServerVariable("REMOTE_IDENT"); }
std::string THttpEngine::ContentType() const { return GetServerVariable("CONTENT_TYPE"); }
long long THttpEngine::ContentLength() const { return StrToInt64Def(GetServerVariable("CONTENT_LENGTH"), 0); }
std::string THttpEngine::Url() const { return GetServerVariable("URL"); }
std::string THttpEngine::UserAgent() const { return GetServerVariable("USER_AGENT"); }
std::string THttpEngine::HttpCookie() const { return GetServerVariable("HTTP_COOKIE"); }
std::string THttpEngine::HttpReferer() const { return GetServerVariable("HTTP_REFERER"); }
std::string THttpEngine::ExecutablePath() const { return GetServerVariable("EXECUTABLE_PATH"); }

// ---- unit-level routines ------------------------------------------------------------------------

void HttpWrite(const std::string& text) {
  if (text.empty()) return;
  RequestContext& ctx = CurrentRequest();
  if (ctx.capture && ctx.captureStreams[ctx.captureIndex]) {
    ctx.captureStreams[ctx.captureIndex]->Append(text.data(), text.size());
    return;
  }
  if (GlobalEngine) GlobalEngine->Write(text);
}

void HttpWriteLn(const std::string& text) { HttpWrite(text + "\r\n"); }

void HttpWriteBuffer(const void* bytes, long long count) {
  RequestContext& ctx = CurrentRequest();
  if (ctx.capture && ctx.captureStreams[ctx.captureIndex]) {
    if (count > 0) ctx.captureStreams[ctx.captureIndex]->Append(static_cast<const char*>(bytes), static_cast<size_t>(count));
    return;
  }
  if (GlobalEngine) GlobalEngine->WriteBuffer(bytes, count);
}

void HttpWriteStream(TStream& stream) {
  if (GlobalEngine) {
    GlobalEngine->WriteStream(stream);
    return;
  }
  if (!CurrentRequest().outputBuffer) return;
  char buf[kReadChunk];
  for (;;) {
    long long n = stream.Read(buf, sizeof buf);
    if (n <= 0) break;
    HttpWriteBuffer(buf, n);
  }
}

std::string HttpGetVariable(const std::string& name, const std::string& def) {
  return GlobalEngine ? GlobalEngine->GetVariable(name, def) : std::string();
}

std::string HttpGetServerVariable(const std::string& name) {
  return GlobalEngine ? GlobalEngine->GetServerVariable(name) : std::string();
}

void HttpPrepareDownload(const std::string& contentType, const std::string& fileName) {
  if (GlobalEngine) GlobalEngine->PrepareDownload(contentType, fileName);
}

void HttpFlush() {
  if (GlobalEngine) GlobalEngine->Flush();
}

void HttpRedirect(const std::string& url, bool useRefreshPage) {
  if (GlobalEngine) GlobalEngine->Redirect(url, useRefreshPage);
}

// ---- text helpers ---------------------------------------------------------------------------------

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

std::string HexText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  // Runs of bytes that stay as they are go over whole: a listing encodes
  // every name on the page.
  auto kept = [](unsigned char c) {
    return c == '.' || c == '/' || c == '\\' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  };
  std::string out;
  out.reserve(text.size() * 3);
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (kept(c)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    if (c == ' ') {
      out += '+';
    } else {
      const char escaped[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
      out.append(escaped, 3);
    }
  }
  out.append(text, run, std::string::npos);
  return out;
}

std::string HtmlEncode(const std::string& text) {
  return CharacterReferences(
      text, [](unsigned char c) { return c == '"' || c == '&' || c == '<' || c == '>' || c >= 160; });
}

std::string CharacterReferences(const std::string& text, bool (*escape)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // the start of the bytes that stay as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!escape(c)) continue;
    out.append(text, run, i - run);
    out += "&#";
    out += std::to_string(c);
    out += ';';
    run = i + 1;
  }
  out.append(text, run, std::string::npos);
  return out;
}

std::string HttpDateUtc(TDateTime utc) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  TDateParts p = DecodeDateTime(utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT", kDays + (p.dayOfWeek - 1) * 3, p.day,
                kMonths + (p.month - 1) * 3, p.year, p.hour, p.minute, p.second);
  return buf;
}

std::string HttpDate(TDateTime localTime) { return HttpDateUtc(localTime + platform::UtcBiasMinutes() / 1440.0); }

void DecodeBasicAuth(const std::string& header, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  // The credentials follow the scheme name; a header without a blank is taken
  // whole. Either way no more than kBasicAuthMax characters are decoded.
  size_t blank = header.find(' ');
  std::string text = header.substr(blank == std::string::npos ? 0 : blank + 1, kBasicAuthMax);
  auto sixBits = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;  // "=" and anything unexpected count as zero bits
  };
  std::string decoded;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    unsigned v = sixBits(text[i]) << 18 | sixBits(text[i + 1]) << 12 | sixBits(text[i + 2]) << 6 | sixBits(text[i + 3]);
    decoded += static_cast<char>(v >> 16 & 255);
    decoded += static_cast<char>(v >> 8 & 255);
    decoded += static_cast<char>(v & 255);
  }
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return;
  user = Trim(decoded.substr(0, colon));
  password = Trim(decoded.substr(colon + 1, kBasicAuthMax));
}

std::string GetEnv(const std::string& name) {
  std::string v = platform::GetEnvironment(name);
  if (v.size() > kEnvValueMax) v.resize(kEnvValueMax);
  if (name == "SERVER_SOFTWARE" && v.find("ZB") != std::string::npos) return std::string();
  return v;
}

std::string NormalizeDir(const std::string& path) {
  std::string s = Trim(path);
  for (size_t p; (p = s.find("\\.\\")) != std::string::npos;) s.erase(p + 1, 2);
  for (size_t p; (p = s.find("\\\\")) != std::string::npos && p > 0;) s.erase(p, 1);
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

std::string ModulePath() { return platform::ProgramPath(); }

std::string DirBesideProgram(const std::string& dir, const std::string& programDir) {
  const bool absolute = platform::IsAbsolutePath(dir);
  std::string path = dir;
  if (!absolute) {
    path = programDir;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
    path += dir;
  }
  // The directory rules are written for "\": a path of this system takes the
  // detour through that form and comes back with "/".
  const std::string& origin = absolute ? dir : programDir;
  const bool native = !origin.empty() && origin[0] == '/';
  if (native) std::replace(path.begin(), path.end(), '/', '\\');
  path = NormalizeDir(path);
  if (native) std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string DirBesideProgram(const std::string& dir) { return DirBesideProgram(dir, platform::ProgramDir()); }

// ---- header hygiene ------------------------------------------------------------------------------

bool IsStatusLine(const std::string& name) { return name.size() >= 5 && SameText(name.substr(0, 5), "HTTP/"); }

bool IsHeaderFieldName(const std::string& name) {
  // The token characters of HTTP field names.
  static constexpr auto kToken = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = t[c + 32] = true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p) t[static_cast<unsigned char>(*p)] = true;
    return t;
  }();
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!kToken[c]) return false;
  return true;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string BlankLineBreaks(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace qv
