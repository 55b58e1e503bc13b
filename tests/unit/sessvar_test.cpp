// The engine's session store: session files written and read back in their
// record format, expiry kept in the file time, the end marker, removal, the
// retried open, and the release at request end.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/HBlowFish.h"
#include "engine/HSessVar.h"
#include "engine/HttpEng.h"
#include "engine/RequestContext.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "test_env.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";
constexpr double kSecond = 1.0 / 86400.0;

class Tracked : public TObject {
 public:
  explicit Tracked(std::string cls) : cls_(std::move(cls)) {}
  std::string ClassName() const override { return cls_; }

 private:
  std::string cls_;
};


class SessionStore : public ::testing::Test {
 protected:
  void TearDown() override { RemoveAllSessions(nullptr); }

  // A store on a fresh request context, as a new request would have it.
  std::unique_ptr<TCGISessionVariables> NewStore(RequestContext& ctx, TRemoveSessionObjectEvent handler = nullptr) {
    auto store = std::make_unique<TCGISessionVariables>(&ctx, std::move(handler));
    store->Cipher().Key = kKey;
    return store;
  }

  test::TempDir tempDir_{"qv_sessvar_"};
  const std::string dir_ = tempDir_.Path();
  const std::string file_ = dir_ + "/Default_42.ses";
};

// Every byte value, CR LF and "=" inside a value survive the file; the file is
// records of UrlEncode(Encrypt(01h + line)) each closed by a zero byte, its time
// is the expiry, and a new process reads it back with that expiry.
TEST_F(SessionStore, FileWrittenAndReadBack) {
  std::string allBytes;
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  const TDateTime expiry = platform::Now() + 1.0 / 24;
  {
    RequestContext ctx;
    auto store = NewStore(ctx);
    store->OpenSession("42", file_, true);
    store->SetValue("user", "admin");
    store->SetValue("bytes", allBytes);
    store->SetValue("lines", "a\r\nb=c");
    store->SetValue("USER", "root");  // names compare without letter case
    store->SetSessionExpiry(expiry);
    store->SaveSession();
    EXPECT_TRUE(ctx.sessionData.saved);
  }

  const std::string data = qv::test::ReadFileBytes(file_);
  ASSERT_FALSE(data.empty());
  ASSERT_EQ(data.back(), '\0');
  TBlowFish bf;
  bf.Key = kKey;
  std::vector<std::string> records;
  for (size_t start = 0, end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) {
    const std::string rec = data.substr(start, end - start);
    EXPECT_EQ(UrlEncode(UrlDecode(rec)), rec) << "a record is URL-encoded text";
    records.push_back(bf.Decrypt(UrlDecode(rec)));
  }
  EXPECT_EQ(records, (std::vector<std::string>{"\x01user=root", "\x01" "bytes=" + allBytes, "\x01lines=a\r\nb=c"}));

  TDateTime fileTime = 0;
  ASSERT_TRUE(platform::FileTime(file_, fileTime));
  EXPECT_NEAR(fileTime, expiry, 0.002 * kSecond);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().string(), file_) << "no scratch file stays behind";

  RemoveAllSessions(nullptr);  // what a new process starts with
  ASSERT_EQ(SessionCount(), 0);
  RequestContext ctx;
  auto store = NewStore(ctx);
  store->OpenSession("42", file_, true);
  EXPECT_EQ(store->Lines(), (std::vector<std::string>{"user=root", "bytes=" + allBytes, "lines=a\r\nb=c"}));
  EXPECT_EQ(store->Value("Bytes"), allBytes);
  EXPECT_NEAR(store->SessionExpiry(), expiry, 0.002 * kSecond) << "the expiry comes from the file time";
}

// Reads a session file back as a new process would (an empty registry).
std::vector<std::string> ReadBack(const std::string& file, const std::string& key = kKey) {
  RemoveAllSessions(nullptr);
  RequestContext ctx;
  TCGISessionVariables store(&ctx, nullptr);
  store.Cipher().Key = key;
  store.OpenSession("42", file, true);
  std::vector<std::string> lines = store.Lines();
  ctx.sessionData.saved = true;  // a reader only: leave the file as it is
  return lines;
}

TEST_F(SessionStore, ExpiredTornOrForeignFiles) {
  {
    RequestContext ctx;
    auto store = NewStore(ctx);
    store->OpenSession("42", file_, true);
    store->SetValue("user", "admin");
    store->SetSessionExpiry(platform::Now() + 1.0 / 24);
    store->SaveSession();
  }
  ASSERT_EQ(ReadBack(file_), std::vector<std::string>{"user=admin"});
  EXPECT_TRUE(ReadBack(file_, "another key entirely").empty()) << "nothing decrypts to a record";

  // A torn tail (a record without its zero byte) is dropped, earlier records kept.
  {
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << "%41%42";
  }
  ASSERT_TRUE(platform::SetFileTime(file_, platform::Now() + 1.0 / 24));
  EXPECT_EQ(ReadBack(file_), std::vector<std::string>{"user=admin"});

  // Expired: the file's time has passed.
  ASSERT_TRUE(platform::SetFileTime(file_, platform::Now() - 60 * kSecond));
  EXPECT_TRUE(ReadBack(file_).empty());
}

TEST_F(SessionStore, EndSessionWritesEndMarker) {
  std::vector<std::string> removed;
  auto handler = [&](TObject* sender, const std::string& cls, TObject* value) {
    EXPECT_NE(sender, nullptr);
    EXPECT_NE(value, nullptr);
    removed.push_back(cls);
  };
  const TDateTime expiry = platform::Now() + 1.0 / 24;
  RequestContext ctx;
  auto store = NewStore(ctx, handler);
  store->OpenSession("42", file_, true);
  store->SetValue("user", "admin");
  store->SetValue("cart", "3 items");
  store->SetObject("cart", std::make_unique<Tracked>("TCart"));
  store->SetSessionExpiry(expiry);
  store->SaveSession();
  const std::string saved = qv::test::ReadFileBytes(file_);

  store->EndSession();
  EXPECT_EQ(removed, std::vector<std::string>{"TCart"});
  EXPECT_TRUE(store->Lines().empty());
  EXPECT_FALSE(ctx.sessionData.saved);

  // The marker: Encrypt(UrlEncode(Encrypt(03h)) + 00h), over the file's start.
  TBlowFish bf;
  bf.Key = kKey;
  const std::string marker = bf.Encrypt(UrlEncode(bf.Encrypt("\x03")) + std::string(1, '\0'));
  EXPECT_EQ(store->EndMarker(), marker);
  const std::string ended = qv::test::ReadFileBytes(file_);
  ASSERT_EQ(ended.size(), saved.size()) << "written over the start, not truncated";
  EXPECT_EQ(ended.substr(0, marker.size()), marker);
  EXPECT_EQ(ended.substr(marker.size()), saved.substr(marker.size()));
  TDateTime fileTime = 0;
  ASSERT_TRUE(platform::FileTime(file_, fileTime));
  EXPECT_NEAR(fileTime, expiry, 0.002 * kSecond) << "the expiry stays in the file time";

  bool isEnded = false;
  EXPECT_TRUE(store->ReadSessionFile(file_, isEnded).empty());
  EXPECT_TRUE(isEnded);
  RemoveAllSessions(nullptr);
  RequestContext next;
  auto reader = NewStore(next);
  reader->OpenSession("42", file_, true);
  EXPECT_TRUE(reader->Lines().empty()) << "an ended session reads back empty";
}

TEST_F(SessionStore, NoSessionStarted) {
  RequestContext ctx;
  auto store = NewStore(ctx);
  auto expectNoSession = [](const std::function<void()>& op, const char* what) {
    try {
      op();
      ADD_FAILURE() << what << " did not raise";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "No Session started") << what;
    }
  };
  expectNoSession([&] { store->EndSession(); }, "EndSession");
  expectNoSession([&] { store->SetValue("a", "b"); }, "SetValue");
  expectNoSession([&] { store->Value("a"); }, "Value");
  expectNoSession([&] { EndRequestSession(ctx); }, "EndRequestSession without a store");
  EXPECT_EQ(store->SessionExpiry(), 0);
  EXPECT_NO_THROW(store->SaveSession());  // nothing to save
  EXPECT_FALSE(fs::exists(file_));

  // A session removed from the registry is no session either.
  store->OpenSession("42", file_, true);
  store->RemoveSessions(0);
  expectNoSession([&] { store->EndSession(); }, "EndSession after removal");
}

// Ending a file-based session that was never saved leaves a file holding the
// marker, at once (no retries on a file that does not exist yet).
TEST_F(SessionStore, EndSessionBeforeAnySave) {
  RequestContext ctx;
  auto store = NewStore(ctx);
  store->OpenSession("42", file_, true);
  store->SetValue("user", "admin");
  const int64_t start = platform::MonotonicMs();
  store->EndSession();
  EXPECT_LT(platform::MonotonicMs() - start, 2500);  // the retries on a missing file would take 5 s
  EXPECT_EQ(qv::test::ReadFileBytes(file_), store->EndMarker());
}

TEST_F(SessionStore, RemoveSessionsByExpiry) {
  std::vector<std::string> removed;
  auto handler = [&](TObject*, const std::string& cls, TObject*) { removed.push_back(cls); };
  const TDateTime now = platform::Now();
  struct {
    const char* id;
    TDateTime expiry;
    bool kept;
  } cases[] = {{"past", now - 1, false}, {"unset", 0, false}, {"soon", now + 0.5, false}, {"later", now + 2, true}};
  std::vector<std::unique_ptr<RequestContext>> contexts;
  std::vector<std::unique_ptr<TCGISessionVariables>> stores;
  for (const auto& c : cases) {
    contexts.push_back(std::make_unique<RequestContext>());
    stores.push_back(NewStore(*contexts.back(), handler));
    stores.back()->OpenSession(c.id, "", false);
    stores.back()->SetObject("obj", std::make_unique<Tracked>(std::string("T") + c.id));
    if (c.expiry != 0) stores.back()->SetSessionExpiry(c.expiry);
  }
  ASSERT_EQ(SessionCount(), 4);
  stores[0]->RemoveSessions(now + 1);
  EXPECT_EQ(SessionCount(), 1);
  for (size_t i = 0; i < stores.size(); ++i) {
    if (cases[i].kept)
      EXPECT_NO_THROW(stores[i]->Lines()) << cases[i].id;
    else
      EXPECT_THROW(stores[i]->Lines(), Exception) << cases[i].id;
  }
  // Walked from the last entry to the first.
  EXPECT_EQ(removed, (std::vector<std::string>{"Tsoon", "Tunset", "Tpast"}));
  removed.clear();
  stores[0]->RemoveSessions(0);
  EXPECT_EQ(SessionCount(), 0);
  EXPECT_EQ(removed, std::vector<std::string>{"Tlater"});
}

TEST_F(SessionStore, ExpiryLookUp) {
  RequestContext ctx;
  auto store = NewStore(ctx);
  store->OpenSession("42", file_, true);
  EXPECT_EQ(store->SessionExpiry(), 0) << "no expiry and no file";
  const TDateTime later = platform::Now() + 0.25;
  store->SetSessionExpiry(later);
  EXPECT_EQ(store->SessionExpiry(), later);
  store->SetSessionExpiry(platform::Now() - kSecond);
  EXPECT_EQ(store->SessionExpiry(), 0) << "a passed expiry reads as 0";
  // Entry without expiry: the file's time stands in.
  store->SetSessionExpiry(0);
  std::ofstream(file_) << "";
  ASSERT_TRUE(platform::SetFileTime(file_, later));
  EXPECT_NEAR(store->SessionExpiry(), later, 0.002 * kSecond);
}

// Saved once per request; a change after the save makes it due again.
TEST_F(SessionStore, SavedFlag) {
  RequestContext ctx;
  auto store = NewStore(ctx);
  store->OpenSession("42", file_, true);
  store->SetValue("a", "1");
  store->SetSessionExpiry(platform::Now() + 1);
  store->SaveSession();
  fs::remove(file_);
  store->SaveSession();
  EXPECT_FALSE(fs::exists(file_)) << "already saved in this request";
  store->SetValue("a", "2");
  store->SaveSession();
  bool ended = false;
  EXPECT_EQ(store->ReadSessionFile(file_, ended), std::vector<std::string>{"a=2"});
}

TEST_F(SessionStore, OpenSessionFileRetries) {
  RequestContext ctx;
  auto store = NewStore(ctx);
  store->OpenRetryDelayMs = 50;
  const std::string late = dir_ + "/late/s.ses";
  // The directory appears while the store waits between attempts.
  std::thread maker([&] {
    platform::Sleep(120);
    ::mkdir((dir_ + "/late").c_str(), 0777);
  });
  std::unique_ptr<TFileStream> f;
  EXPECT_NO_THROW(f = store->OpenSessionFile(late, TFileStream::Create));
  maker.join();
  EXPECT_NE(f, nullptr);

  // Never openable: every attempt is made, and the last failure is raised.
  store->OpenRetryDelayMs = 1;
  const int64_t start = platform::MonotonicMs();
  EXPECT_THROW(store->OpenSessionFile(dir_ + "/missing/s.ses", TFileStream::Create), Exception);
  EXPECT_GE(platform::MonotonicMs() - start, 10) << "11 attempts, 1 ms apart";
  EXPECT_EQ(store->OpenAttempts, 11);
}

TEST_F(SessionStore, ReleaseAtRequestEnd) {
  std::vector<std::string> removed;
  auto handler = [&](TObject*, const std::string& cls, TObject*) { removed.push_back(cls); };
  RequestContext ctx;
  ctx.session = NewStore(ctx, handler);
  ctx.session->OpenSession("42", file_, true);
  ctx.session->SetValue("user", "admin");
  ctx.session->SetSessionExpiry(platform::Now() + 1);
  ReleaseRequestSession(ctx);
  EXPECT_EQ(ctx.session, nullptr);
  EXPECT_TRUE(ctx.sessionData.sessionId.empty());
  EXPECT_EQ(SessionCount(), 1) << "the registry outlives the request";
  {
    RequestContext probe;
    auto reader = NewStore(probe);
    bool ended = false;
    EXPECT_EQ(reader->ReadSessionFile(file_, ended), std::vector<std::string>{"user=admin"});
  }

  // With FreeAll the registry goes too.
  ctx.session = NewStore(ctx, handler);
  ctx.session->OpenSession("43", "", false);
  ctx.session->SetObject("o", std::make_unique<Tracked>("TThing"));
  ctx.session->FreeAll = true;
  ReleaseRequestSession(ctx);
  EXPECT_EQ(SessionCount(), 0);
  EXPECT_EQ(removed, std::vector<std::string>{"TThing"});

  // A save that fails still releases the store and the request's data.
  ctx.session = NewStore(ctx);
  ctx.session->OpenRetryDelayMs = 1;
  ctx.session->OpenSession("44", dir_ + "/missing/x.ses", true);
  EXPECT_THROW(ReleaseRequestSession(ctx), Exception);
  EXPECT_EQ(ctx.session, nullptr);
  EXPECT_TRUE(ctx.sessionData.sessionFile.empty());
}

TEST_F(SessionStore, RemoveAllSessionsAtEngineEnd) {
  std::vector<std::string> removed;
  RequestContext a, b;
  auto s1 = NewStore(a), s2 = NewStore(b);
  s1->OpenSession("1", "", false);
  s2->OpenSession("2", "", false);
  s2->SetObject("o", std::make_unique<Tracked>("TLeft"));
  RemoveAllSessions([&](TObject*, const std::string& cls, TObject*) { removed.push_back(cls); });
  EXPECT_EQ(SessionCount(), 0);
  EXPECT_EQ(removed, std::vector<std::string>{"TLeft"});
}

TEST_F(SessionStore, StoreCipherNeedsAKey) {
  RequestContext ctx;
  auto store = std::make_unique<TCGISessionVariables>(&ctx, nullptr);  // no key set
  store->OpenSession("42", file_, true);
  store->SetValue("a", "1");
  try {
    store->SaveSession();
    ADD_FAILURE() << "saved without a key";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Blowfish keylength out of range");
  }
  EXPECT_FALSE(fs::exists(file_));
}

}  // namespace

// ---- sessions started by requests of a real engine -------------------------------------------

namespace {

// The CGI adapter on memory streams; the process end is not taken.
class MemoryEngine : public THttpCGIEngine {
 public:
  void Execute(TStream* input, TStream* output, std::unique_ptr<TStringList> vars) override {
    ProcessRequest(input, output, std::move(vars));
  }
  void Terminate() override {}
  std::string Run(const std::vector<std::string>& env) {
    TMemoryStream in, out;
    auto vars = std::make_unique<TStringList>(true);
    for (const auto& e : env) vars->Add(e);
    Execute(&in, &out, std::move(vars));
    return out.Data();
  }
};

std::string CookieIn(const std::string& response, const std::string& name) {
  size_t at = response.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  return response.substr(at, response.find(';', at) - at);
}

class EngineSession : public SessionStore {
 protected:
  void SetUp() override {
    SessionStore::SetUp();
    engine_ = std::make_unique<MemoryEngine>();
    engine_->SetTempDir(dir_);
    engine_->SetCGIAutoTerminate(false);
    // Each request counts its visits in the session.
    engine_->SetOnExecRequest([this](TObject*) {
      TCGISessionVariables& s = StartRequestSession(*engine_);
      const int visits = std::stoi("0" + s.Value("visits")) + 1;
      s.SetValue("visits", std::to_string(visits));
      s.SetSessionExpiry(platform::Now() + 1.0 / 24);
      engine_->Write("visits " + std::to_string(visits) + " id " + s.SessionId());
    });
  }
  void TearDown() override {
    engine_.reset();
    SessionStore::TearDown();
  }
  std::unique_ptr<MemoryEngine> engine_;
};

// A cookie session survives the process: the id travels in the cookie, the
// variables in the session file under TempDir.
TEST_F(EngineSession, CookieSessionAcrossProcesses) {
  const std::string first = engine_->Run({"REQUEST_METHOD=GET", "SERVER_SOFTWARE=test"});
  const std::string id = CookieIn(first, "Default_session");
  ASSERT_FALSE(id.empty()) << first;
  ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(first.find("visits 1 id " + id), std::string::npos) << first;
  EXPECT_EQ(CurrentRequest().session, nullptr) << "released at request end";
  const std::string file = dir_ + "/Sessions/Default_" + id + ".ses";
  ASSERT_TRUE(fs::exists(file));

  RemoveAllSessions(nullptr);  // the next request is a new process
  const std::string cookie = "HTTP_COOKIE=Default_session=" + id;
  const std::string second = engine_->Run({"REQUEST_METHOD=GET", "SERVER_SOFTWARE=test", cookie});
  EXPECT_NE(second.find("visits 2 id " + id), std::string::npos) << second;
  EXPECT_EQ(CookieIn(second, "Default_session"), "") << "a known id is not sent again";

  // An id that is not one of ours never names a file: a fresh session.
  const std::string forged =
      engine_->Run({"REQUEST_METHOD=GET", "SERVER_SOFTWARE=test", "HTTP_COOKIE=Default_session=..%2F..%2Fx"});
  EXPECT_NE(forged.find("visits 1 id "), std::string::npos) << forged;
  EXPECT_NE(CookieIn(forged, "Default_session"), "..%2F..%2Fx");
}

TEST_F(EngineSession, IdByTypeAndFileByVisibility) {
  struct {
    TSessionType type;
    TSessionVisibility visibility;
    const char* user;
    const char* file;  // under <TempDir>/Sessions/; "" = no session
  } cases[] = {
      {sGlobal, AllApplications, "", "Default_Global.ses"},
      {sGlobal, ThisApplication, "", "sessvar_test_Default_Global.ses"},
      {sPrivateAuth, AllApplications, "ann/..", "Default_U616E6E2F2E2E.ses"},
      {sPrivateAuth, AllApplications, "", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ + "/Sessions");
    RemoveAllSessions(nullptr);
    engine_->CGISession().SetSessionType(c.type);
    engine_->CGISession().SetVisibility(c.visibility);
    const std::string out =
        engine_->Run({"REQUEST_METHOD=GET", "SERVER_SOFTWARE=test", std::string("REMOTE_USER=") + c.user});
    if (*c.file) {
      EXPECT_TRUE(fs::exists(dir_ + "/Sessions/" + c.file)) << c.file << "\n" << out;
    } else {
      EXPECT_NE(out.find("No Session started"), std::string::npos) << out;
      EXPECT_EQ(SessionCount(), 0);
    }
  }
}

// Sessions in memory (not file-based) live as long as the engine that serves.
TEST_F(EngineSession, EngineDestructionRemovesSessions) {
  std::vector<std::string> removed;
  engine_->CGISession().SetFileBased(false);
  engine_->SetOnRemoveSessionObject(
      [&](TObject*, const std::string& cls, TObject*) { removed.push_back(cls); });
  engine_->SetOnLastExecRequest([](TObject*) {
    CurrentRequest().session->SetObject("basket", std::make_unique<Tracked>("TBasket"));
  });
  engine_->Run({"REQUEST_METHOD=GET", "SERVER_SOFTWARE=test"});
  EXPECT_EQ(SessionCount(), 1);
  EXPECT_FALSE(fs::exists(dir_ + "/Sessions")) << "nothing written for a memory session";
  engine_.reset();
  EXPECT_EQ(SessionCount(), 0);
  EXPECT_EQ(removed, std::vector<std::string>{"TBasket"});
}

}  // namespace
