// The request engine core: the engine classes, the per-thread request context,
// request and server variables, the response side and the unit-level routines
// that the application and the page components call.
#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/Classes.h"

namespace qv {

class THttpEngine;
class TVariableJoiner;
class TCGISessionVariables;  // engine sessions (HSessVar)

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

// ---- the per-thread request context --------------------------------------------------------

constexpr int kCaptureSlots = 16;
constexpr long long kSpareCaptureBytes = 65536;  // a finished capture stream up to this size is reused
constexpr int kFilterLevels = 8;
constexpr int kFilterRuns = 8;
constexpr int kFilterDepths = 16;

struct TFilterRunState {
  int depth = 0;
  std::array<bool, kFilterDepths> active{};
  std::array<bool, kFilterDepths> open{};
};

// Engine-session data of the request (HSessVar fills it).
struct TRequestSession {
  std::string sessionId;
  std::string sessionFile;
  std::unique_ptr<TStream> fileStream;  // open while a write is in progress
  bool fileBased = false;
  bool saved = false;
};

struct RequestContext {
  // streams
  TStream* input = nullptr;
  TStream* output = nullptr;
  bool ownsInput = false;   // freed at EndRequest (the CGI adapter's standard streams)
  bool ownsOutput = false;
  std::unique_ptr<TMemoryStream> clientInputLog;  // debug modes only
  std::unique_ptr<TMemoryStream> userLog;         // debug modes only
  // variables
  std::unique_ptr<TStringList> serverVariables;   // sorted
  std::unique_ptr<TStringList> requestVariables;  // sorted
  // files the request created (uploads), deleted at EndRequest
  std::unique_ptr<TStringList> tempFiles;
  // response
  std::unique_ptr<TStringList> pendingHeaders;  // in order of addition
  std::unique_ptr<TMemoryStream> outputBuffer;
  bool headersSent = false;
  bool bodySent = false;
  int requestId = 0;
  int debugText = 0;
  // output capture of the template filter
  bool capture = false;
  int captureIndex = 0;
  std::array<std::unique_ptr<TMemoryStream>, kCaptureSlots> captureStreams;
  // a finished capture's stream, kept for the next one (a page rendering line
  // by line captures tens of thousands of times)
  std::unique_ptr<TMemoryStream> spareCapture;
  // template filter nesting: level and run indexes and the IF state per pair
  int filterLevel = 0;
  int filterRun = 0;
  std::array<std::array<TFilterRunState, kFilterRuns>, kFilterLevels> filterState;
  // engine session object attached to the request, and its per-request data
  TCGISessionVariables* session = nullptr;
  TRequestSession sessionData;
  bool active = false;  // between ProcessRequest's set-up and EndRequest
};

// The context of the calling thread.
RequestContext& CurrentRequest();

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
  virtual std::string GetExtraServerVariable(const std::string& name) { (void)name; return ""; }
  virtual void EndRequest();

  // -- the CGI accessors
  virtual std::string ServerSoftware();
  virtual std::string GatewayInterface();
  virtual std::string ServerProtocol();
  virtual std::string ServerPort();
  virtual bool ServerPortSecure();
  virtual std::string RequestMethod();
  virtual std::string PathInfo();
  virtual std::string PathTranslated();
  virtual std::string ScriptName();
  virtual std::string QueryString();
  virtual std::string RemoteHost();
  virtual std::string RemoteAddr();
  virtual std::string AuthType();
  virtual std::string RemoteUser();
  virtual std::string RemoteIdent();
  virtual std::string ContentType();
  virtual long long ContentLength();  // 64-bit; 0 when not a decimal number
  virtual std::string Url();
  virtual std::string UserAgent();
  virtual std::string HttpCookie();
  virtual std::string HttpReferer();
  virtual std::string ExecutablePath();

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

  virtual void Run();  // console programs: ProcessRequest on the standard streams

  // -- response side
  virtual void Flush();
  virtual void ClearOutput();
  virtual void AddHeader(const std::string& name, const std::string& value);
  virtual void PrepareDownload(const std::string& contentType, const std::string& fileName);
  virtual void Write(const std::string& text);
  virtual void WriteLn(const std::string& text);
  virtual void WriteStream(TStream& stream);
  virtual void WriteBuffer(const void* bytes, long long count);
  virtual long long ReadClient(void* buffer, long long count);
  virtual std::string GetServerVariable(const std::string& name);
  virtual std::string GetVariable(const std::string& name, const std::string& def);
  virtual void Terminate();
  virtual std::unique_ptr<TStringList> GetVariableNames();

  // -- request processing
  void ProcessRequest(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables);
  void ReadInput();
  void HandleException(const Exception& e);
  void BeginDebugOutput();
  void Redirect(const std::string& url, bool useRefreshPage);
  void WriteRefresh(const std::string& url, int seconds);
  void SetCookie(const std::string& name, const std::string& value, TDateTime expires, bool secure,
                 const std::string& path, const std::string& domain);
  std::string GetCookie(const std::string& name, const std::string& def);
  bool IsWmlClient();
  bool IsWmlOutput();
  // The prologue that goes before a WML page sent to a WML client as the
  // headers are sent (empty when none does): the body's length counts it.
  std::string_view WmlPrologue();
  std::string GetBrowser();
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
  bool IsRequestTempFile(const std::string& path);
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
  // Writes one header through WriteHeaderLine, or as dump text in debug output.
  void WriteHeader(const std::string& name, const std::string& value);
  void SendHeaders();
  void SendBuffer();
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
  long long sendNoProgressMs_ = 10000;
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

// Set where several threads serve requests at once (the server APIs of a
// library, the threaded request server): the application's state is
// process-wide, so its handlers then run for one request at a time.
extern std::atomic<bool> ConcurrentRequests;

// Stops a stalled body read: checks every 25 ms and ends the process once its
// deadline has passed.
class TWatchDogThread {
 public:
  TWatchDogThread();
  ~TWatchDogThread();
  void SetDeadline(int64_t monotonicMs);  // 0 clears
  void Stop();
  // Files removed before the watchdog ends the process: the temporary files
  // of a stalled upload would otherwise stay behind.
  void AddFileToRemove(const std::string& path);
  void ClearFilesToRemove();

 private:
  void Loop();
  std::atomic<int64_t> deadline_{0};
  std::atomic<bool> stop_{false};
  std::mutex filesLock_;
  std::vector<std::string> filesToRemove_;
  std::thread thread_;
};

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

// Adds request variables to a name=value list by the engine's rule: a name the
// list already holds (letter case ignored) keeps one item, whose values are
// joined by CR LF in arrival order and whose name takes the newest spelling.
// A sorted list (the request's own) is held in an ordered tree while the
// joiner works on it, so that n pairs cost n log n and a large form cannot tie
// the process up for minutes; the list gets its items back, in the order that
// adding them one by one gives, at Flush and at destruction, and reads empty
// until then. Other lists are changed in place, item by item.
class TVariableJoiner {
 public:
  explicit TVariableJoiner(TStringList& list) : list_(list) {}
  ~TVariableJoiner();
  TVariableJoiner(const TVariableJoiner&) = delete;
  TVariableJoiner& operator=(const TVariableJoiner&) = delete;
  // name=value, joined with the item of that name when there is one.
  void Join(const std::string& name, const std::string& value);
  // The item as it is, never joined.
  void Append(std::string item);
  // Hands every item back to the list. The next Join or Append takes them
  // over again, with whatever was added to the list meanwhile.
  void Flush();

 private:
  struct NameKey {
    const std::string& name;
  };
  struct Less {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const;
    bool operator()(const std::string& item, const NameKey& key) const;
    bool operator()(const NameKey& key, const std::string& item) const;
  };
  void Take();
  TStringList& list_;
  std::multiset<std::string, Less> items_;
  bool holding_ = false;
};

// Decodes name=value pairs of a body or query string (with the caller's "&"
// appended) into the list; repeats join with CR LF.
void DecodeFormData(TStringList& list, const char* buffer, size_t length);
std::string UrlDecode(const std::string& text);
std::string UrlEncode(const std::string& text);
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
// Appends a line to the program's log file; never throws.
void LogMessage(const std::string& text);
// The log file's full native path (CGI_LOG_DIR, else log/ beside the program;
// the directory is created one level deep, else the program's own directory).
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
