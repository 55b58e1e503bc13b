// Failed logins slow the next ones down: the wait rule, the state file, and
// the real program guessed at from one address, from many, and in parallel.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "admin/LoginThrottle.h"
#include "tests/unit/cgi_harness.h"

namespace {

using qv::cgitest::FixtureTree;
using qv::cgitest::Request;
using qv::cgitest::Response;

TEST(LoginThrottle, WaitDoublesBeyondTheFreeFailuresUpToItsCeiling) {
  const qv::TThrottleRule rule{5, 1, 900};
  struct Case {
    int failures;
    int64_t sinceLast;
    int64_t wait;
  } cases[] = {
      {0, 0, 0},    {4, 0, 0},     {5, 0, 1},      {5, 1, 0},      {6, 0, 2},  {6, 1, 1},
      {9, 3, 13},   {14, 0, 512},  {15, 0, 900},   {1000, 0, 900}, {15, 900, 0},
      {8, -5000, 8},  // a clock set back does not stretch the wait
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::ThrottleWait(rule, c.failures, 1000, 1000 + c.sinceLast), c.wait)
        << c.failures << " failures, " << c.sinceLast << " s ago";
}

TEST(LoginThrottle, StateRoundTripsAndPrunesToItsBounds) {
  const int64_t now = 2000000000;
  qv::TLoginsState s;
  s.accounts.push_back({"admin", 3, now - 10});
  s.accounts.push_back({"old", 9, now - qv::kForgetFailuresAfterSeconds - 1});
  for (size_t i = 0; i < qv::kMaxAddressRecords + 3; ++i)
    s.addresses.push_back({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1,
                           now - static_cast<int64_t>(i)});
  s.known.push_back({"::1", 0, now - qv::kKnownAddressSeconds - 1});
  s.known.push_back({"10.1.1.1", 0, now});

  qv::TLoginsState back = qv::TLoginsState::FromXml(s.ToXml());
  ASSERT_EQ(back.addresses.size(), s.addresses.size());
  EXPECT_EQ(back.accounts[0].name, "admin");
  EXPECT_EQ(back.accounts[0].failures, 3);
  EXPECT_EQ(back.accounts[0].last, now - 10);
  EXPECT_EQ(back.known[1].name, "10.1.1.1");

  back.Prune(now);
  ASSERT_EQ(back.accounts.size(), 1u);
  EXPECT_EQ(back.accounts[0].name, "admin");
  ASSERT_EQ(back.addresses.size(), qv::kMaxAddressRecords);
  EXPECT_EQ(back.addresses.back().last, now - static_cast<int64_t>(qv::kMaxAddressRecords) + 1);  // the oldest went
  ASSERT_EQ(back.known.size(), 1u);
  EXPECT_EQ(back.known[0].name, "10.1.1.1");

  EXPECT_TRUE(qv::TLoginsState::FromXml("").addresses.empty());
  EXPECT_TRUE(qv::TLoginsState::FromXml("<logins><address><failures>3</failures></address></logins>").addresses.empty());
  EXPECT_EQ(qv::ThrottleAddressKey("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(qv::ThrottleAddressKey("fe80::1%eth0"), "fe80::1_eth0");
  EXPECT_EQ(qv::ThrottleAddressKey("</name>"), "__name_");
  EXPECT_EQ(qv::ThrottleAddressKey(""), "unknown");
}

// ---- the real program ------------------------------------------------------------------------

const char* kLoginTitle = "<title>Log in - qv_admin</title>";
const char* kFilesTitle = "<title>Files - qv_admin</title>";
const char* kWrong = "Wrong username or password";
const std::regex kRefused("Too many failed logins, please try again in ([0-9]+) seconds?");

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

Response Attempt(const FixtureTree& tree, const std::string& address, const std::string& password,
                 const std::string& user = "admin") {
  Request r;
  r.method = "POST";
  r.body = qv::cgitest::FormBody({{"username", user}, {"password", password}});
  r.env = {"REMOTE_ADDR=" + address};
  return tree.Run(r);
}

// The wait a refusal names, or -1 when the response is no refusal.
long long RefusedFor(const Response& r) {
  std::smatch m;
  return std::regex_search(r.body, m, kRefused) ? std::stoll(m[1]) : -1;
}

std::string Logins(int64_t addressFailures, int64_t last) {
  return "<?xml version=\"1.0\"?>\r\n\r\n<logins>\r\n  <address>\r\n    <name>10.1.1.1</name>\r\n    <failures>" +
         std::to_string(addressFailures) + "</failures>\r\n    <last>" + std::to_string(last) +
         "</last>\r\n  </address>\r\n</logins>\r\n";
}

TEST(LoginThrottleProcess, GuessesFromOneAddressAreHeldBackEvenWithTheRightPassword) {
  FixtureTree tree;
  // Visits of the login page are no guesses.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Has(tree.Get("").body, kLoginTitle));
  EXPECT_FALSE(tree.Exists("qv_admin_light/sessions/logins/failures.xml"));

  int wrong = 0, refused = 0;
  for (int i = 0; i < 12; ++i) {
    Response r = Attempt(tree, "10.1.1.1", "guess" + std::to_string(i));
    ASSERT_TRUE(Has(r.body, kLoginTitle));
    if (RefusedFor(r) > 0) ++refused;
    else if (Has(r.body, kWrong)) ++wrong;
  }
  EXPECT_GE(wrong, 5);
  EXPECT_LE(wrong, 7);  // five free, then waits of 1 s and 2 s that a fast loop may just outlast
  EXPECT_EQ(wrong + refused, 12);

  // The right password is refused too while a wait lasts: a refusal tells
  // nothing. The wait names its length: 8 failures wait 8 s after the last
  // one. (The loop's own last wait may be over already: the state counts in
  // whole seconds, so a 1 s wait can end a moment after it began.)
  const int64_t now = time(nullptr);
  tree.WriteFile("qv_admin_light/sessions/logins/failures.xml", Logins(8, now));
  Response right = Attempt(tree, "10.1.1.1", "quill");
  const long long wait = RefusedFor(right);
  EXPECT_TRUE(wait == 8 || wait == 7) << wait << "\n" << right.body.substr(0, 600);
  EXPECT_TRUE(right.SetCookies("qv_admin").empty());
  // Another address is not held back.
  EXPECT_TRUE(Has(Attempt(tree, "10.2.2.2", "quill").body, kFilesTitle));

  // The wait ends.
  tree.WriteFile("qv_admin_light/sessions/logins/failures.xml", Logins(8, now - 9));
  Response in = Attempt(tree, "10.1.1.1", "quill");
  EXPECT_TRUE(Has(in.body, kFilesTitle));
  // The success clears the address's failures.
  EXPECT_FALSE(Has(tree.ReadFile("qv_admin_light/sessions/logins/failures.xml"), "<address>"));
}

TEST(LoginThrottleProcess, ManyAddressesSlowTheAccountButNotWhereTheAdministratorLoggedInBefore) {
  FixtureTree tree;
  ASSERT_TRUE(Has(Attempt(tree, "10.0.0.1", "quill").body, kFilesTitle));
  // A stranger spreads guesses over many addresses and user names (the
  // account is the same whatever name is typed).
  // Each new address costs nothing of its own; the account's free failures
  // run out after 20, and the next guesses wait. (The state counts in whole
  // seconds, so a 1 s wait may be over a moment after it began: the stranger
  // goes on until refused rather than expecting a refusal at a fixed guess.)
  long long wait = -1;
  int guesses = 0;
  Response stranger;
  while (wait <= 0 && guesses < 60) {
    stranger = Attempt(tree, "10.9.0." + std::to_string(guesses), "guess", "user" + std::to_string(guesses));
    ++guesses;
    ASSERT_TRUE(Has(stranger.body, kLoginTitle));
    wait = RefusedFor(stranger);
  }
  EXPECT_GT(wait, 0) << stranger.body.substr(0, 600);
  EXPECT_GT(guesses, qv::kAccountRule.freeFailures) << "refused within the free failures";
  EXPECT_LE(wait, qv::kAccountRule.maxWait);
  // The administrator at a known address gets in at once; at a new one the
  // wait is at most the account's short ceiling, as the stranger's above.
  EXPECT_TRUE(Has(Attempt(tree, "10.0.0.1", "quill").body, kFilesTitle));
}

TEST(LoginThrottleProcess, ParallelGuessesAreCountedOneByOne) {
  FixtureTree tree;
  std::vector<std::future<Response>> runs;
  for (int i = 0; i < 16; ++i)
    runs.push_back(std::async(std::launch::async, [&tree, i] { return Attempt(tree, "10.3.3.3", "g" + std::to_string(i)); }));
  int wrong = 0;
  for (auto& f : runs) {
    Response r = f.get();
    ASSERT_TRUE(Has(r.body, kLoginTitle)) << r.raw.substr(0, 300);
    wrong += Has(r.body, kWrong);
  }
  // Without the counting under a lock, every parallel guess saw the same count.
  EXPECT_GE(wrong, 5);
  EXPECT_LE(wrong, 7);
  std::smatch m;
  const std::string file = tree.ReadFile("qv_admin_light/sessions/logins/failures.xml");
  ASSERT_TRUE(std::regex_search(file, m, std::regex("<name>10.3.3.3</name>\\s*<failures>([0-9]+)</failures>"))) << file;
  EXPECT_EQ(std::stoi(m[1]), wrong);
}

}  // namespace
