#include "engine/CGIServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdio>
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

std::string ExchangeDir() {
  std::string dir = DirBesideProgram("Temp");
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string ServerPrefix() { return ExchangeDir() + "/" + ProgramFileName() + "_"; }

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
  return written > AgoLimit(kServerAliveMs);
}

void DeleteOldExchangeFiles(const std::string& pattern, TDateTime limit) {
  for (const std::string& f : MatchingFiles(pattern)) {
    TDateTime t = 0;
    if (platform::FileTime(f, t) && t < limit) DeleteWithRetries(f);
  }
}

void ReadForwardedVariables(TStream& request, TStringList& variables) {
  const long long start = request.Position();
  std::string head;
  char buf[kExchangeHeaderStep];
  size_t end = std::string::npos;
  // A request without variables begins with its empty line.
  long long first = request.Read(buf, 2);
  if (first > 0) head.append(buf, static_cast<size_t>(first));
  if (head == "\r\n") {
    variables.Clear();
    return;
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
    return;
  }
  variables.SetText(head.substr(0, end));
  request.Seek(start + static_cast<long long>(end) + 4);
}

// ---- the server ---------------------------------------------------------------------------------

void HandleForwardedRequest(THttpCGIEngine& engine, const std::string& p) {
  const std::string cnf = p + "_cnf", ind = p + "_ind", rsp = p + "_rsp";
  try {
    std::unique_ptr<TFileStream> in = OpenExchangeFile(cnf);
    auto vars = std::make_unique<TStringList>(true);
    ReadForwardedVariables(*in, *vars);
    auto out = std::make_unique<TPrivateFileStream>(ind);
    try {
      engine.Execute(in.get(), out.get(), std::move(vars));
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
  const bool threaded = engine.CGIMode() == ServerThreadMode;
  if (threaded) ConcurrentRequests.store(true);
  platform::CatchStopRequests();
  const std::string prefix = ServerPrefix(), marker = MarkerPath();
  if (!platform::CreatePrivateDir(ExchangeDir())) {
    LogMessage("Server loop: the exchange directory " + ExchangeDir() + " is not private to this user");
    return;
  }
  // A live server stays; one that died is cleared away with its files.
  TDateTime written = 0;
  if (platform::FileTime(marker, written)) {
    if (written > AgoLimit(kServerAliveMs) && platform::OwnedByMe(marker)) return;
    DeleteOldExchangeFiles(prefix + "*", platform::Now() + 1);
    platform::Sleep(kMarkerClearedWaitMs);
  } else {
    DeleteOldExchangeFiles(prefix + "*", platform::Now() + 1);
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
      // The pause after a request ends at the next change in the directory.
      watch.Wait(kServerLoopPauseMs);
      DeleteOldExchangeFiles(ExchangeDir() + "/*.*_*", AgoLimit(kExchangeCleanupMs));
    }
  } catch (const std::exception& e) {
    LogMessage(std::string("Server loop: ") + e.what());
  }
  while (running.load() > 0) platform::Sleep(kPollStepMs);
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

void ForwardRequest(TStream* input, TStream& output, const TStringList& serverVariables) {
  const std::string prefix = ServerPrefix(), marker = MarkerPath();
  platform::DirectoryWatch watch(ExchangeDir(), NotifyChanges());
  const bool markerSeen = platform::FileExists(marker);

  // Files of requests that nobody serves or collects any more; a request in
  // progress (_cnf, _ind) is left to its server.
  for (const char* stale : {"*_TMP", "*_REQ", "*_rsp"})
    DeleteOldExchangeFiles(prefix + stale, AgoLimit(kStaleRequestMs));
  if (static_cast<int>(MatchingFiles(prefix + "*").size()) >= kMaxExchangeFiles)
    throw Exception("Server mode - Too many clients");

  std::string p;
  do {
    p = prefix + ClientId(serverVariables) + "_" + RandomHex();
  } while (!MatchingFiles(p + "*").empty());

  std::unique_ptr<TPrivateFileStream> file;
  for (int attempt = 1;; ++attempt) {
    try {
      file = std::make_unique<TPrivateFileStream>(p + "_TMP");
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
  if (!RenameWithRetries(p + "_TMP", p + "_REQ", kCreateRequestRetryMs)) throw Exception("Server mode - request not handed over");

  const std::string rsp = p + "_rsp";
  const int64_t until = platform::MonotonicMs() + kResponseWaitMs;
  bool serverGone = false, timeOver = false;
  for (;;) {
    if (platform::FileExists(rsp)) break;
    if (markerSeen && !ServerAlive()) {
      serverGone = true;
      break;
    }
    if (!platform::FileExists(marker)) break;
    if (platform::MonotonicMs() >= until) {
      timeOver = true;
      break;
    }
    if (platform::StopRequested()) break;
    watch.Wait(kPollStepMs);
  }
  if (serverGone || timeOver) {
    DeleteOldExchangeFiles(prefix + "*", platform::Now() + 1);
  } else if (platform::FileExists(rsp)) {
    std::unique_ptr<TFileStream> response = OpenExchangeFile(rsp);
    for (;;) {
      long long n = response->Read(buf, sizeof buf);
      if (n <= 0) break;
      output.WriteAll(buf, n);
    }
  }
  platform::RemoveFile(rsp);
  DeleteOldExchangeFiles(ExchangeDir() + "/*.*_*", AgoLimit(kExchangeCleanupMs));
}

void ForwardToServer(THttpCGIEngine& engine, TStream* input, TStream& output, const TStringList& serverVariables,
                     unsigned startWaitMs) {
  std::string failure;
  try {
    if (!ServerAlive()) {
      platform::CreatePrivateDir(ExchangeDir());
      platform::DirectoryWatch watch(ExchangeDir(), NotifyChanges());
      const bool started = platform::StartDetached(platform::ProgramPath(), {kStartServerArg, "X"});
      WaitForServer(watch, started ? std::max<long long>(startWaitMs, kServerStartLimitMs) : startWaitMs);
    }
    ForwardRequest(input, output, serverVariables);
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
  }
  platform::ExitProcess(0);
}

}  // namespace qv
