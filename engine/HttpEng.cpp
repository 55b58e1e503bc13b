// The request engine core: request set-up and sequence, body reading, error
// pages, the log file, process end and the property groups. Request variables
// and the text helpers are in HttpVars.cpp, the response side in HttpOut.cpp.
#include "engine/HttpEng.h"

#include <atomic>
#include <exception>

#include "engine/HFileUp.h"
#include "engine/HSessVar.h"
#include "engine/HttpLimits.h"
#include "engine/RequestContext.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Platform.h"
#include "platform/Signals.h"

namespace qv {

THttpEngine* GlobalEngine = nullptr;
std::atomic<bool> ConcurrentRequests{false};

namespace {

// Header lines of the CGI adapter waiting for the blank line that ends them.
thread_local std::string headerBlock;

// Number of requests started in this process; OnFirstExecRequest fires when it
// leaves 0.
int requestCounter = 0;
// The watchdog of a long body read; created on the first read that needs it.
// Its destructor stops and joins the thread.
std::unique_ptr<TWatchDogThread> watchDog;

void StopWatchDog() { watchDog.reset(); }

// Held around the handlers of a request while ConcurrentRequests is set.
std::mutex& HandlerSection() {
  static std::mutex section;
  return section;
}

int DrawRequestId() {
  unsigned short r = 0;
  if (!platform::SecureRandom(&r, sizeof r)) r = static_cast<unsigned short>(platform::MonotonicMs());
  return r % 10000;
}

// Deletes the files the request created (uploads) and forgets them.
void DeleteTempFiles(RequestContext& ctx) {
  if (!ctx.tempFiles) return;
  for (const std::string& f : ctx.tempFiles->Items()) {
    platform::RemoveTerminationCleanupFile(f);
    platform::RemoveFile(f);
  }
  ctx.tempFiles->Clear();
}

// Exceptions that escape everything (outside a request): logged, then the
// process ends as a failed CGI run would.
[[noreturn]] void TerminateHandler() {
  std::string message = "unknown error";
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  LogMessage("Unhandled Exception (2) :" + message);
  platform::ExitProcess(0);
}

}  // namespace

RequestContext& CurrentRequest() {
  static thread_local RequestContext ctx;
  return ctx;
}

void ApplicationHandleException(const std::exception& e) {
  LogMessage("Unhandled Exception (2) :" + std::string(e.what()));
  platform::ExitProcess(0);
}

// ---- property groups ------------------------------------------------------------------------

TSessionProperties* TSessionProperties::Forward() const {
  if (GlobalEngine && GlobalEngine != engine_) return &GlobalEngine->CGISession();
  return nullptr;
}

void TSessionProperties::SetSessionName(const std::string& v) {
  sessionName_ = v;
  if (auto* f = Forward(); f && f->sessionName_ != v) f->SetSessionName(v);
}

void TSessionProperties::SetSessionType(TSessionType v) {
  sessionType_ = v;
  if (auto* f = Forward(); f && f->sessionType_ != v) f->SetSessionType(v);
}

void TSessionProperties::SetFileBased(bool v) {
  fileBased_ = v;
  if (!v && visibility_ == AllApplications) visibility_ = ThisApplication;
  if (auto* f = Forward(); f && f->fileBased_ != v) f->SetFileBased(v);
}

void TSessionProperties::SetVisibility(TSessionVisibility v) {
  visibility_ = v;
  if (v == AllApplications) fileBased_ = true;
  if (auto* f = Forward(); f && f->visibility_ != v) f->SetVisibility(v);
}

void TSessionProperties::SetEncryptionKey(const std::string& v) {
  encryptionKey_ = v;
  if (auto* f = Forward(); f && f->encryptionKey_ != v) f->SetEncryptionKey(v);
}

TAllowedMethods* TAllowedMethods::Forward() const {
  if (GlobalEngine && GlobalEngine != engine_) return &GlobalEngine->AllowedMethods();
  return nullptr;
}

void TAllowedMethods::SetGet(bool v) {
  get_ = v;
  if (auto* f = Forward(); f && f->get_ != v) f->SetGet(v);
}

void TAllowedMethods::SetPut(bool v) {
  put_ = v;
  if (auto* f = Forward(); f && f->put_ != v) f->SetPut(v);
}

void TAllowedMethods::SetPost(bool v) {
  post_ = v;
  if (auto* f = Forward(); f && f->post_ != v) f->SetPost(v);
}

std::string DefaultSessionKey() {
  std::string key = platform::GetEnvironment("QV_ADMIN_SESSION_KEY");
  return key.empty() ? std::string(kDefaultSessionKey) : key;
}

// ---- construction and destruction -------------------------------------------------------------

THttpEngine::THttpEngine(TComponent* owner) : TComponent(owner) {
  cgiSession_ = std::make_unique<TSessionProperties>(this);
  allowedMethods_ = std::make_unique<TAllowedMethods>(this);
  // This engine serves requests from now on; set up before the key so that the
  // default reaches this engine's group only.
  GlobalEngine = this;
  cgiSession_->SetEncryptionKey(DefaultSessionKey());
  std::set_terminate(TerminateHandler);
}

THttpEngine::~THttpEngine() {
  // An engine that goes away no longer serves requests; the sessions it held in
  // memory go with it.
  if (GlobalEngine == this) {
    try {
      RemoveAllSessions(OnRemoveSessionObject);
    } catch (const std::exception& e) {
      LogMessage(e.what());
    }
    GlobalEngine = nullptr;
  }
}

THttpEngine* THttpEngine::ForwardTarget() const {
  return (GlobalEngine && GlobalEngine != this) ? GlobalEngine : nullptr;
}

// ---- property and event setters ------------------------------------------------------------

#define QV_FORWARDING_SETTER(Setter, field, Type)   \
  void THttpEngine::Setter(Type v) {                \
    field = v;                                      \
    if (THttpEngine* g = ForwardTarget()) g->Setter(v); \
  }

QV_FORWARDING_SETTER(SetOnBeforeSend, OnBeforeSend, TBeforeSendEvent)
QV_FORWARDING_SETTER(SetOnExecRequest, OnExecRequest, TExecRequestEvent)
QV_FORWARDING_SETTER(SetOnFirstExecRequest, OnFirstExecRequest, TFirstExecRequestEvent)
QV_FORWARDING_SETTER(SetOnLastExecRequest, OnLastExecRequest, TLastExecRequestEvent)
QV_FORWARDING_SETTER(SetOnPrepareRequest, OnPrepareRequest, TPrepareRequestEvent)
QV_FORWARDING_SETTER(SetOnRequestError, OnRequestError, TRequestErrorEvent)
QV_FORWARDING_SETTER(SetOnUploadPrepareFile, OnUploadPrepareFile, TUploadPrepareFileEvent)
QV_FORWARDING_SETTER(SetOnRemoveSessionObject, OnRemoveSessionObject, TRemoveSessionObjectEvent)
QV_FORWARDING_SETTER(SetAutoContentType, autoContentType_, const std::string&)
QV_FORWARDING_SETTER(SetAutoHttpHeader, autoHttpHeader_, bool)
QV_FORWARDING_SETTER(SetAutoReadInput, autoReadInput_, bool)
QV_FORWARDING_SETTER(SetTrimVariables, trimVariables_, bool)
QV_FORWARDING_SETTER(SetAutoReadLimit, autoReadLimit_, int)
QV_FORWARDING_SETTER(SetCGIMode, cgiMode_, TCGIMode)
QV_FORWARDING_SETTER(SetDebugMode, debugMode_, TDebugMode)
QV_FORWARDING_SETTER(SetNoCache, noCache_, bool)
QV_FORWARDING_SETTER(SetTempDir, tempDir_, const std::string&)

#undef QV_FORWARDING_SETTER

void THttpEngine::SetSessionName(const std::string& v) {
  cgiSession_->SetSessionName(v);
  if (THttpEngine* g = ForwardTarget()) g->SetSessionName(v);
}

// The response is always buffered: any value is accepted, True is kept.
void THttpEngine::SetBufferedOutput(bool v) {
  if (THttpEngine* g = ForwardTarget()) g->SetBufferedOutput(v);
}

namespace {
std::atomic<bool> consoleProgram{false};
}  // namespace

bool IsConsoleProgram() { return consoleProgram.load(); }
void SetConsoleProgram(bool console) { consoleProgram.store(console); }

void THttpEngine::Run() {
  // Only the standard CGI adapter serves a console program (TCGIStdEngine::Run).
  SetConsoleProgram(true);
}

// ---- one request ---------------------------------------------------------------------------

void THttpEngine::ProcessRequest(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables) {
  RequestContext& ctx = CurrentRequest();
  ctx.capture = false;
  for (auto& s : ctx.captureStreams) s.reset();
  ctx.requestVariables = std::make_unique<TStringList>(true);
  ctx.tempFiles = std::make_unique<TStringList>();
  ctx.pendingHeaders = std::make_unique<TStringList>();
  ctx.outputBuffer = std::make_unique<TMemoryStream>();
  GlobalEngine = this;
  ctx.session.reset();
  ctx.sessionData = TRequestSession();
  ctx.headersSent = ctx.bodySent = false;
  ctx.debugText = 0;
  ctx.input = input;
  ctx.output = output;
  ctx.bodyRead = 0;
  ctx.ownedInput.reset();
  ctx.ownedOutput.reset();
  if (!serverVariables) serverVariables = std::make_unique<TStringList>(true);
  if (!serverVariables->Sorted()) serverVariables->SetSorted(true);
  ctx.serverVariables = std::move(serverVariables);
  ctx.clientInputLog.reset();
  ctx.userLog.reset();
  ctx.requestId = DrawRequestId();
  ctx.active = true;

  std::unique_lock<std::mutex> serial(HandlerSection(), std::defer_lock);
  auto handlers = [&] {
    BeforeRequest();
    if (debugMode_ != NoDebug) {
      ctx.clientInputLog = std::make_unique<TMemoryStream>();
      ctx.userLog = std::make_unique<TMemoryStream>();
      if (debugMode_ == DebugAlways) BeginDebugOutput();
    }
    if (OnPrepareRequest) OnPrepareRequest(this);
    if (autoReadInput_) ReadInput();
    if (ConcurrentRequests.load()) serial.lock();
    if (requestCounter++ == 0 && OnFirstExecRequest) OnFirstExecRequest(this);
    if (OnExecRequest) OnExecRequest(this);
    if (cgiMode_ == NormalMode && OnLastExecRequest) OnLastExecRequest(this);
    // A console program measures its response when it ends the request.
    if (!IsConsoleProgram()) AddAutoLength();
  };

  // Every error of the standard family (ours and the library's) is an error of
  // the request: it gets the error page, not a crash.
  auto onError = [&](const Exception& e) {
    if (ConcurrentRequests.load() && !serial.owns_lock()) serial.lock();
    if (OnRequestError) {
      try {
        OnRequestError(this, e);
      } catch (const Exception& e2) {
        HandleException(e2);
      } catch (const std::exception& e2) {
        HandleException(Exception(e2.what()));
      }
    } else {
      HandleException(e);
    }
  };
  try {
    handlers();
  } catch (const Exception& e) {
    onError(e);
  } catch (const std::exception& e) {
    onError(Exception(e.what()));
  }
  if (serial.owns_lock()) serial.unlock();
  // A console program ends the request itself (Run).
  if (IsConsoleProgram()) return;

  try {
    EndRequest();
  } catch (const Exception& e) {
    HandleException(e);
  } catch (const std::exception& e) {
    HandleException(Exception(e.what()));
  }
}

// ---- reading the request body -----------------------------------------------------------------

void THttpEngine::ReadInput() {
  RequestContext& ctx = CurrentRequest();
  if (autoReadLimit_ > 0 && ContentLength() > autoReadLimit_)
    throw Exception("Content length exceeds allowed limit");
  const bool multipart = UpperCase(ContentType()).find("MULTIPART/FORM-DATA") != std::string::npos;
  if (!multipart) {
    if (UpperCase(RequestMethod()) == "POST") {
      if (!allowedMethods_->Post()) throw Exception("Method not allowed (POST)");
      long long length;
      if (ctx.input && ctx.input->HasKnownSize())
        length = ctx.input->Size() - ctx.input->Position();
      else
        length = ContentLength();
      if (length > 0) {
        // The buffer grows with what arrives, never with what the client
        // declares: a lying CONTENT_LENGTH costs nothing, and a body that ends
        // early ends the read.
        std::string body;
        while (static_cast<long long>(body.size()) < length) {
          long long want = std::min<long long>(length - static_cast<long long>(body.size()), kBodyGrowStep);
          size_t have = body.size();
          body.resize(have + static_cast<size_t>(want));
          long long n = ReadClient(&body[have], want);
          body.resize(have + static_cast<size_t>(n > 0 ? n : 0));
          if (n < want) break;
        }
        body += '&';
        DecodeFormData(*ctx.requestVariables, body.data(), body.size());
      }
    }
  } else {
    if (!allowedMethods_->Put()) throw Exception("Method not allowed (PUT)");
    ReadMultipartInput(*this);
  }
  if (allowedMethods_->Get()) {
    std::string query = QueryString() + "&";
    DecodeFormData(*ctx.requestVariables, query.data(), query.size());
  } else if (UpperCase(RequestMethod()) == "GET") {
    throw Exception("Method not allowed (GET)");
  }
}

long long THttpEngine::ReadClient(void* buffer, long long count) {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.input) return -1;
  platform::ProcessMessages();
  // A library's host owns the process: no watchdog may end it.
  if (!platform::IsLibrary() && ContentLength() > kWatchDogMinBody && !watchDog)
    watchDog = std::make_unique<TWatchDogThread>();
  if (watchDog) watchDog->SetDeadline(platform::MonotonicMs() + kWatchDogTimeoutMs);
  char* p = static_cast<char*>(buffer);
  long long got = 0, last = 0;
  while (got < count) {
    platform::ProcessMessages();
    last = ctx.input->Read(p + got, std::min<long long>(count - got, kReadChunk));
    // End of input ends the read: a body shorter than its CONTENT_LENGTH must
    // not keep the process waiting for bytes that never come.
    if (last <= 0) break;
    got += last;
    if (watchDog) watchDog->SetDeadline(platform::MonotonicMs() + kWatchDogTimeoutMs);
  }
  if (watchDog) watchDog->SetDeadline(0);
  ctx.bodyRead += got;
  if (got > 0 && ctx.clientInputLog) ctx.clientInputLog->Write(p, got);
  return got > 0 ? got : last;
}

void THttpEngine::DrainInput() {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.input) return;
  const long long declared = ContentLength();
  char scratch[kDrainChunk];
  while (ctx.bodyRead < declared) {
    if (ReadClient(scratch, std::min<long long>(sizeof scratch, declared - ctx.bodyRead)) <= 0) break;
  }
}

void THttpEngine::AddRequestTempFile(const std::string& path) {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.tempFiles) ctx.tempFiles = std::make_unique<TStringList>();
  ctx.tempFiles->Add(path);
  // Should the process be ended from outside (the client went away and the
  // server ends the program) or by the watchdog, the file goes first.
  platform::AddTerminationCleanupFile(path);
}

// ---- watchdog ----------------------------------------------------------------------------------

TWatchDogThread::TWatchDogThread() : thread_([this] { Loop(); }) {}

TWatchDogThread::~TWatchDogThread() { Stop(); }

void TWatchDogThread::SetDeadline(int64_t monotonicMs) { deadline_.store(monotonicMs); }

void TWatchDogThread::Stop() {
  stop_.store(true);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TWatchDogThread::Loop() {
  while (!stop_.load()) {
    platform::Sleep(kWatchDogTickMs);
    int64_t d = deadline_.load();
    if (d != 0 && platform::MonotonicMs() > d && !stop_.load()) {
      // The process ends from this thread, past the request's own clean-up:
      // the temporary files of the stalled upload go first.
      platform::RemoveTerminationCleanupFiles();
      platform::ExitProcess(0);
    }
  }
}

// ---- end of a request and of the process ----------------------------------------------------

void THttpEngine::AddAutoLength() {
  RequestContext& ctx = CurrentRequest();
  if (autoHttpHeader_ && !ctx.bodySent && ctx.outputBuffer && ctx.outputBuffer->Size() > 0 &&
      ctx.pendingHeaders && ctx.pendingHeaders->IndexOfName("content-length") < 0) {
    // The WML prologue, when one goes out, is part of the body.
    AddHeader("content-length", std::to_string(ctx.outputBuffer->Size() + WmlPrologue().size()));
    AddHeader("Connection", "Keep-Alive");
  }
}

void THttpEngine::EndRequest() {
  RequestContext& ctx = CurrentRequest();
  try {
    if (IsConsoleProgram() && ctx.output) AddAutoLength();
  } catch (...) {
  }
  try {
    if (ctx.debugText > 0) WriteLn("");
  } catch (...) {
  }
  if (!ctx.output) return;
  try {
    if (ctx.session) ReleaseRequestSession(ctx);
    if (OnBeforeSend && ctx.pendingHeaders && ctx.outputBuffer)
      OnBeforeSend(this, *ctx.pendingHeaders, *ctx.outputBuffer);
    Flush();
  } catch (...) {
  }
  // Release whatever happened above.
  ctx.input = ctx.output = nullptr;
  ctx.ownedInput.reset();
  ctx.ownedOutput.reset();
  ctx.clientInputLog.reset();
  ctx.userLog.reset();
  ctx.serverVariables.reset();
  ctx.requestVariables.reset();
  DeleteTempFiles(ctx);
  ctx.tempFiles.reset();
  ctx.pendingHeaders.reset();
  ctx.outputBuffer.reset();
  for (auto& s : ctx.captureStreams) s.reset();
  ctx.spareCapture.reset();
  ctx.capture = false;
  ctx.active = false;
}

void THttpEngine::Terminate() {
  RequestContext& ctx = CurrentRequest();
  try {
    if (GlobalEngine && ctx.output) {
      Flush();
      auto* cgi = dynamic_cast<THttpCGIEngine*>(this);
      if (cgi && !cgi->CGIAutoTerminate()) EndRequest();
    }
  } catch (...) {
  }
  StopWatchDog();
  try {
    if (ctx.session) ReleaseRequestSession(ctx);
  } catch (...) {
  }
  // A request that ends through its error page skips EndRequest; its uploads
  // must not stay behind in the temporary directory.
  DeleteTempFiles(ctx);
  // A library ends with its host, never by itself.
  if (platform::IsLibrary()) return;
  platform::ExitProcess(0);
}

// ---- errors and the log file -----------------------------------------------------------------

void THttpEngine::HandleException(const Exception& e) {
  RequestContext& ctx = CurrentRequest();
  try {
    if (debugMode_ != NoDebug) BeginDebugOutput();
  } catch (...) {
  }
  LogMessage("Unhandled Exception: " + e.Message());
  if (GlobalEngine) {
    try {
      if (ctx.debugText == 0) {
        if (ctx.outputBuffer) ctx.outputBuffer->Clear();
        if (ctx.pendingHeaders) ctx.pendingHeaders->Clear();
      }
      if (!ctx.headersSent)
        GlobalEngine->AddHeader("content-type", GlobalEngine->IsWmlClient() ? "text/vnd.wap.wml" : "text/html");
      if (ctx.debugText == 0) {
        if (GlobalEngine->IsWmlClient())
          GlobalEngine->WriteLn("<wml>\r\n<card id=\"Exception\" newcontext=\"false\" title=\"Server error\">\r\n"
                                "<p>Error: " + HtmlEncode(e.Message()) + "\r\n</p>\r\n</card>\r\n</wml>\r\n");
        else
          GlobalEngine->WriteLn("<html><body>Unhandled Exception: " + HtmlEncode(e.Message()) + "</body></html>");
      }
    } catch (...) {
    }
  }
  // A CGI run ends with its error page.
  auto* cgi = dynamic_cast<THttpCGIEngine*>(GlobalEngine);
  if (cgi && cgi->CGIMode() == NormalMode) {
    try {
      cgi->Flush();
    } catch (...) {
    }
    cgi->Terminate();
  }
}

std::string LogFilePath() {
  std::string fileName = ModulePath();
  fileName.erase(0, fileName.find_last_of("/\\") + 1);
  fileName = fileName.substr(0, fileName.rfind('.')) + ".Log";

  std::string dir = GetEnv("CGI_LOG_DIR");
  dir = DirBesideProgram(dir.empty() ? ".\\log" : dir);
  if (!platform::DirectoryExists(dir) && !platform::CreateDir(dir)) dir = platform::ProgramDir();
  return dir + fileName;
}

void LogMessage(const std::string& text) {
  try {
    RequestContext& ctx = CurrentRequest();
    std::string line = DateTimeToStr(platform::Now()) + ",  " + std::to_string(ctx.requestId) + " : " + text + "\r\n";
    {
      TFileStream f(LogFilePath(), TFileStream::Append);
      f.WriteString(line);
    }
    platform::ProcessMessages();
    if (GlobalEngine && GlobalEngine->DebugMode() != NoDebug && ctx.userLog) ctx.userLog->WriteString(line);
  } catch (...) {
  }
}

// ---- the executable adapters' base -------------------------------------------------------------

THttpCGIEngine::THttpCGIEngine(TComponent* owner) : THttpEngine(owner) {}

void THttpCGIEngine::SetCGIAutoTerminate(bool v) {
  cgiAutoTerminate_ = v;
  if (auto* g = dynamic_cast<THttpCGIEngine*>(ForwardTarget())) g->SetCGIAutoTerminate(v);
}

void THttpCGIEngine::WriteHeaderLine(const std::string& name, const std::string& value) {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.output) return;
  std::string line;
  if (IsStatusLine(name) && NeedsStatusHeader(ServerSoftware())) {
    line = "Status:";
    if (name.size() > 8) line.append(name, 8, std::string::npos);
  } else {
    line.reserve(name.size() + value.size() + 4);
    line = name;
    if (!value.empty()) {
      line += ": ";
      line += value;
    }
  }
  headerBlock += BlankLineBreaks(std::move(line));
  headerBlock += "\r\n";
}

// The header lines go out together with the blank line that ends them: one
// write instead of one per line.
void THttpCGIEngine::EndHeaders() {
  RequestContext& ctx = CurrentRequest();
  headerBlock += "\r\n";
  std::string block;
  block.swap(headerBlock);
  if (!ctx.output) return;
  if (ctx.holdHeaderBlock)
    ctx.heldHeaderBlock = std::move(block);
  else
    ctx.output->WriteAll(block.data(), static_cast<long long>(block.size()));
}

void THttpCGIEngine::EndRequest() {
  THttpEngine::EndRequest();
  if (cgiAutoTerminate_ && cgiMode_ == NormalMode && !IsConsoleProgram()) Terminate();
}

// ---- page components ------------------------------------------------------------------------

std::string THttpComponent::RenderToText() {
  RequestContext& ctx = CurrentRequest();
  ctx.capture = true;
  ctx.captureIndex = (ctx.captureIndex + 1) % kCaptureSlots;
  const int slot = ctx.captureIndex;
  if (ctx.spareCapture) {
    ctx.spareCapture->Clear();
    ctx.captureStreams[slot] = std::move(ctx.spareCapture);
  } else {
    ctx.captureStreams[slot] = std::make_unique<TMemoryStream>();
  }
  std::string result;
  try {
    Render();
    if (ctx.captureStreams[slot]) result = ctx.captureStreams[slot]->Data();
  } catch (...) {
    ctx.capture = false;
    ctx.captureStreams[slot].reset();
    throw;
  }
  ctx.capture = false;
  // Small streams are kept for the next capture; a large one gives its memory back.
  if (ctx.captureStreams[slot] && ctx.captureStreams[slot]->Size() <= kSpareCaptureBytes)
    ctx.spareCapture = std::move(ctx.captureStreams[slot]);
  ctx.captureStreams[slot].reset();
  return result;
}

}  // namespace qv
