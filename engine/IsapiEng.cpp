/*
 * Connects the server's extension and filter entry points to the single TIsapiEngine and turns
 * each call into an engine request. A thread-local IsapiRequest holds the control block or filter
 * context of the call in progress. ExtensionProc builds the variable list from the block's fields
 * and from server look-ups, and splits ALL_HTTP into one variable per header. It then hands a
 * TIsapiStream over the block to ProcessRequest and returns the status left in the thread's
 * record. Header lines go to the request's output, except Location, which becomes a server
 * redirect.
 */
#include "engine/IsapiEng.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/HSessVar.h"
#include "engine/HttpLimits.h"
#include "engine/RequestContext.h"

namespace qv {

// Each assert checks only one pointer size, since the other size makes its first condition true; a
// block of another size stops the build.
static_assert(sizeof(void*) != 8 || sizeof(isapi::ExtensionControlBlock) == 192, "the published 64-bit layout");
static_assert(sizeof(void*) != 4 || sizeof(isapi::ExtensionControlBlock) == 144, "the published 32-bit layout");
static_assert(sizeof(isapi::ExtensionVersion) == 260 && sizeof(isapi::FilterVersion) == 272, "published sizes");

// Set by the constructor and cleared by the destructor only while it still points at that engine;
// every entry point checks it for null before use.
TIsapiEngine* IsapiEngine = nullptr;

namespace {

// The server's side of the request on this thread.
struct IsapiRequest {
  isapi::ExtensionControlBlock* ecb = nullptr;
  isapi::FilterContext* filter = nullptr;
  isapi::DWORD status = isapi::kStatusSuccess;
};

// Each server thread has its own record, so concurrent requests never see each other's block or
// status.
IsapiRequest& Current() {
  static thread_local IsapiRequest r;
  return r;
}

// Variables the server is asked for, in this order, after those of the block.
const char* const kLookedUp[] = {"HTTP_COOKIE",  "CONTENT_TYPE",       "REMOTE_ADDR",     "REMOTE_HOST",
                                 "REMOTE_USER",  "UNMAPPED_REMOTE_USER", "SCRIPT_NAME",   "SERVER_NAME",
                                 "SERVER_PORT",  "SERVER_PORT_SECURE", "SERVER_PROTOCOL", "SERVER_SOFTWARE",
                                 "HTTP_ACCEPT",  "URL",                "ALL_HTTP"};

constexpr isapi::DWORD kFirstLookupSize = 4096;

// A variable from the server's look-up (through the block or the filter
// context); "" when it has none. A buffer too small is grown once to the size
// the server asks for.
template <typename Call>
std::string LookUp(Call call, const std::string& name) {
  // If a call fails and reports a size above 4096, say 10000, the buffer is regrown to 10000 and
  // the call retried once; a failure with no larger size gives "".
  std::vector<char> buf(kFirstLookupSize);
  // The name is copied because the server's call takes a writable pointer.
  std::string n = name;
  isapi::DWORD size = static_cast<isapi::DWORD>(buf.size());
  if (!call(n.data(), buf.data(), &size)) {
    if (size <= buf.size()) return "";
    buf.assign(size, 0);
    if (!call(n.data(), buf.data(), &size)) return "";
  }
  // Clamping keeps strnlen inside the buffer even if the server reports more bytes than it has;
  // the value ends at its first zero byte.
  size = std::min<isapi::DWORD>(size, static_cast<isapi::DWORD>(buf.size()));
  return std::string(buf.data(), strnlen(buf.data(), size));
}

std::string ServerVariableOf(const IsapiRequest& r, const std::string& name) {
  // The control block wins when both are set; the filter context serves only calls made during a
  // filter notification.
  if (r.ecb && r.ecb->GetServerVariable) {
    isapi::ExtensionControlBlock* ecb = r.ecb;
    return LookUp([ecb](char* n, void* b, isapi::DWORD* s) { return ecb->GetServerVariable(ecb->ConnID, n, b, s); },
                  name);
  }
  if (r.filter && r.filter->GetServerVariable) {
    isapi::FilterContext* pfc = r.filter;
    return LookUp([pfc](char* n, void* b, isapi::DWORD* s) { return pfc->GetServerVariable(pfc, n, b, s); }, name);
  }
  return "";
}

void AddUnique(TStringList& list, const std::string& item) {
  if (list.IndexOf(item) < 0) list.Add(item);
}

// Needs room of at least 1; longer text is cut to room - 1 bytes and always zero-terminated.
void CopyText(char* target, size_t room, const std::string& text) {
  size_t n = std::min(text.size(), room - 1);
  std::memcpy(target, text.data(), n);
  target[n] = 0;
}

}  // namespace

// Reads "NAME:value" lines, for example "HTTP_X-ID: 7" becomes HTTP_X_ID=7; lines without a colon
// are skipped.
void SplitAllHttp(const std::string& allHttp, TStringList& variables) {
  size_t pos = 0;
  while (pos < allHttp.size()) {
    size_t end = allHttp.find('\n', pos);
    if (end == std::string::npos) end = allHttp.size();
    std::string line = allHttp.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = UpperCase(Trim(line.substr(0, colon)));
    // A field name never holds "=": one that did would name another variable.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    for (char& c : name)
      if (c == '-') c = '_';
    std::string value = Trim(line.substr(colon + 1));
    // Deleting before adding lets the last line of a name win and also replaces a variable of that
    // name that was added earlier.
    int at = variables.IndexOfName(name);
    if (at >= 0) variables.Delete(at);
    variables.Add(name + "=" + value);
  }
}

// ---- the stream ----------------------------------------------------------------------------------

long long TIsapiStream::Read(void* buffer, long long count) {
  // Serves the bytes already delivered in the block first, tracked in delivered_ across calls,
  // then asks the client for the rest.
  if (!ecb_ || count <= 0) return 0;
  char* p = static_cast<char*>(buffer);
  long long got = 0;
  if (!skipDelivered_ && delivered_ < ecb_->cbAvailable && ecb_->lpbData) {
    long long n = std::min<long long>(count, ecb_->cbAvailable - delivered_);
    std::memcpy(p, ecb_->lpbData + delivered_, static_cast<size_t>(n));
    delivered_ += static_cast<isapi::DWORD>(n);
    got = n;
  }
  // For example, count 100 with 40 delivered bytes copies 40 and reads 60 more; a read that fails
  // or ends early returns -1, so a short result is never returned.
  while (got < count) {
    if (!ecb_->ReadClient) return -1;
    isapi::DWORD size = static_cast<isapi::DWORD>(std::min<long long>(count - got, kIsapiReadChunk));
    if (!ecb_->ReadClient(ecb_->ConnID, p + got, &size) || size == 0) return -1;
    // Clamped so a server reporting more than was asked never pushes got past count.
    got += std::min<long long>(size, count - got);
  }
  return got;
}

long long TIsapiStream::Write(const void* buffer, long long count) {
  if (count <= 0) return 0;
  // The server's count is a DWORD, so one call writes at most 0x7FFFFFFF bytes, and the result is
  // what the server reports written.
  isapi::DWORD bytes = static_cast<isapi::DWORD>(std::min<long long>(count, 0x7FFFFFFF));
  void* data = const_cast<void*>(buffer);
  isapi::BOOL ok = 0;
  if (filter_ && filter_->WriteClient)
    ok = filter_->WriteClient(filter_, data, &bytes, 0);
  else if (ecb_ && ecb_->WriteClient)
    ok = ecb_->WriteClient(ecb_->ConnID, data, &bytes, isapi::kIoSync);
  return ok ? static_cast<long long>(bytes) : -1;
}

// ---- the engine ----------------------------------------------------------------------------------

TIsapiEngine::TIsapiEngine(TComponent* owner) : THttpEngine(owner) {
  IsapiEngine = this;
  // The server calls in on many threads; the application's state is one.
  ConcurrentRequests.store(true);
}

TIsapiEngine::~TIsapiEngine() {
  if (IsapiEngine == this) IsapiEngine = nullptr;
}

// ExtensionProc returns this value once ProcessRequest is done, so code that sets it while
// handling the request decides the server status.
isapi::DWORD& TIsapiEngine::RequestStatus() { return Current().status; }

void TIsapiEngine::WriteHeaderLine(const std::string& name, const std::string& value) {
  RequestContext& ctx = CurrentRequest();
  IsapiRequest& r = Current();
  // The name is matched without regard to case; the server sends the redirect itself, and the size
  // counts the terminating zero.
  if (UpperCase(name) == "LOCATION" && r.ecb && r.ecb->ServerSupportFunction) {
    std::string url = value;
    isapi::DWORD size = static_cast<isapi::DWORD>(url.size() + 1);
    r.ecb->ServerSupportFunction(r.ecb->ConnID, isapi::kReqSendUrlRedirectResp, url.data(), &size, nullptr);
    return;
  }
  // An empty value writes the name alone as a line.
  if (ctx.output) ctx.output->WriteString(value.empty() ? name + "\r\n" : name + ": " + value + "\r\n");
}

void TIsapiEngine::EndHeaders() {
  RequestContext& ctx = CurrentRequest();
  if (ctx.output) ctx.output->WriteString("\r\n");
}

std::string TIsapiEngine::GetExtraServerVariable(const std::string& name) const {
  return ServerVariableOf(Current(), name);
}

void TIsapiEngine::Terminate() {
  THttpEngine::Terminate();
  // Set only after the base Terminate has run; TerminateExtension reads it before its own
  // Terminate call.
  terminated_ = true;
}

bool TIsapiEngine::ExtensionVersion(isapi::ExtensionVersion& version) {
  try {
    version.dwExtensionVersion = isapi::kExtensionVersion;
    std::string description;
    bool result = true;
    if (OnIsapiExtensionVersion) OnIsapiExtensionVersion(version, description, result);
    CopyText(version.lpszExtensionDesc, sizeof version.lpszExtensionDesc, description);
    return result;
  } catch (const std::exception& e) {
    LogMessage(e.what());
    return false;
  }
}

isapi::DWORD TIsapiEngine::ExtensionProc(isapi::ExtensionControlBlock& ecb) {
  IsapiRequest& r = Current();
  // Clears whatever an earlier request left on this thread before the new block is stored.
  r = IsapiRequest();
  r.ecb = &ecb;
  try {
    // Only an identical name=value item is skipped by AddUnique, so the block's fields come first
    // and the server's values follow.
    auto vars = std::make_unique<TStringList>(true);
    auto fromBlock = [&](const char* name, const char* value) {
      if (value) AddUnique(*vars, std::string(name) + "=" + value);
    };
    fromBlock("QUERY_STRING", ecb.lpszQueryString);
    fromBlock("REQUEST_METHOD", ecb.lpszMethod);
    fromBlock("PATH_INFO", ecb.lpszPathInfo);
    fromBlock("PATH_TRANSLATED", ecb.lpszPathTranslated);
    AddUnique(*vars, "CONTENT_LENGTH=" + std::to_string(ecb.cbTotalBytes));
    std::string software;
    for (const char* name : kLookedUp) {
      std::string value = ServerVariableOf(r, name);
      if (value.empty()) continue;
      if (std::strcmp(name, "SERVER_SOFTWARE") == 0) software = value;
      AddUnique(*vars, std::string(name) + "=" + value);
      // The joined header text is kept as ALL_HTTP as well as split into separate variables.
      if (std::strcmp(name, "ALL_HTTP") == 0) SplitAllHttp(value, *vars);
    }
    // That server hands out the delivered bytes through its client reads too.
    const bool netscape = UpperCase(software).find("NETSCAPE") != std::string::npos;
    // The last flag makes the stream skip the block's delivered bytes when the software name holds
    // that text.
    TIsapiStream stream(&ecb, nullptr, netscape);
    ProcessRequest(&stream, &stream, std::move(vars));
    // Read before the reset, which would turn it back into success.
    isapi::DWORD status = r.status;
    r = IsapiRequest();
    return status;
  } catch (const std::exception& e) {
    LogMessage(e.what());
    r = IsapiRequest();
    return isapi::kStatusError;
  }
}

bool TIsapiEngine::TerminateExtension(isapi::DWORD flags) {
  try {
    mustUnload_ = (flags & isapi::kTermMustUnload) != 0;
    // Errors from ending the session are ignored so that Terminate still runs.
    try {
      EndRequestSession(CurrentRequest());
    } catch (...) {
    }
    // The server may unload only if Terminate had already been called before this shutdown.
    const bool mayUnload = terminated_;
    Terminate();
    return mayUnload;
  } catch (const std::exception& e) {
    LogMessage(e.what());
    // On an error the server is still told that it may unload.
    return true;
  }
}

bool TIsapiEngine::FilterVersion(isapi::FilterVersion& version) {
  try {
    isapi::DWORD filterVersion = isapi::kFilterVersion, flags = 0;
    std::string description;
    bool result = true;
    if (OnIsapiFilterVersion) OnIsapiFilterVersion(version.dwServerFilterVersion, filterVersion, flags, description, result);
    version.dwFilterVersion = filterVersion;
    version.dwFlags = flags;
    CopyText(version.lpszFilterDesc, sizeof version.lpszFilterDesc, description);
    return result;
  } catch (const std::exception& e) {
    LogMessage(e.what());
    return false;
  }
}

isapi::DWORD TIsapiEngine::FilterProc(isapi::FilterContext& context, isapi::DWORD notificationType,
                                      void* notification) {
  IsapiRequest& r = Current();
  r.filter = &context;
  // Stays as set when no handler exists, or with whatever the handler stored before throwing.
  isapi::DWORD result = isapi::kFilterStatusNextNotification;
  try {
    if (OnIsapiFilterProc) OnIsapiFilterProc(context, notificationType, result, notification);
  } catch (const std::exception& e) {
    LogMessage(e.what());
  }
  // Cleared so later look-ups on this thread never reach a finished notification's context.
  r.filter = nullptr;
  return result;
}

}  // namespace qv

// ---- entry points --------------------------------------------------------------------------------

using namespace qv;

extern "C" isapi::BOOL QV_SERVER_API GetExtensionVersion(isapi::ExtensionVersion* version) {
  if (!version) return 0;
  // With no engine the extension still loads and reports an empty description.
  if (!IsapiEngine) {
    version->dwExtensionVersion = isapi::kExtensionVersion;
    version->lpszExtensionDesc[0] = 0;
    return 1;
  }
  return IsapiEngine->ExtensionVersion(*version) ? 1 : 0;
}

extern "C" isapi::DWORD QV_SERVER_API HttpExtensionProc(isapi::ExtensionControlBlock* ecb) {
  if (!ecb || !IsapiEngine) return isapi::kStatusError;
  return IsapiEngine->ExtensionProc(*ecb);
}

extern "C" isapi::BOOL QV_SERVER_API TerminateExtension(isapi::DWORD flags) {
  if (!IsapiEngine) return 1;
  return IsapiEngine->TerminateExtension(flags) ? 1 : 0;
}

extern "C" isapi::BOOL QV_SERVER_API GetFilterVersion(isapi::FilterVersion* version) {
  // A filter without an engine refuses to load and logs why.
  if (!IsapiEngine || !version) {
    LogMessage("Filter not loaded: THttpEngine undefined");
    return 0;
  }
  return IsapiEngine->FilterVersion(*version) ? 1 : 0;
}

extern "C" isapi::DWORD QV_SERVER_API HttpFilterProc(isapi::FilterContext* context, isapi::DWORD notificationType,
                                                     void* notification) {
  if (!IsapiEngine || !context) return isapi::kFilterStatusNextNotification;
  return IsapiEngine->FilterProc(*context, notificationType, notification);
}
