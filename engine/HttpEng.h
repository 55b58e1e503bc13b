// The request engine core: the engine classes, request and server variables,
// the response side and the unit-level routines that the application and the
// page components call. The per-request state behind them is the engine's own
// (RequestContext.h).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Classes.h"
#include "engine/HttpLimits.h"

namespace qv {

class THttpEngine;
class TVariableJoiner;       // VariableJoiner.h
class TCGISessionVariables;  // engine sessions (HSessVar)
struct RequestContext;       // the request's state, inside the engine (RequestContext.h)

enum TCGIMode { NormalMode = 0, ServerMode = 1, ServerThreadMode = 2 };
enum TDebugMode { NoDebug = 0, DebugException = 1, DebugAlways = 2 };
enum TSessionType { sPrivateCookie, sPrivateAuth, sGlobal };
enum TSessionVisibility { ThisApplication, AllApplications };

// ---- events ---------------------------------------------------------------------------
using TExecRequestEvent = std::function<void(TObject* sender)>;
using TFirstExecRequestEvent = TExecRequestEvent;
using TLastExecRequestEvent = TExecRequestEvent;
using TPrepareRequestEvent = TExecRequestEvent;
using TRequestErrorEvent = std::function<void(TObject* sender, const Exception& errorReason)>;
using TRemoveSessionObjectEvent =
    std::function<void(TObject* sender, const std::string& className, TObject* value)>;
// Sender is the upload component; ContentInfo holds the part's header items.
using TUploadPrepareFileEvent = std::function<void(TObject* sender, TStringList& contentInfo,
                                                   TStream*& outStream, bool& freeOutStream,
                                                   bool& cancelUpload)>;
using TBeforeSendEvent = std::function<void(THttpEngine* sender, TStringList& headers, TMemoryStream& output)>;

// ---- property groups --------------------------------------------------------------------

// Setters forward the new value to GlobalEngine's group when that differs.
class TSessionProperties : public TObject {
 public:
  explicit TSessionProperties(THttpEngine* engine) : engine_(engine) {}
  std::string ClassName() const override { return "TSessionProperties"; }

  const std::string& SessionName() const { return sessionName_; }
  TSessionType SessionType() const { return sessionType_; }
  bool FileBased() const { return fileBased_; }
  TSessionVisibility Visibility() const { return visibility_; }
  const std::string& EncryptionKey() const { return encryptionKey_; }

  void SetSessionName(const std::string& v);
  void SetSessionType(TSessionType v);
  // AllApplications requires FileBased: clearing FileBased drops Visibility to
  // ThisApplication, and AllApplications sets FileBased.
  void SetFileBased(bool v);
  void SetVisibility(TSessionVisibility v);
  void SetEncryptionKey(const std::string& v);

 private:
  TSessionProperties* Forward() const;
  THttpEngine* engine_;
  std::string sessionName_ = "Default";
  TSessionType sessionType_ = sPrivateCookie;
  bool fileBased_ = true;
  TSessionVisibility visibility_ = AllApplications;
  std::string encryptionKey_;  // set by the engine from the configured default key
};

class TAllowedMethods : public TObject {
 public:
  explicit TAllowedMethods(THttpEngine* engine) : engine_(engine) {}
  std::string ClassName() const override { return "TAllowedMethods"; }
  bool Get() const { return get_; }
  bool Put() const { return put_; }
  bool Post() const { return post_; }
  void SetGet(bool v);
  void SetPut(bool v);
  void SetPost(bool v);

 private:
  TAllowedMethods* Forward() const;
  THttpEngine* engine_;
  bool get_ = true, put_ = false, post_ = true;
};

// ---- the engine ---------------------------------------------------------------------------

class THttpEngine : public TComponent {
 public:
  explicit THttpEngine(TComponent* owner = nullptr);
  ~THttpEngine() override;
  std::string ClassName() const override { return "THttpEngine"; }

  // -- adapter hooks
  virtual void WriteHeaderLine(const std::string& name, const std::string& value) = 0;
  virtual void EndHeaders() = 0;
  virtual void BeforeRequest() {}
  virtual std::string GetExtraServerVariable(const std::string& name) const { (void)name; return ""; }
  virtual void EndRequest();

  // -- the CGI accessors
  virtual std::string ServerSoftware() const;
  virtual std::string GatewayInterface() const;
  virtual std::string ServerProtocol() const;
  virtual std::string ServerPort() const;
  virtual bool ServerPortSecure() const;
  virtual std::string RequestMethod() const;
  virtual std::string PathInfo() const;
  virtual std::string PathTranslated() const;
  virtual std::string ScriptName() const;
  virtual std::string QueryString() const;
  virtual std::string RemoteHost() const;
  virtual std::string RemoteAddr() const;
  virtual std::string AuthType() const;
  virtual std::string RemoteUser() const;
  virtual std::string RemoteIdent() const;
  virtual std::string ContentType() const;
  virtual long long ContentLength() const;  // 64-bit; 0 when not a decimal number
  virtual std::string Url() const;
  virtual std::string UserAgent() const;
  virtual std::string HttpCookie() const;
  virtual std::string HttpReferer() const;
  virtual std::string ExecutablePath() const;

  // -- property and event setters (each forwards to GlobalEngine when that is another engine)
  virtual void SetOnBeforeSend(TBeforeSendEvent v);
  virtual void SetOnExecRequest(TExecRequestEvent v);
  virtual void SetOnFirstExecRequest(TFirstExecRequestEvent v);
  virtual void SetOnLastExecRequest(TLastExecRequestEvent v);
  virtual void SetOnPrepareRequest(TPrepareRequestEvent v);
  virtual void SetOnRequestError(TRequestErrorEvent v);
  virtual void SetOnUploadPrepareFile(TUploadPrepareFileEvent v);
  virtual void SetOnRemoveSessionObject(TRemoveSessionObjectEvent v);
  virtual void SetAutoContentType(const std::string& v);
  virtual void SetAutoHttpHeader(bool v);
  virtual void SetAutoReadInput(bool v);
  virtual void SetTrimVariables(bool v);
  virtual void SetAutoReadLimit(int v);
  virtual void SetCGIMode(TCGIMode v);
  virtual void SetDebugMode(TDebugMode v);
  virtual void SetNoCache(bool v);
  virtual void SetTempDir(const std::string& v);
  virtual void SetSessionName(const std::string& v);
  virtual void SetBufferedOutput(bool v);

  // The entry of a console program (a main() without a form): marks the
  // process as one and serves its request.
  virtual void Run();

  // -- response side
  virtual void Flush();
  virtual void ClearOutput();
  virtual void AddHeader(const std::string& name, const std::string& value);
  virtual void PrepareDownload(const std::string& contentType, const std::string& fileName);
  virtual void Write(const std::string& text);
  virtual void WriteLn(const std::string& text);
  virtual void WriteStream(TStream& stream);
  virtual void WriteBuffer(const void* bytes, long long count);
  // WriteBuffer and Flush in one. Once the headers are out and nothing waits
  // to be sent, the bytes go to the output straight from the caller's memory,
  // without a copy through the response buffer: a long listing flushes
  // thousands of small portions, each after a pause that leaves the caches cold.
  virtual void WriteFlushed(const void* bytes, long long count);
  virtual long long ReadClient(void* buffer, long long count);
  virtual std::string GetServerVariable(const std::string& name) const;
  virtual std::string GetVariable(const std::string& name, const std::string& def) const;
  virtual void Terminate();
  virtual std::unique_ptr<TStringList> GetVariableNames() const;

  // -- request processing
  void ProcessRequest(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables);
  void ReadInput();
  void HandleException(const Exception& e);
  void BeginDebugOutput();
  void Redirect(const std::string& url, bool useRefreshPage);
  void WriteRefresh(const std::string& url, int seconds);
  // httpOnly keeps the cookie from the page's scripts; sameSite ("Strict",
  // "Lax", "" for none) keeps other sites' pages from sending it.
  void SetCookie(const std::string& name, const std::string& value, TDateTime expires, bool secure,
                 const std::string& path, const std::string& domain, bool httpOnly = false,
                 const std::string& sameSite = "");
  std::string GetCookie(const std::string& name, const std::string& def) const;
  bool IsWmlClient() const;
  bool IsWmlOutput() const;
  // The prologue that goes before a WML page sent to a WML client as the
  // headers are sent (empty when none does): the body's length counts it.
  std::string_view WmlPrologue() const;
  std::string GetBrowser() const;
  TStringList* Variables();
  TStringList* ServerVariables();
  // The default upload preparation: a temporary file under TempDir (HFileUp).
  void DefaultUploadPrepareFile(TObject* sender, TStringList& contentInfo, TStream*& outStream,
                                bool& freeOutStream, bool& cancelUpload);
  // Its work: the file's two variables go through `joiner` when one holds the
  // request's variables, else straight into them.
  void PrepareUploadTempFile(TStringList& contentInfo, TStream*& outStream, bool& freeOutStream,
                             TVariableJoiner* joiner);
  // True when path is one of the temporary files this request created.
  bool IsRequestTempFile(const std::string& path) const;
  // Makes path one of them: deleted when the request ends, however it ends.
  void AddRequestTempFile(const std::string& path);

  // -- properties (read side)
  TAllowedMethods& AllowedMethods() { return *allowedMethods_; }
  TSessionProperties& CGISession() { return *cgiSession_; }
  const std::string& AutoContentType() const { return autoContentType_; }
  bool AutoReadInput() const { return autoReadInput_; }
  int AutoReadLimit() const { return autoReadLimit_; }
  bool AutoHttpHeader() const { return autoHttpHeader_; }
  TCGIMode CGIMode() const { return cgiMode_; }
  TDebugMode DebugMode() const { return debugMode_; }
  bool NoCache() const { return noCache_; }
  const std::string& TempDir() const { return tempDir_; }
  std::string Version() const { return "6.5.1"; }
  const std::string& SessionName() const { return cgiSession_->SessionName(); }
  bool TrimVariables() const { return trimVariables_; }
  bool BufferedOutput() const { return true; }

  // -- events (read side)
  TExecRequestEvent OnExecRequest, OnFirstExecRequest, OnLastExecRequest, OnPrepareRequest;
  TRequestErrorEvent OnRequestError;
  TUploadPrepareFileEvent OnUploadPrepareFile;
  TRemoveSessionObjectEvent OnRemoveSessionObject;
  TBeforeSendEvent OnBeforeSend;

 protected:
  // The automatic content-length and Connection headers of a buffered
  // response that has none yet.
  void AddAutoLength();
  // Writes one header through WriteHeaderLine, or as dump text in debug output.
  void WriteHeader(const std::string& name, const std::string& value);
  void SendHeaders();
  void SendBuffer();
  // Sends bytes to the output under SendBuffer's no-progress rule.
  void SendBytes(const char* data, size_t size);
  // Sends a header block and the body that follows it in one write where the
  // output takes both; what is left goes out as each would alone.
  void SendHeaderBlockWith(std::string block, const char* body, size_t size);
  // Reads and drops what is left of the declared body (the watchdog bounds a
  // stalled read): a web server that cannot write the whole body to the
  // program throws the program's answer away, so an answer given before the
  // body was read to its end (an error half-way through an upload) would
  // reach nobody.
  void DrainInput();
  // Sends the file from its position to its end straight to the output
  // handle, under SendBuffer's no-progress rule.
  void SendFileDirect(platform::Handle file, platform::Handle out);
  // True when this engine is the one that serves requests (else setters forward).
  THttpEngine* ForwardTarget() const;

  std::unique_ptr<TSessionProperties> cgiSession_;
  std::unique_ptr<TAllowedMethods> allowedMethods_;
  std::string autoContentType_ = "text/html";
  bool autoReadInput_ = true;
  int autoReadLimit_ = 0;
  bool autoHttpHeader_ = true;
  TCGIMode cgiMode_ = NormalMode;
  TDebugMode debugMode_ = NoDebug;
  bool noCache_ = false;
  std::string tempDir_ = "Temp";
  bool trimVariables_ = true;
  // How long a response chunk may make no progress before it is dropped.
  long long sendNoProgressMs_ = kSendNoProgressMs;
};

// Base of the executable adapters: the header writer for standard output.
class THttpCGIEngine : public THttpEngine {
 public:
  explicit THttpCGIEngine(TComponent* owner = nullptr);
  std::string ClassName() const override { return "THttpCGIEngine"; }
  void WriteHeaderLine(const std::string& name, const std::string& value) override;
  void EndHeaders() override;
  void EndRequest() override;
  // Processes one request; without an output stream the adapter uses its own.
  virtual void Execute(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables) = 0;
  bool CGIAutoTerminate() const { return cgiAutoTerminate_; }
  void SetCGIAutoTerminate(bool v);

 protected:
  bool cgiAutoTerminate_ = true;
};

// Server software that wants a "Status:" header instead of a raw status line.
bool NeedsStatusHeader(const std::string& serverSoftware);

// Process-wide engine that serves requests; the last engine constructed.
extern THttpEngine* GlobalEngine;

// A console program serves through Run instead of a form: ProcessRequest
// leaves the request open (the automatic length is added by EndRequest, which
// Run calls), the engine never ends the process after a request, and the
// resident server mode takes its console variant (CGIServer.h).
bool IsConsoleProgram();
void SetConsoleProgram(bool console);

// Base of page components: Render writes HTML through HttpWrite; RenderToText
// captures what Render writes.
class THttpComponent : public TComponent {
 public:
  explicit THttpComponent(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "THttpComponent"; }
  virtual void Render() {}
  std::string RenderToText();
};

// ---- unit-level routines -------------------------------------------------------------------

void HttpWrite(const std::string& text);
void HttpWriteLn(const std::string& text);
void HttpWriteBuffer(const void* bytes, long long count);
void HttpWriteStream(TStream& stream);
std::string HttpGetVariable(const std::string& name, const std::string& def);
std::string HttpGetServerVariable(const std::string& name);
void HttpPrepareDownload(const std::string& contentType, const std::string& fileName);
void HttpFlush();
void HttpRedirect(const std::string& url, bool useRefreshPage);

// Decodes name=value pairs of a body or query string (with the caller's "&"
// appended) into the list; repeats join with CR LF.
void DecodeFormData(TStringList& list, const char* buffer, size_t length);
std::string UrlDecode(const std::string& text);
std::string UrlEncode(const std::string& text);
// Every byte as two upper-case hexadecimal digits.
std::string HexText(const std::string& bytes);
std::string HtmlEncode(const std::string& text);
// The text with every byte for which escape(byte) holds written as a decimal
// character reference ("&#60;"); the other bytes as they are.
std::string CharacterReferences(const std::string& text, bool (*escape)(unsigned char));
std::string HttpDate(TDateTime localTime);
// The same format for a date-time that is already in UTC.
std::string HttpDateUtc(TDateTime utc);
void DecodeBasicAuth(const std::string& header, std::string& user, std::string& password);
std::string GetEnv(const std::string& name);
std::string NormalizeDir(const std::string& path);
std::string ModulePath();
// The directories the engine keeps beside the program (log, sessions,
// uploads): `dir` as it stands when absolute, else the directory of that name
// in programDir (the program's directory; platform::ProgramDir() when not
// given). Normalised as NormalizeDir does and ending with a separator; "/"
// throughout when its origin is a path of this system ("/srv/..."), "\" when
// it is a Windows-form one.
std::string DirBesideProgram(const std::string& dir, const std::string& programDir);
std::string DirBesideProgram(const std::string& dir);
// Appends a line to the program's log file; never throws.
void LogMessage(const std::string& text);
// The log file's full path (CGI_LOG_DIR, else log/ beside the program; the
// directory is created one level deep, else the program's own directory).
std::string LogFilePath();
// The application-wide handler for errors outside a request: logs and ends
// the process.
[[noreturn]] void ApplicationHandleException(const std::exception& e);
// The engine's default session key (setting QV_ADMIN_SESSION_KEY, else the
// built-in key).
std::string DefaultSessionKey();

// Header hygiene: a status line begins with "HTTP/"; a field name is one or
// more token characters; CR and LF in a header line become blanks.
bool IsStatusLine(const std::string& name);
bool IsHeaderFieldName(const std::string& name);
std::string BlankLineBreaks(std::string text);
bool HasLineBreak(const std::string& text);

}  // namespace qv
