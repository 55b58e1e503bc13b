#include "engine/HSessVar.h"

#include <atomic>
#include <mutex>

#include "engine/RequestContext.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace qv {

namespace {

constexpr char kVariableRecord = '\x01';
constexpr char kEndRecord = '\x03';

struct TSessionLine {
  std::string text;  // "name=value"
  std::unique_ptr<TObject> object;
};

struct TSessionEntry {
  std::string id;
  std::vector<TSessionLine> lines;
  TDateTime expiry = 0;  // 0 = not set
};

// Unsorted, as sessions are few; guarded by SessionLock. The lock itself lives
// for the process (a lock that another thread may be waiting on cannot be
// released with the registry).
struct TSessionRegistry {
  std::vector<std::unique_ptr<TSessionEntry>> entries;
};

// Recursive: an expiry look-up inside a session end takes it again.
std::recursive_mutex& SessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::unique_ptr<TSessionRegistry>& Registry() {
  static std::unique_ptr<TSessionRegistry> registry;
  return registry;
}

TSessionEntry* FindEntry(const std::string& id) {
  auto& reg = Registry();
  if (!reg) return nullptr;
  for (auto& e : reg->entries)
    if (e->id == id) return e.get();
  return nullptr;
}

// The session of the request, when it has one in the registry.
TSessionEntry* CurrentEntry(const RequestContext* ctx) {
  return ctx && !ctx->sessionData.sessionId.empty() ? FindEntry(ctx->sessionData.sessionId) : nullptr;
}

// The request's session, which must be in the registry ("No Session
// started" otherwise), held under SessionLock for as long as this lives.
class TStartedSession {
 public:
  explicit TStartedSession(const RequestContext* ctx) : lock_(SessionLock()), entry_(CurrentEntry(ctx)) {
    if (!entry_) throw Exception("No Session started");
  }
  TSessionEntry* operator->() const { return entry_; }
  TSessionEntry& operator*() const { return *entry_; }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  TSessionEntry* entry_;
};

std::string LineName(const std::string& line) { return line.substr(0, line.find('=')); }

int FindLine(const TSessionEntry& e, const std::string& name) {
  for (size_t i = 0; i < e.lines.size(); ++i)
    if (SameText(LineName(e.lines[i].text), name)) return static_cast<int>(i);
  return -1;
}

void NotifyObjects(TObject* sender, const TRemoveSessionObjectEvent& handler, TSessionEntry& e) {
  if (!handler) return;
  for (auto& line : e.lines)
    if (line.object) handler(sender, line.object->ClassName(), line.object.get());
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (!platform::SecureRandom(raw.data(), raw.size())) {
    // Only a name for a scratch file: uniqueness within this process suffices.
    static std::atomic<unsigned> counter{0};
    raw = std::to_string(platform::UnixNowMs()) + "-" + std::to_string(++counter);
    return raw;
  }
  return HexText(raw);
}

}  // namespace

// ---- the store ---------------------------------------------------------------------------

TCGISessionVariables::TCGISessionVariables(RequestContext* ctx, TRemoveSessionObjectEvent onRemoveSessionObject)
    : ctx_(ctx), onRemoveSessionObject_(std::move(onRemoveSessionObject)), cipher_(std::make_unique<TBlowFish>()) {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (!Registry()) Registry() = std::make_unique<TSessionRegistry>();
}

TCGISessionVariables::~TCGISessionVariables() {
  if (!released_) {
    try {
      Save();
    } catch (...) {
    }
  }
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (Registry() && Registry()->entries.empty()) Registry().reset();
}

const std::string& TCGISessionVariables::SessionId() const {
  static const std::string none;
  return ctx_ ? ctx_->sessionData.sessionId : none;
}

void TCGISessionVariables::OpenSession(const std::string& sessionId, const std::string& sessionFile,
                                       bool fileBased) {
  if (!ctx_ || sessionId.empty()) throw Exception("No Session started");
  TRequestSession& sd = ctx_->sessionData;
  sd.sessionId = sessionId;
  sd.sessionFile = fileBased ? sessionFile : std::string();
  sd.fileBased = fileBased;
  sd.saved = false;

  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (!Registry()) Registry() = std::make_unique<TSessionRegistry>();
  if (FindEntry(sessionId)) return;
  auto entry = std::make_unique<TSessionEntry>();
  entry->id = sessionId;
  // A session file outlives the process that wrote it: read it back unless it
  // has expired (its time is the expiry) or was ended.
  TDateTime fileTime = 0;
  if (fileBased && platform::FileTime(sessionFile, fileTime) && fileTime >= platform::Now()) {
    bool ended = false;
    std::vector<std::string> lines = ReadSessionFile(sessionFile, ended);
    for (auto& l : lines) entry->lines.push_back({std::move(l), nullptr});
  }
  Registry()->entries.push_back(std::move(entry));
}

std::string TCGISessionVariables::Value(const std::string& name) const {
  TStartedSession e(ctx_);
  int i = FindLine(*e, name);
  if (i < 0) return std::string();
  const std::string& text = e->lines[static_cast<size_t>(i)].text;
  size_t eq = text.find('=');
  return eq == std::string::npos ? std::string() : text.substr(eq + 1);
}

void TCGISessionVariables::SetValue(const std::string& name, const std::string& value) {
  TStartedSession e(ctx_);
  int i = FindLine(*e, name);
  if (value.empty() && i >= 0 && !e->lines[static_cast<size_t>(i)].object) {
    e->lines.erase(e->lines.begin() + i);
  } else if (i >= 0) {
    std::string& text = e->lines[static_cast<size_t>(i)].text;
    text = LineName(text) + "=" + value;
  } else if (!value.empty()) {
    e->lines.push_back({name + "=" + value, nullptr});
  }
  ctx_->sessionData.saved = false;
}

TObject* TCGISessionVariables::Object(const std::string& name) const {
  TStartedSession e(ctx_);
  int i = FindLine(*e, name);
  return i < 0 ? nullptr : e->lines[static_cast<size_t>(i)].object.get();
}

void TCGISessionVariables::SetObject(const std::string& name, std::unique_ptr<TObject> object) {
  TStartedSession e(ctx_);
  int i = FindLine(*e, name);
  if (i < 0) {
    e->lines.push_back({name + "=", nullptr});
    i = static_cast<int>(e->lines.size()) - 1;
  }
  auto& slot = e->lines[static_cast<size_t>(i)].object;
  if (slot && slot != object && onRemoveSessionObject_)
    onRemoveSessionObject_(this, slot->ClassName(), slot.get());
  slot = std::move(object);
  ctx_->sessionData.saved = false;
}

std::vector<std::string> TCGISessionVariables::Lines() const {
  TStartedSession e(ctx_);
  std::vector<std::string> out;
  for (const auto& l : e->lines) out.push_back(l.text);
  return out;
}

void TCGISessionVariables::SetSessionExpiry(TDateTime expiry) {
  TStartedSession e(ctx_);
  e->expiry = expiry;
  ctx_->sessionData.saved = false;
}

void TCGISessionVariables::SaveSession() { Save(); }

void TCGISessionVariables::Save() {
  if (!ctx_) return;
  TRequestSession& sd = ctx_->sessionData;
  if (!sd.fileBased || sd.saved) return;

  std::string records;
  {
    std::lock_guard<std::recursive_mutex> guard(SessionLock());
    TSessionEntry* e = FindEntry(sd.sessionId);
    if (!e) return;
    for (const auto& line : e->lines) {
      records += UrlEncode(cipher_->Encrypt(std::string(1, kVariableRecord) + line.text));
      records += '\0';
    }
  }
  // The expiry may come from the file about to be replaced: read it first.
  TDateTime expiry = SessionExpiry();

  // Written beside the target and renamed over it, so that a crash or a
  // concurrent reader never meets a half-written file.
  const std::string scratch = sd.sessionFile + ".~" + RandomHex(8);
  try {
    sd.fileStream = OpenSessionFile(scratch, TFileStream::Create);
    sd.fileStream->WriteString(records);
    sd.fileStream.reset();
    // A session with no known expiry keeps the time of writing, which reads
    // back as expired, as 0 would.
    if (expiry != 0 && !platform::SetFileTime(scratch, expiry))
      throw Exception("Cannot set the time of \"" + sd.sessionFile + "\"");
    if (!platform::RenameOver(scratch, sd.sessionFile))
      throw Exception("Cannot create file \"" + sd.sessionFile + "\"");
  } catch (...) {
    sd.fileStream.reset();
    platform::RemoveFile(scratch);
    throw;
  }
  sd.saved = true;
}

void TCGISessionVariables::EndSession() {
  TStartedSession e(ctx_);
  NotifyObjects(this, onRemoveSessionObject_, *e);
  e->lines.clear();
  TRequestSession& sd = ctx_->sessionData;
  if (!sd.fileBased) return;
  // Writing changes the file's time, which may be the expiry itself.
  TDateTime expiry = SessionExpiry();
  sd.fileStream = OpenSessionFile(sd.sessionFile, TFileStream::OpenReadWrite);
  try {
    sd.fileStream->Seek(0);
    sd.fileStream->WriteString(EndMarker());
  } catch (...) {
    sd.fileStream.reset();
    throw;
  }
  sd.fileStream.reset();
  if (expiry != 0) platform::SetFileTime(sd.sessionFile, expiry);
  sd.saved = false;
}

void TCGISessionVariables::RemoveSessions(TDateTime time) {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  auto& reg = Registry();
  if (!reg) return;
  for (size_t i = reg->entries.size(); i-- > 0;) {
    TSessionEntry& e = *reg->entries[i];
    if (time != 0 && !(e.expiry < time)) continue;
    NotifyObjects(this, onRemoveSessionObject_, e);
    reg->entries.erase(reg->entries.begin() + static_cast<long>(i));
  }
}

TDateTime TCGISessionVariables::SessionExpiry() const {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  TSessionEntry* e = CurrentEntry(ctx_);
  if (!e) return 0;
  TDateTime t = e->expiry;
  // The expiry of a file-based session read back lives in its file's time; a
  // missing file knows none.
  if (t == 0 && ctx_->sessionData.fileBased && !platform::FileTime(ctx_->sessionData.sessionFile, t)) t = 0;
  if (t != 0 && t < platform::Now()) return 0;
  return t;
}

std::unique_ptr<TFileStream> TCGISessionVariables::OpenSessionFile(const std::string& path, TFileStream::Mode mode) {
  for (int attempt = 1;; ++attempt) {
    try {
      // Writing the end marker over a session never saved: there is no file to
      // open yet, and an empty new one is what "no truncation" leaves.
      TFileStream::Mode m = (mode == TFileStream::OpenReadWrite && !platform::FileExists(path)) ? TFileStream::Create : mode;
      return std::make_unique<TFileStream>(path, m);
    } catch (const Exception&) {
      if (attempt >= OpenAttempts) throw;
    }
    platform::Sleep(OpenRetryDelayMs);
  }
}

void TCGISessionVariables::ReleaseAtRequestEnd() {
  released_ = true;
  struct FreeAllGuard {
    TCGISessionVariables* store;
    ~FreeAllGuard() {
      if (!store->FreeAll) return;
      std::lock_guard<std::recursive_mutex> guard(SessionLock());
      store->RemoveSessions(0);
      Registry().reset();
    }
  } freeAll{this};
  Save();
}

std::string TCGISessionVariables::EndMarker() const {
  return cipher_->Encrypt(UrlEncode(cipher_->Encrypt(std::string(1, kEndRecord))) + std::string(1, '\0'));
}

std::vector<std::string> TCGISessionVariables::ReadSessionFile(const std::string& path, bool& ended) {
  ended = false;
  std::vector<std::string> lines;
  if (!platform::FileExists(path)) return lines;
  std::string data;
  {
    // A read that fails ends the data: the records before it still count.
    OpenSessionFile(path, TFileStream::OpenRead)->ReadToEnd(data);
  }
  return ParseSessionFile(data, ended);
}

std::vector<std::string> TCGISessionVariables::ParseSessionFile(const std::string& data, bool& ended) {
  ended = false;
  std::vector<std::string> lines;
  // The end marker is encrypted twice and not URL-encoded on the outside, so
  // it cannot be parsed as a record: it is recognised by its bytes.
  const std::string marker = EndMarker();
  if (data.compare(0, marker.size(), marker) == 0) {
    ended = true;
    return lines;
  }
  // Only records closed by their zero byte count; a torn tail is dropped.
  size_t start = 0;
  for (size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) {
    if (end == start) continue;
    std::string plain = cipher_->Decrypt(UrlDecode(data.substr(start, end - start)));
    if (plain.size() == 1 && plain[0] == kEndRecord) {
      ended = true;
      lines.clear();
      break;
    }
    if (!plain.empty() && plain[0] == kVariableRecord) lines.push_back(plain.substr(1));
  }
  return lines;
}

// ---- the request's session ------------------------------------------------------------------

std::string NewSessionId() {
  // Uniform over 0..10^18: draw 64 bits and reject the top partial range, so
  // that no id is likelier than another.
  constexpr uint64_t kRange = 1000000000000000001ULL;
  constexpr uint64_t kLimit = UINT64_MAX - (UINT64_MAX % kRange);
  uint64_t r = 0;
  do {
    if (!platform::SecureRandom(&r, sizeof r)) throw Exception("No secure random source");
  } while (r >= kLimit);
  return std::to_string(r % kRange);
}

namespace {

std::string CookieSessionId(THttpEngine& engine, const std::string& cookieName) {
  std::string id = engine.GetCookie(cookieName, "");
  bool valid = !id.empty() && id.size() <= 19;
  for (char c : id) valid = valid && c >= '0' && c <= '9';
  if (valid) return id;
  id = NewSessionId();
  engine.SetCookie(cookieName, id, 0, false, "/", "");
  return id;
}

}  // namespace

std::string EngineSessionFilePath(THttpEngine& engine, const std::string& sessionId) {
  const std::string dir = DirBesideProgram(engine.TempDir());
  // The directory's own separator: "/" for a path of this system, "\" for a
  // Windows-form one, which is converted where it is opened.
  const char slash = !dir.empty() && dir.back() == '/' ? '/' : '\\';
  std::string name = engine.CGISession().SessionName() + "_" + sessionId + ".ses";
  if (engine.CGISession().Visibility() == ThisApplication) {
    std::string base = ModulePath();
    base.erase(0, base.find_last_of("\\/") + 1);
    base = base.substr(0, base.rfind('.'));
    name = base + "_" + name;
  }
  return dir + "Sessions" + slash + name;
}

TCGISessionVariables& StartRequestSession(THttpEngine& engine) {
  RequestContext& ctx = CurrentRequest();
  if (ctx.session) return *ctx.session;
  TSessionProperties& props = engine.CGISession();
  std::string id;
  switch (props.SessionType()) {
    case sPrivateCookie:
      id = CookieSessionId(engine, props.SessionName() + "_session");
      break;
    case sPrivateAuth: {
      std::string user = engine.RemoteUser();
      if (user.empty()) throw Exception("No Session started");
      id = "U" + HexText(user);
      break;
    }
    case sGlobal:
      id = "Global";
      break;
  }
  auto store = std::make_unique<TCGISessionVariables>(&ctx, engine.OnRemoveSessionObject);
  store->Cipher().Key = props.EncryptionKey();
  const bool fileBased = props.FileBased();
  try {
    std::string file;
    if (fileBased) {
      file = EngineSessionFilePath(engine, id);
      // TempDir and its Sessions directory, one level each, when missing.
      const size_t sessions = file.find_last_of("\\/");
      const size_t temp = file.find_last_of("\\/", sessions - 1);
      platform::CreateDir(file.substr(0, temp));
      platform::CreateDir(file.substr(0, sessions));
    }
    store->OpenSession(id, file, fileBased);
  } catch (...) {
    store.reset();
    ctx.sessionData = TRequestSession();
    throw;
  }
  ctx.session = std::move(store);
  return *ctx.session;
}

void ReleaseRequestSession(RequestContext& ctx) {
  std::unique_ptr<TCGISessionVariables> store = std::move(ctx.session);
  // Whatever the save does, the request's session data goes with the store.
  struct Reset {
    RequestContext& ctx;
    std::unique_ptr<TCGISessionVariables>& store;
    ~Reset() {
      store.reset();
      ctx.sessionData = TRequestSession();
    }
  } reset{ctx, store};
  if (store) store->ReleaseAtRequestEnd();
}

void EndRequestSession(RequestContext& ctx) {
  if (!ctx.session) throw Exception("No Session started");
  ctx.session->EndSession();
}

void RemoveAllSessions(const TRemoveSessionObjectEvent& onRemoveSessionObject) {
  TCGISessionVariables store(nullptr, onRemoveSessionObject);
  store.RemoveSessions(0);
}

int SessionCount() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  return Registry() ? static_cast<int>(Registry()->entries.size()) : 0;
}

}  // namespace qv
