/*
 * Turns a Win-CGI profile file into server variables and a URL-encoded form body, and runs one
 * Win-CGI request from it. ReadWinCGIProfile walks the text line by line and keeps track of the
 * current section. It gets the contents of external fields through the reader it is given, and
 * Execute passes ReadExternalFieldFile. Execute reads the profile named by the first argument and
 * opens the output file and a body stream. It then either forwards the request to the resident
 * server or processes it in this process.
 */
#include "engine/CGIWEng.h"

#include <string_view>

#include "engine/CGIServer.h"
#include "engine/HttpLimits.h"
#include "platform/Files.h"
#include "platform/Resident.h"

namespace qv {

namespace {

// Takes what follows the opening '[' up to the first ']' (the rest of the line when there is
// none), so "[Form Literal]" gives "FORM_LITERAL".
std::string SectionName(std::string_view line) {
  size_t close = line.find(']');
  std::string name = UpperCase(Trim(std::string(line.substr(1, close == std::string_view::npos ? line.npos : close - 1))));
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

std::string BlanksToUnderscores(std::string key) {
  for (char& c : key)
    if (c == ' ') c = '_';
  return key;
}

// "C:\TEMP\x.tmp 1234": the path and the byte count, split at the last blank.
bool SplitExternal(const std::string& value, std::string& path, long long& count) {
  // Splits at the last blank so a path with blanks stays whole: "C:\My Files\x.tmp 1234" gives
  // that path and 1234.
  size_t blank = value.find_last_of(' ');
  if (blank == std::string::npos) return false;
  std::string digits = Trim(value.substr(blank + 1));
  // Only plain digits pass, so stoll never sees a sign or a stray character.
  if (digits.empty() || digits.size() > kWinCGIExternalCountDigits) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  path = Trim(value.substr(0, blank));
  count = std::stoll(digits);
  return !path.empty();
}

}  // namespace

void ReadWinCGIProfile(const std::string& text, TWinCGIProfile& profile, const TExternalFieldReader& readExternal) {
  std::string section, accept;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line without its end is not read
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The cut comes before the split at '=', so an overlong value loses its tail.
    if (line.size() > kWinCGILineMax) line = line.substr(0, kWinCGILineMax);
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') line.remove_prefix(1);
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = SectionName(line);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = Trim(std::string(line.substr(0, eq)));
    std::string value = Trim(std::string(line.substr(eq + 1)));
    // Lines before any section header, or in any other section, are dropped.
    if (section == "CGI" || section == "SYSTEM" || section == "EXTRA_HEADERS") {
      profile.serverVariables->Add(BlanksToUnderscores(key) + "=" + value);
    } else if (section == "ACCEPT") {
      // Keys marked YES in any case are joined: "text/html=Yes" then "image/gif=yes" give
      // "text/html,image/gif", which is added once after the last line.
      if (UpperCase(value) == "YES") accept += (accept.empty() ? "" : ",") + key;
    } else if (section == "FORM_LITERAL") {
      // Only the value is URL-encoded, and every field ends with "&", so a non-empty body always
      // ends with one.
      profile.body += key + "=" + UrlEncode(value) + "&";
      profile.hasBody = true;
    } else if (section == "FORM_EXTERNAL") {
      std::string path, field;
      long long count = 0;
      // A value that cannot be split, a missing reader or a failed read drops just this field.
      if (!SplitExternal(value, path, count) || !readExternal || !readExternal(path, count, field)) continue;
      profile.body += key + "=" + UrlEncode(field) + "&";
      profile.hasBody = true;
    }
  }
  if (!accept.empty()) profile.serverVariables->Add("HTTP_ACCEPT=" + accept);
}

bool ReadExternalFieldFile(const std::string& path, long long count, std::string& value) {
  try {
    TFileStream f(path, TFileStream::OpenRead);
    value.clear();
    char buf[kWinCGIExternalChunk];
    // A file shorter than count ends the loop early and still returns true; only an exception,
    // such as a failed open, gives false.
    while (static_cast<long long>(value.size()) < count) {
      long long n = f.Read(buf, std::min<long long>(count - static_cast<long long>(value.size()), sizeof buf));
      if (n <= 0) break;
      value.append(buf, static_cast<size_t>(n));
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string WinCGIProfilePath() {
  std::vector<std::string> args = platform::CommandLineArgs();
  if (args.empty()) return "";
  std::string version = UpperCase(GetEnv("CGI_VERSION"));
  if (!version.empty() && version.find("WIN") == std::string::npos) return "";
  std::string path = args[0];
  // A path without a drive is on the system drive.
  if (path.find(":\\") == std::string::npos && !path.empty() && path[0] == '\\') path = "C:" + path;
  return platform::PlainFileExists(path) ? path : "";
}

void TCGIWinEngine::Execute(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables) {
  if (output) {
    ProcessRequest(input, output, std::move(serverVariables));
    return;
  }
  if (IsRequestServer()) {
    ServerLoop(*this);
    return;
  }
  TWinCGIProfile profile;
  std::string text;
  {
    TFileStream f(WinCGIProfilePath(), TFileStream::OpenRead);
    text.resize(static_cast<size_t>(std::max<long long>(f.Size(), 0)));
    // The second resize keeps only the bytes actually read; a failed read leaves the text empty.
    text.resize(static_cast<size_t>(std::max<long long>(f.Read(text.data(), static_cast<long long>(text.size())), 0)));
  }
  ReadWinCGIProfile(text, profile, ReadExternalFieldFile);

  // The streams live until the process ends with the request.
  std::string outputFile = profile.serverVariables->Values("OUTPUT_FILE");
  std::string contentFile = profile.serverVariables->Values("CONTENT_FILE");
  static std::unique_ptr<TStream> in, out;
  out = platform::FileExists(outputFile) ? std::make_unique<TFileStream>(outputFile, TFileStream::OpenReadWrite)
                                         : std::make_unique<TFileStream>(outputFile, TFileStream::Create);
  // A named, existing content file is the body; otherwise the body is the one built from the form
  // sections, which may be empty.
  if (!contentFile.empty() && platform::FileExists(contentFile)) {
    in = std::make_unique<TFileStream>(contentFile, TFileStream::OpenRead);
  } else {
    auto body = std::make_unique<TMemoryStream>();
    body->WriteString(profile.body);
    in = std::move(body);
  }
  // Rewinds so the memory body written just above is read from its start.
  in->Seek(0);
  // ForwardToServer never returns, so the local processing below runs only when no server is alive
  // and CGIMode is NormalMode.
  if (ServerAlive() || CGIMode() != NormalMode) {
    ForwardToServer(*this, in.get(), *out, *profile.serverVariables, kWinCGIServerStartWaitMs);
  }
  ProcessRequest(in.get(), out.get(), std::move(profile.serverVariables));
}

}  // namespace qv
