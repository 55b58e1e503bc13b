// The response side of the engine: the output buffer, pending headers, Flush
// with the automatic headers, the debug dump, redirects, downloads, the
// user-agent classes and cookie headers.
#include <algorithm>
#include <string_view>

#include "engine/HttpEng.h"
#include "engine/RequestContext.h"
#include "engine/HttpLimits.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace qv {

namespace {

const char* const kWmlPrologue =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "\r\n";

std::string Banner(const char* title) {
  return std::string("\r\n(************************)\r\n") + title + "\r\n(************************)";
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

}  // namespace

// ---- writing ------------------------------------------------------------------------------------

void THttpEngine::Write(const std::string& text) {
  if (text.empty()) return;
  RequestContext& ctx = CurrentRequest();
  if (ctx.capture && ctx.captureStreams[ctx.captureIndex])
    ctx.captureStreams[ctx.captureIndex]->Append(text.data(), text.size());
  else if (ctx.outputBuffer)
    ctx.outputBuffer->Append(text.data(), text.size());
}

void THttpEngine::WriteLn(const std::string& text) { Write(text + "\r\n"); }

void THttpEngine::WriteBuffer(const void* bytes, long long count) {
  RequestContext& ctx = CurrentRequest();
  if (ctx.outputBuffer && count > 0) ctx.outputBuffer->Write(bytes, count);
}

void THttpEngine::WriteStream(TStream& stream) {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.outputBuffer) return;
  // Large files are streamed: each chunk goes out before the next is read.
  const bool streamOut = stream.Size() > kStreamFlushThreshold;
  for (;;) {
    // Once the first chunk has gone out with the headers, a file bound for a
    // plain output handle goes the rest of the way without a copy here.
    if (streamOut && ctx.headersSent && ctx.bodySent && ctx.outputBuffer->Size() == 0) {
      auto* file = dynamic_cast<TFileStream*>(&stream);
      auto* out = dynamic_cast<THandleStream*>(ctx.output);
      if (file && out) return SendFileDirect(file->Handle(), out->Handle());
    }
    long long n = ctx.outputBuffer->AppendRead(stream, kFileReadChunk);
    if (n <= 0) break;
    if (streamOut) Flush();
    platform::ProcessMessages();
  }
}

void THttpEngine::SendFileDirect(platform::Handle file, platform::Handle out) {
  // The rule of SendBuffer, chunk by chunk: a chunk that makes no progress
  // for the no-progress time is given up, and sending goes on after it.
  for (;;) {
    long long done = 0;
    int64_t lastProgress = platform::MonotonicMs();
    while (done < kSendChunk) {
      long long n = platform::SendFileBytes(out, file, static_cast<size_t>(kSendChunk - done));
      if (n > 0) {
        done += n;
        lastProgress = platform::MonotonicMs();
      } else if (n == 0) {
        return;  // the file's end
      } else if (platform::MonotonicMs() - lastProgress >= sendNoProgressMs_) {
        long long at = platform::TellHandle(file);
        if (at < 0 || platform::SeekHandle(file, at + (kSendChunk - done)) < 0) return;
        done = kSendChunk;
      } else {
        platform::Sleep(1);
      }
    }
    platform::ProcessMessages();
  }
}

void THttpEngine::AddHeader(const std::string& name, const std::string& value) {
  RequestContext& ctx = CurrentRequest();
  if (ctx.pendingHeaders) ctx.pendingHeaders->Add(name + "=" + value);
}

void THttpEngine::ClearOutput() {
  RequestContext& ctx = CurrentRequest();
  if (ctx.pendingHeaders) ctx.pendingHeaders->Clear();
  if (ctx.outputBuffer) ctx.outputBuffer->Clear();
}

// ---- headers ------------------------------------------------------------------------------------

bool NeedsStatusHeader(const std::string& serverSoftware) {
  std::string s = UpperCase(serverSoftware);
  if (Contains(s, "NETSCAPE") || Contains(s, "APACHE") || Contains(s, "STRONGHOLD")) return true;
  size_t p = s.find("IIS/");
  return p != std::string::npos && p + 4 < s.size() && s[p + 4] > '3';
}

void THttpEngine::WriteHeader(const std::string& name, const std::string& value) {
  RequestContext& ctx = CurrentRequest();
  if (ctx.debugText == 0) {
    // A name that is not an HTTP field name would make the web server reject
    // the whole response ("Document Expires" has a blank in it): it is left out.
    if (!IsStatusLine(name) && !IsHeaderFieldName(name)) return;
    // A value never carries a line break into the header block.
    if (HasLineBreak(value))
      WriteHeaderLine(name, BlankLineBreaks(value));
    else
      WriteHeaderLine(name, value);
    return;
  }
  std::string line = value.empty() ? name : name + ": " + value;
  if (ctx.output) ctx.output->WriteString(line + "\r\n");
  LogMessage(line);
}

void THttpEngine::SendHeaders() {
  RequestContext& ctx = CurrentRequest();
  // Items are removed as they go out, so a failing write leaves the rest pending.
  while (ctx.pendingHeaders->Count() > 0) {
    std::string name = ctx.pendingHeaders->Names(0);
    std::string value = ctx.pendingHeaders->ValueFromIndex(0);
    ctx.pendingHeaders->Delete(0);
    WriteHeader(name, value);
  }
  ctx.headersSent = true;
  EndHeaders();
}

void THttpEngine::SendBuffer() {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.output) return;
  const std::string& data = ctx.outputBuffer->Data();
  SendBytes(data.data(), data.size());
}

void THttpEngine::SendBytes(const char* data, size_t size) {
  RequestContext& ctx = CurrentRequest();
  size_t pos = 0;
  while (pos < size) {
    size_t end = std::min(size, pos + static_cast<size_t>(kSendChunk));
    int64_t lastProgress = platform::MonotonicMs();
    while (pos < end) {
      long long n = ctx.output->Write(data + pos, static_cast<long long>(end - pos));
      if (n > 0) {
        pos += static_cast<size_t>(n);
        lastProgress = platform::MonotonicMs();
      } else if (platform::MonotonicMs() - lastProgress >= sendNoProgressMs_) {
        pos = end;  // the rest of this chunk is given up
      } else {
        platform::Sleep(1);
      }
    }
  }
}

void THttpEngine::SendHeaderBlockWith(std::string block, const char* body, size_t size) {
  RequestContext& ctx = CurrentRequest();
  const size_t head = block.size();
  block.append(body, size);
  long long n = ctx.output->Write(block.data(), static_cast<long long>(block.size()));
  size_t done = n > 0 ? static_cast<size_t>(n) : 0;
  if (done < head) ctx.output->WriteAll(block.data() + done, static_cast<long long>(head - done));
  done = std::max(done, head);
  SendBytes(block.data() + done, block.size() - done);
}

void THttpEngine::Flush() {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.pendingHeaders || !ctx.outputBuffer) return;
  TStringList& pending = *ctx.pendingHeaders;
  // Nothing goes out before the server has delivered the whole body.
  if (!ctx.headersSent) DrainInput();

  if (autoHttpHeader_ && !ctx.headersSent && !ctx.bodySent && pending.IndexOfName("location") < 0) {
    bool hasStatus = false;
    for (const std::string& item : pending.Items()) hasStatus = hasStatus || IsStatusLine(item);
    if (!hasStatus) WriteHeader("HTTP/1.1 200 OK", "");
    if (pending.IndexOfName("content-type") < 0)
      WriteHeader("content-type", IsWmlOutput() && IsWmlClient() ? "text/vnd.wap.wml" : autoContentType_);
    if (noCache_) {
      // Now minus 1000 days as an HTTP date: the local clock plus the current
      // UTC offset is the UTC clock, so take that directly.
      std::string expired = HttpDateUtc(platform::UtcNow() - 1000);
      AddHeader("Pragma", "no-cache");
      AddHeader("Cache-Control", "no-cache");
      AddHeader("Expires", expired);
      AddHeader("Document Expires", expired);
    }
  }

  if (!ctx.headersSent && (pending.Count() > 0 || autoHttpHeader_)) {
    // A short answer leaves whole in one write, so that the web server reads
    // it at once rather than waking for the headers and again for the body.
    const long long first = ctx.outputBuffer->Size();
    ctx.holdHeaderBlock = ctx.output && ctx.debugText == 0 && first > 0 && first <= kSendChunk;
    try {
      SendHeaders();
    } catch (...) {
      ctx.holdHeaderBlock = false;
      ctx.heldHeaderBlock.clear();
      throw;
    }
    ctx.holdHeaderBlock = false;
    std::string_view prologue = WmlPrologue();
    if (!ctx.heldHeaderBlock.empty()) {
      std::string block = std::move(ctx.heldHeaderBlock);
      ctx.heldHeaderBlock.clear();
      block.append(prologue);
      const std::string& body = ctx.outputBuffer->Data();
      SendHeaderBlockWith(std::move(block), body.data(), body.size());
      ctx.bodySent = true;
      ctx.outputBuffer->Clear();
    } else if (ctx.output && !prologue.empty()) {
      ctx.output->WriteString(std::string(prologue));
    }
  }

  if (ctx.debugText > 0) {
    WriteLn("(*** END ***)");
    WriteLn(Banner("(***    User Log      ***)"));
    if (ctx.userLog) WriteBuffer(ctx.userLog->Data().data(), ctx.userLog->Size());
    WriteLn(Banner("(***   Client input   ***)"));
    if (ctx.clientInputLog) WriteBuffer(ctx.clientInputLog->Data().data(), ctx.clientInputLog->Size());
    WriteLn(Banner("(*** Server variables ***)"));
    std::string vars;
    if (ctx.serverVariables)
      for (int i = 0; i < ctx.serverVariables->Count(); ++i) {
        if (i > 0) vars += "\r\n";
        vars += (*ctx.serverVariables)[i];
      }
    WriteLn(vars);
    ctx.debugText = 0;
  }

  if (ctx.outputBuffer->Size() > 0) {
    SendBuffer();
    ctx.bodySent = true;
  }
  pending.Clear();
  ctx.outputBuffer->Clear();
}

void THttpEngine::WriteFlushed(const void* bytes, long long count) {
  RequestContext& ctx = CurrentRequest();
  // What Flush would do here is send the bytes and nothing else: the headers
  // are out, no header waits, nothing is buffered, no debug dump is due.
  if (count > 0 && ctx.headersSent && ctx.debugText == 0 && !ctx.capture && ctx.output && ctx.outputBuffer &&
      ctx.outputBuffer->Size() == 0 && ctx.pendingHeaders && ctx.pendingHeaders->Count() == 0) {
    SendBytes(static_cast<const char*>(bytes), static_cast<size_t>(count));
    ctx.bodySent = true;
    return;
  }
  WriteBuffer(bytes, count);
  Flush();
}

void THttpEngine::BeginDebugOutput() {
  RequestContext& ctx = CurrentRequest();
  if (ctx.debugText != 0 || !ctx.pendingHeaders) return;
  ctx.debugText = 1;
  TStringList aside = *ctx.pendingHeaders;
  ctx.pendingHeaders->Clear();
  WriteHeaderLine("HTTP/1.1 200 OK", "");
  WriteHeaderLine("content-type", "text/plain");
  EndHeaders();
  ctx.headersSent = false;
  *ctx.pendingHeaders = aside;
}

// ---- redirects and downloads ---------------------------------------------------------------------

void THttpEngine::Redirect(const std::string& url, bool useRefreshPage) {
  RequestContext& ctx = CurrentRequest();
  if (ctx.outputBuffer) ctx.outputBuffer->Clear();
  if (useRefreshPage) {
    WriteLn("<html><head>");
    WriteRefresh(url, 0);
    WriteLn("</head></html>");
  } else {
    AddHeader("HTTP/1.1 302 Moved Temporarily", "");
    AddHeader("Location", url);
  }
}

void THttpEngine::WriteRefresh(const std::string& url, int seconds) {
  Write("<META HTTP-EQUIV=\"Refresh\" CONTENT=\"" + std::to_string(seconds) + "; URL=" + url + "\">");
}

void THttpEngine::PrepareDownload(const std::string& contentType, const std::string& fileName) {
  std::string type = Trim(contentType);
  const std::string browser = GetBrowser();
  if (type.empty()) {
    std::string name = LowerCase(fileName);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    static const struct {
      const char* ext;
      const char* type;
    } kTypes[] = {{".doc", "application/msword"}, {".pdf", "application/pdf"},
                  {".xls", "application/msexcel"}, {".ppt", "application/ppt"},
                  {".txt", "text/plain;charset=us-ascii"}, {".htm", "text/html"},
                  {".html", "text/html"}, {".gif", "image/gif"},
                  {".jpg", "image/jpeg"}, {".png", "image/png"},
                  {".bmp", "image/bmp"}};
    for (const auto& t : kTypes)
      if (ext == t.ext) type = t.type;
    if (type.empty()) type = browser == "OPERA" ? "application/octet-stream" : "application/binary";
  }
  std::string name = fileName;
  size_t sep = name.rfind('\\');
  if (sep != std::string::npos) name = name.substr(sep + 1);
  AddHeader("Content-Type", type);
  AddHeader("Content-Transfer-Encoding", "8bit");
  if (browser == "NETSCAPE" && !Contains(UpperCase(UserAgent()), "GECKO"))
    AddHeader("Content-Disposition", "filename=" + name);
  else
    AddHeader("Content-Disposition", "attachment; filename=" + name);
}

std::string THttpEngine::GetBrowser() const {
  std::string agent = UpperCase(UserAgent());
  if (Contains(agent, "OPERA")) return "OPERA";
  if (Contains(agent, "MSIE")) return "MSIE";
  if (!Contains(agent, "MOZILLA")) return "UNKNOWN";
  if (Contains(agent, "COMPATIBLE")) return "UNKNOWN";
  return "NETSCAPE";
}

bool THttpEngine::IsWmlClient() const { return Contains(GetServerVariable("HTTP_ACCEPT"), "text/vnd.wap.wml"); }

std::string_view THttpEngine::WmlPrologue() const {
  RequestContext& ctx = CurrentRequest();
  if (!autoHttpHeader_ || !ctx.outputBuffer) return {};
  const std::string& body = ctx.outputBuffer->Data();
  if (body.size() > 5 && IsWmlOutput() && IsWmlClient() && body.compare(0, 6, "<?xml ") != 0) return kWmlPrologue;
  return {};
}

bool THttpEngine::IsWmlOutput() const {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.outputBuffer) return false;
  std::string_view head(ctx.outputBuffer->Data());
  return head.substr(0, kWmlSniffBytes).find("<wml>") != std::string_view::npos;
}

// ---- cookies --------------------------------------------------------------------------------------

namespace {

// The request's cookie text as ";a=1;b=2" (";" before every item), with a
// leading "COOKIE=" (any case) dropped.
std::string CookieText(const std::string& httpCookie) {
  std::string s = StringReplace(httpCookie, "; ", ";");
  if (s.size() >= 7 && SameText(s.substr(0, 7), "COOKIE=")) s.erase(0, 7);
  return s;
}

}  // namespace

void THttpEngine::SetCookie(const std::string& name, const std::string& value, TDateTime expires, bool secure,
                            const std::string& path, const std::string& domain, bool httpOnly,
                            const std::string& sameSite) {
  std::string cookieName = Trim(name);
  // Take the browser's spelling of the name so that the new value replaces
  // the old one.
  std::string sent = ";" + CookieText(HttpCookie());
  size_t at = UpperCase(sent).find(";" + UpperCase(cookieName) + "=");
  if (at != std::string::npos) cookieName = sent.substr(at + 1, cookieName.size());

  std::string v = " " + cookieName + "=" + value + ";";
  TDateTime now = platform::Now();
  if (expires > now + 20.0 / 86400.0)
    v += " expires=" + HttpDate(expires) + ";";
  else if (expires < 0)
    v += " expires=" + HttpDate(now - 3650) + ";";
  v += path.empty() ? std::string(" path=/;") : " path=" + path + ";";
  if (!domain.empty()) v += " domain=" + domain + ";";
  if (secure) v += " secure;";
  if (httpOnly) v += " HttpOnly;";
  if (!sameSite.empty()) v += " SameSite=" + sameSite + ";";
  AddHeader("set-cookie", v);
}

std::string THttpEngine::GetCookie(const std::string& name, const std::string& def) const {
  // Here ":" separates a name from its value as "=" does.
  std::string s = ";" + CookieText(StringReplace(HttpCookie(), ":", "=")) + ";";
  std::string key = ";" + UpperCase(name) + "=";
  size_t at = UpperCase(s).find(key);
  if (at == std::string::npos) return def;
  size_t start = at + key.size();
  size_t end = s.find(';', start);
  std::string result = s.substr(start, end - start);
  return result.empty() ? def : result;
}

}  // namespace qv
