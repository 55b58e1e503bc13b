#include "engine/CGIServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/HttpLimits.h"
#include "engine/RequestContext.h"
#include "platform/Files.h"
#include "platform/Resident.h"

namespace qv {

namespace {

constexpr const char* kStartServerArg = "$$START_SERVER";
constexpr double kMsPerDay = 86400000.0;

std::atomic<bool> isServer{false};

// The exchange directory's change notification wakes waiters at once; with
// the setting QV_EXCHANGE_POLLING they poll every 50 ms instead.
bool NotifyChanges() {
  static const bool notify = GetEnv("QV_EXCHANGE_POLLING").empty();
  return notify;
}

std::string ProgramFileName() {
  std::string program = platform::ProgramPath();
  // A Windows program's path separates its names with backslashes.
  size_t slash = program.find_last_of("/\\");
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::string MarkerPath() { return ServerPrefix() + "s"; }

// A console server takes one request and ends: its marker shows it alive for
// a shorter time.
long long AliveMs() { return IsConsoleProgram() ? kConsoleServerAliveMs : kServerAliveMs; }

// The console client names its request ServerPrefix() + "DEBUG_" + hex and
// writes it under its _REQ name at once, so a server may find it before the
// client has written it all.
constexpr const char* kInPlaceRequestTag = "DEBUG_";

TDateTime AgoLimit(long long ms) { return platform::Now() - static_cast<double>(ms) / kMsPerDay; }

// Every file that matches pattern, as full paths.
std::vector<std::string> MatchingFiles(const std::string& pattern) {
  std::vector<std::string> out;
  size_t slash = pattern.find_last_of('/');
  std::string dir = pattern.substr(0, slash + 1);
  platform::SearchRec rec;
  if (!platform::FindFirst(pattern, platform::faAnyFile & ~platform::faDirectory, rec)) return out;
  do {
    if (!(rec.Attr & platform::faDirectory)) out.push_back(dir + rec.Name);
  } while (platform::FindNext(rec));
  platform::FindClose(rec);
  return out;
}

bool EndsWithAny(const std::string& name, std::initializer_list<const char*> suffixes) {
  for (const char* s : suffixes) {
    const size_t n = std::strlen(s);
    if (name.size() >= n && name.compare(name.size() - n, n, s) == 0) return true;
  }
  return false;
}

void DeleteWithRetries(const std::string& path) {
  for (int i = 0; i < kDeleteAttempts; ++i) {
    if (platform::RemoveFile(path) || !platform::FileExists(path)) return;
    platform::Sleep(kDeleteRetryMs);
  }
}

bool RenameWithRetries(const std::string& from, const std::string& to, unsigned retryMs) {
  for (int i = 0; i < kRenameAttempts; ++i) {
    if (platform::RenameFile(from, to)) return true;
    platform::Sleep(retryMs);
  }
  return false;
}

// Opens an exchange file for reading; the third failure is raised.
std::unique_ptr<TFileStream> OpenExchangeFile(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    try {
      return std::make_unique<TFileStream>(path, TFileStream::OpenRead);
    } catch (const Exception&) {
      if (attempt >= kOpenAttempts) throw;
      platform::Sleep(kOpenRetryMs);
    }
  }
}

// A new exchange file only this user can read, as a stream.
class TPrivateFileStream : public TStream {
 public:
  explicit TPrivateFileStream(const std::string& path) : handle_(platform::CreatePrivateFile(path)) {
    if (handle_ == platform::InvalidHandle)
      throw Exception("Cannot create file \"" + path + "\". " + platform::LastErrorText());
  }
  ~TPrivateFileStream() override { Close(); }
  void Close() {
    if (handle_ != platform::InvalidHandle) platform::CloseFile(handle_);
    handle_ = platform::InvalidHandle;
  }
  long long Read(void* buffer, long long count) override {
    return count <= 0 ? 0 : platform::ReadHandle(handle_, buffer, static_cast<size_t>(count));
  }
  long long Write(const void* buffer, long long count) override {
    return count <= 0 ? 0 : platform::WriteHandle(handle_, buffer, static_cast<size_t>(count));
  }
  long long Position() const override { return platform::TellHandle(handle_); }
  long long Size() const override { return platform::HandleFileSize(handle_); }
  bool Seek(long long position) override { return platform::SeekHandle(handle_, position) == position; }
  bool HasKnownSize() const override { return true; }

 private:
  platform::Handle handle_;
};

// A thread that calls tick every `ms` until it is destroyed; destruction does
// not wait out the pause (a client must not lose a tick's time on it).
class TTicker {
 public:
  TTicker(unsigned ms, std::function<void()> tick) : ms_(ms), tick_(std::move(tick)), thread_([this] { Loop(); }) {}
  ~TTicker() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(ms_), [this] { return stop_; })) {
      lock.unlock();
      tick_();
      lock.lock();
    }
  }
  unsigned ms_;
  std::function<void()> tick_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is set up
};

// Ends the process when a deadline passes: a client that cannot write its
// request must not hang on forever. (A timer rather than a thread: it must not
// cost the client a thread start and a wait for that thread to end.)
class TClientWatchDog {
 public:
  ~TClientWatchDog() { SetDeadline(0); }
  void SetDeadline(long long ms) { platform::SetExitDeadline(static_cast<unsigned>(ms)); }
};

// Keeps the marker fresh; when somebody removes it, the server ends.
class TServerTickThread {
 private:
  TTicker ticker_{kMarkerRefreshMs, [] {
                    if (!platform::FileExists(MarkerPath())) platform::ExitProcess(0);
                    platform::SetFileTime(MarkerPath(), platform::Now());
                  }};
};

// REMOTE_ADDR (or REMOTE_ADDRESS) with "." as "-"; anything but letters,
// digits, "-" and ":" would change what the name's file patterns match, so it
// becomes "-" too.
std::string ClientId(const TStringList& vars) {
  std::string addr = vars.Values("REMOTE_ADDR");
  if (addr.empty()) addr = vars.Values("REMOTE_ADDRESS");
  for (char& c : addr) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '-';
    if (!keep) c = '-';
  }
  return addr;
}

std::string RandomHex() {
  uint32_t r = 0;
  if (!platform::SecureRandom(&r, sizeof r)) r = static_cast<uint32_t>(platform::MonotonicMs());
  r = kRequestNameMin + r % (kRequestNameMax - kRequestNameMin);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", r);
  return buf;
}

// Waits for the server this client started: the usual pause, and longer only
// while its marker has not appeared (a loaded machine starts it late, and a
// request handed over before the marker exists would find no server).
void WaitForServer(platform::DirectoryWatch& watch, long long ms) {
  const int64_t until = platform::MonotonicMs() + ms;
  while (!ServerAlive() && platform::MonotonicMs() < until) watch.Wait(kPollStepMs);
}

}  // namespace

// Both are asked for many times per request, and the program's path takes
// the system a look-up each time; it does not change while the process runs.
std::string ExchangeDir() {
  static const std::string dir = [] {
    std::string d = DirBesideProgram("Temp");
    if (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }();
  return dir;
}

std::string ServerPrefix() {
  static const std::string prefix = ExchangeDir() + "/" + ProgramFileName() + "_";
  return prefix;
}

bool StartedAsServer() {
  static const bool started = [] {
    std::vector<std::string> args = platform::CommandLineArgs();
    if (args.size() == 2 && Trim(args[0]) == kStartServerArg) return true;
    return args.empty() && GetEnv("SERVER_SOFTWARE").empty();
  }();
  return started;
}

bool IsRequestServer() { return isServer.load() || StartedAsServer(); }

bool ServerAlive() {
  if (isServer.load()) return true;
  TDateTime written = 0;
  const std::string marker = MarkerPath();
  if (!platform::FileTime(marker, written) || !platform::OwnedByMe(marker)) return false;
  // A server on another account cannot be handed requests: its directory is
  // not ours to write.
  if (!platform::IsPrivateDir(ExchangeDir())) return false;
  return written > AgoLimit(AliveMs());
}

void DeleteOldExchangeFiles(const std::string& pattern, TDateTime limit) {
  for (const std::string& f : MatchingFiles(pattern)) {
    TDateTime t = 0;
    if (platform::FileTime(f, t) && t < limit) DeleteWithRetries(f);
  }
}

bool ReadForwardedVariables(TStream& request, TStringList& variables) {
  const long long start = request.Position();
  std::string head;
  char buf[kExchangeHeaderStep];
  size_t end = std::string::npos;
  // A request without variables begins with its empty line.
  long long first = request.Read(buf, 2);
  if (first > 0) head.append(buf, static_cast<size_t>(first));
  if (head == "\r\n") {
    variables.Clear();
    return true;
  }
  size_t from = 0;  // where the search goes on: the end may straddle two steps
  for (;;) {
    end = head.find("\r\n\r\n", from);
    if (end != std::string::npos) break;
    from = head.size() >= 3 ? head.size() - 3 : 0;
    long long n = request.Read(buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  if (end == std::string::npos) {
    variables.SetText(head);
    return false;
  }
  variables.SetText(head.substr(0, end));
  request.Seek(start + static_cast<long long>(end) + 4);
  return true;
}

// ---- the server ---------------------------------------------------------------------------------

namespace {

// A request written in place is whole once its empty line and the body bytes
// that its CONTENT_LENGTH declares are there. Until then it is read again,
// for as long as it keeps growing; one that stops short for a client's write
// deadline is served as it stands.
void AwaitWholeRequest(TStream& request) {
  long long lastSize = -1;
  int64_t lastGrowth = platform::MonotonicMs();
  // Short looks at first (a client writes a request in a moment), then up to
  // the polling step for one that reads a slow body as it goes.
  unsigned step = 1;
  for (;;) {
    request.Seek(0);
    TStringList vars(true);
    const long long size = request.Size();
    if (ReadForwardedVariables(request, vars) &&
        size - request.Position() >= StrToInt64Def(vars.Values("CONTENT_LENGTH"), 0))
      break;
    const int64_t now = platform::MonotonicMs();
    if (size != lastSize) {
      lastSize = size;
      lastGrowth = now;
    } else if (now - lastGrowth >= kClientWriteDeadlineMs) {
      break;
    }
    platform::Sleep(step);
    step = std::min(step * 2, kPollStepMs);
  }
  request.Seek(0);
}

}  // namespace

void HandleForwardedRequest(THttpCGIEngine& engine, const std::string& p) {
  const std::string cnf = p + "_cnf", ind = p + "_ind", rsp = p + "_rsp";
  try {
    std::unique_ptr<TFileStream> in = OpenExchangeFile(cnf);
    if (p.rfind(ServerPrefix() + kInPlaceRequestTag, 0) == 0) AwaitWholeRequest(*in);
    auto vars = std::make_unique<TStringList>(true);
    ReadForwardedVariables(*in, *vars);
    auto out = std::make_unique<TPrivateFileStream>(ind);
    try {
      engine.Execute(in.get(), out.get(), std::move(vars));
      // A console server hands its one request to the engine the way Run
      // serves a standard one: ProcessRequest on the request file's body and
      // variables (not on the server's own standard streams and environment),
      // then EndRequest, which adds the automatic length and writes the whole
      // response into the _ind file.
      if (IsConsoleProgram()) engine.EndRequest();
    } catch (...) {
      out->Close();
      in.reset();
      RenameWithRetries(ind, rsp, kResponseRenameRetryMs);
      platform::RemoveFile(cnf);
      throw;
    }
    out->Close();
    in.reset();
    RenameWithRetries(ind, rsp, kResponseRenameRetryMs);
    platform::RemoveFile(cnf);
  } catch (...) {
    // A server that cannot serve goes away; the next client starts a new one.
    platform::RemoveFile(MarkerPath());
    throw;
  }
}

void ServerLoop(THttpCGIEngine& engine) {
  isServer.store(true);
  if (engine.CGIMode() == NormalMode) engine.SetCGIMode(ServerMode);
  // A console server serves one request, so it has no use for threads.
  const bool console = IsConsoleProgram();
  const bool threaded = engine.CGIMode() == ServerThreadMode && !console;
  if (threaded) ConcurrentRequests.store(true);
  platform::CatchStopRequests();
  const std::string prefix = ServerPrefix(), marker = MarkerPath();
  if (!platform::CreatePrivateDir(ExchangeDir())) {
    LogMessage("Server loop: the exchange directory " + ExchangeDir() + " is not private to this user");
    return;
  }
  // A live server stays; one that died is cleared away with its files. Console
  // servers come and go with every request, and the requests that clients
  // wrote meanwhile wait for the next one: a console server clears only its
  // predecessor's marker and what a dead client left behind.
  const TDateTime clearBefore = console ? AgoLimit(kStaleRequestMs) : platform::Now() + 1;
  TDateTime written = 0;
  if (platform::FileTime(marker, written)) {
    if (written > AgoLimit(AliveMs()) && platform::OwnedByMe(marker)) return;
    if (console) platform::RemoveFile(marker);
    DeleteOldExchangeFiles(prefix + "*", clearBefore);
    platform::Sleep(kMarkerClearedWaitMs);
  } else {
    DeleteOldExchangeFiles(prefix + "*", clearBefore);
  }
  // Two servers started at once: the one that creates the marker serves.
  platform::Handle m = platform::CreatePrivateFile(marker);
  if (m == platform::InvalidHandle) return;
  platform::CloseFile(m);

  std::atomic<int> running{0};
  try {
    TServerTickThread tick;
    platform::DirectoryWatch watch(ExchangeDir(), NotifyChanges());
    while (platform::FileExists(marker) && !platform::StopRequested()) {
      std::string req;
      for (const std::string& f : MatchingFiles(prefix + "*_REQ")) {
        // Only this user's requests: nobody else may speak for a client.
        if (platform::OwnedByMe(f)) {
          req = f;
          break;
        }
      }
      if (req.empty()) {
        watch.Wait(kPollStepMs);
        continue;
      }
      std::string p = req.substr(0, req.size() - 4);
      if (!RenameWithRetries(req, p + "_cnf", kTakeRenameRetryMs)) continue;
      if (console) {
        HandleForwardedRequest(engine, p);
        break;
      }
      if (threaded) {
        running.fetch_add(1);
        std::thread([&engine, &running, p] {
          try {
            HandleForwardedRequest(engine, p);
          } catch (const std::exception& e) {
            LogMessage(std::string("Server loop (thread): ") + e.what());
          }
          running.fetch_sub(1);
        }).detach();
      } else {
        HandleForwardedRequest(engine, p);
      }
      // No pause after a request: the next one may be waiting already.
      DeleteOldExchangeFiles(ExchangeDir() + "/*.*_*", AgoLimit(kExchangeCleanupMs));
    }
  } catch (const std::exception& e) {
    LogMessage(std::string("Server loop: ") + e.what());
  }
  while (running.load() > 0) platform::Sleep(kPollStepMs);
  if (console) {
    // The files of requests that came after the one it took are their
    // clients' to clear.
    platform::RemoveFile(marker);
    return;
  }
  DeleteOldExchangeFiles(prefix + "*", platform::Now() + 1);
  DeleteOldExchangeFiles(platform::ProgramPath() + "_*", platform::Now() + 1);
}

// ---- the client ---------------------------------------------------------------------------------

void WriteForwardedHead(TStream& request, const TStringList& serverVariables, TStream* input,
                        long long lineDeadlineMs) {
  TClientWatchDog watchDog;
  for (const std::string& item : serverVariables.Items()) {
    watchDog.SetDeadline(lineDeadlineMs);
    // A line break inside a value would end the line early and make the
    // rest another variable.
    request.WriteString(BlankLineBreaks(item) + "\r\n");
  }
  if (serverVariables.IndexOfName("CONTENT_LENGTH") < 0) {
    long long size = input ? std::max<long long>(input->Size(), 0) : 0;
    request.WriteString("CONTENT_LENGTH=" + std::to_string(size) + "\r\n");
  }
  request.WriteString("\r\n");
  watchDog.SetDeadline(0);
}

void ForwardRequest(TStream* input, TStream& output, const TStringList& serverVariables,
                    const std::function<void(const std::string& p)>& serveUntaken) {
  const std::string prefix = ServerPrefix(), marker = MarkerPath();
  const bool markerSeen = platform::FileExists(marker);

  // One look at the directory answers all three questions of a new request
  // (whose files are a dead client's, how many are left, which name is free).
  // Files of requests that nobody serves or collects any more go; a request
  // in progress (_cnf, _ind) is left to its server.
  std::vector<std::string> files = MatchingFiles(prefix + "*");
  const TDateTime staleLimit = AgoLimit(kStaleRequestMs);
  std::erase_if(files, [&](const std::string& f) {
    if (!EndsWithAny(f, {"_TMP", "_REQ", "_rsp"})) return false;
    TDateTime t = 0;
    if (!platform::FileTime(f, t) || t >= staleLimit) return false;
    DeleteWithRetries(f);
    return !platform::FileExists(f);
  });
  if (static_cast<int>(files.size()) >= kMaxExchangeFiles) throw Exception("Server mode - Too many clients");

  const bool console = IsConsoleProgram();
  std::string p;
  auto taken = [&files](const std::string& name) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.rfind(name, 0) == 0; });
  };
  do {
    p = prefix + (console ? std::string(kInPlaceRequestTag) : ClientId(serverVariables) + "_") + RandomHex();
  } while (taken(p));

  // The console client writes its request under the name the server looks
  // for at once (the server waits for the rest, AwaitWholeRequest).
  const std::string written = p + (console ? "_REQ" : "_TMP");
  std::unique_ptr<TPrivateFileStream> file;
  for (int attempt = 1;; ++attempt) {
    try {
      file = std::make_unique<TPrivateFileStream>(written);
      break;
    } catch (const Exception&) {
      if (attempt >= kRenameAttempts) throw;
      platform::Sleep(kCreateRequestRetryMs);
    }
  }

  WriteForwardedHead(*file, serverVariables, input);

  // Without a CONTENT_LENGTH variable the file declares the input's size, and
  // carries those bytes too (a Win-CGI body of form fields has no length).
  long long left = serverVariables.IndexOfName("CONTENT_LENGTH") >= 0
                       ? StrToInt64Def(serverVariables.Values("CONTENT_LENGTH"), 0)
                       : (input ? std::max<long long>(input->Size(), 0) : 0);
  char buf[kReadChunk];
  while (input && left > 0) {
    long long n = input->Read(buf, std::min<long long>(left, sizeof buf));
    if (n <= 0) break;
    file->WriteAll(buf, n);
    left -= n;
  }
  file->Close();
  if (!console && !RenameWithRetries(written, p + "_REQ", kCreateRequestRetryMs))
    throw Exception("Server mode - request not handed over");

  const std::string rsp = p + "_rsp";
  const int64_t until = platform::MonotonicMs() + kResponseWaitMs;
  // Done while the server works on the request rather than after the
  // response, when the web server is still waiting for this process to end.
  DeleteOldExchangeFiles(ExchangeDir() + "/*.*_*", AgoLimit(kExchangeCleanupMs));
  bool serverGone = false, timeOver = false, takenBack = false;
  // Most responses are there within a millisecond or two, and short looks
  // find them at no cost, whereas the change notification costs the client
  // more than it saves: giving the notification back waits for the kernel's
  // grace period (2 to 9 ms measured on a busy machine), and the process
  // cannot end before. A response that takes longer is waited for with the
  // notification, the protocol's polling step as its fallback.
  const int64_t handedOver = platform::MonotonicMs();
  std::unique_ptr<platform::DirectoryWatch> watch;
  for (;;) {
    if (platform::FileExists(rsp)) break;
    // A server publishes its last response before its marker goes: a marker
    // found gone (or stale) is only believed once the response is not there
    // either.
    if (!ServerAlive() && !platform::FileExists(rsp)) {
      // Without a window to watch, a console client never takes its server
      // for dead (the console server's marker goes after every request).
      if (markerSeen && !console) {
        serverGone = true;
        break;
      }
      // No server will take the request (a console server ends after the
      // one request it takes, and a client may have come just before): it is
      // taken back the way a server takes it and served here. Unless a
      // server has just taken it: then its response is on the way.
      if (platform::RenameFile(p + "_REQ", p + "_cnf")) {
        takenBack = true;
        break;
      }
      if (!platform::FileExists(p + "_cnf") && !platform::FileExists(p + "_ind") && !platform::FileExists(rsp))
        break;  // gone: nobody will answer it
    }
    if (platform::MonotonicMs() >= until) {
      timeOver = true;
      break;
    }
    if (platform::StopRequested()) break;
    if (!NotifyChanges()) {
      platform::Sleep(kPollStepMs);
    } else if (platform::MonotonicMs() - handedOver < kResponseShortWaitMs) {
      std::this_thread::sleep_for(std::chrono::microseconds(kResponseLookStepUs));
    } else if (!watch) {
      // Looked at once more before the first wait: nothing can slip by.
      watch = std::make_unique<platform::DirectoryWatch>(ExchangeDir());
    } else {
      watch->Wait(kPollStepMs);
    }
  }
  if (serverGone || timeOver) {
    DeleteOldExchangeFiles(prefix + "*", platform::Now() + 1);
  } else if (takenBack) {
    // Without a server for it, the request is at least not left behind for a
    // later server to run when its client has gone.
    if (serveUntaken) serveUntaken(p);
    platform::RemoveFile(p + "_cnf");
  } else if (platform::FileExists(rsp)) {
    std::unique_ptr<TFileStream> response = OpenExchangeFile(rsp);
    for (;;) {
      long long n = response->Read(buf, sizeof buf);
      if (n <= 0) break;
      output.WriteAll(buf, n);
    }
  }
  platform::RemoveFile(rsp);
}

void ForwardToServer(THttpCGIEngine& engine, TStream* input, TStream& output, const TStringList& serverVariables,
                     unsigned startWaitMs) {
  std::string failure;
  try {
    if (!ServerAlive()) {
      platform::CreatePrivateDir(ExchangeDir());
      platform::DirectoryWatch watch(ExchangeDir(), NotifyChanges());
      const bool started = platform::StartDetached(platform::ProgramPath(), {kStartServerArg, "X"});
      // A console client does not wait longer for a late server: the server
      // it started may have found another's marker, and that one may have
      // served its one request and gone; with no server the client serves its
      // request itself (ForwardRequest).
      const bool waitLonger = started && !IsConsoleProgram();
      WaitForServer(watch, waitLonger ? std::max<long long>(startWaitMs, kServerStartLimitMs) : startWaitMs);
    }
    ForwardRequest(input, output, serverVariables, [&engine, &output](const std::string& p) {
      // In memory: the request may end the process before it returns.
      auto request = std::make_unique<TMemoryStream>();
      {
        std::unique_ptr<TFileStream> file = OpenExchangeFile(p + "_cnf");
        request->CopyFrom(*file, 0);
      }
      platform::RemoveFile(p + "_cnf");
      request->Seek(0);
      auto vars = std::make_unique<TStringList>(true);
      ReadForwardedVariables(*request, *vars);
      engine.ProcessRequest(request.get(), &output, std::move(vars));
      if (IsConsoleProgram()) engine.EndRequest();
    });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    // The client learns why, the way any failed request tells it.
    engine.OnExecRequest = [failure](TObject*) { throw Exception(failure); };
    engine.OnRequestError = nullptr;
    engine.SetAutoReadInput(false);
    auto vars = std::make_unique<TStringList>(true);
    vars->Assign(serverVariables.Items());
    engine.ProcessRequest(input, &output, std::move(vars));
    if (IsConsoleProgram()) engine.EndRequest();
  }
  platform::ExitProcess(0);
}

}  // namespace qv
