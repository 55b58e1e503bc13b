// A logout or a new login while other requests of the same session are in
// flight: the real program, many processes at once. A request that read the
// session file before the logout must not write the old id back after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/cgi_harness.h"

namespace {

using qv::cgitest::FixtureTree;

std::string SessionId(const FixtureTree& tree) {
  std::smatch m;
  const std::string file = tree.ReadFile("qv_admin_light/sessions/admin.xml");
  return std::regex_search(file, m, std::regex("<id>([0-9]+)</id>")) ? std::string(m[1]) : std::string();
}

// Busy tabs keep requesting with `cookie` while `change` runs; afterwards
// the file must hold `change`'s id, not the one the busy requests read.
template <class Change>
void RaceAgainstBusyTabs(const FixtureTree& tree, const std::string& cookie, Change change, int trial) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> tabs;
  for (int i = 0; i < 10; ++i)
    tabs.emplace_back([&] {
      while (!stop) tree.Get("type=file", cookie);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const std::string newCookie = change();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  stop = true;
  for (auto& t : tabs) t.join();

  const std::string id = SessionId(tree);
  ASSERT_FALSE(id.empty());
  EXPECT_NE("admin$" + id, cookie) << "trial " << trial << ": the old session came back";
  if (!newCookie.empty()) EXPECT_EQ("admin$" + id, newCookie) << "trial " << trial << ": the new login was undone";
}

TEST(SessionRace, InFlightRequestsUndoNeitherLogoutNorNewLogin) {
  FixtureTree tree;
  for (int trial = 0; trial < 8; ++trial) {
    const std::string cookie = tree.LogIn();
    ASSERT_FALSE(cookie.empty());
    if (trial % 2 == 0) {
      RaceAgainstBusyTabs(tree, cookie, [&] { tree.Get("type=logout", cookie); return std::string(); }, trial);
    } else {
      RaceAgainstBusyTabs(tree, cookie, [&] { return tree.LogIn(); }, trial);
    }
    EXPECT_TRUE(tree.Get("type=file", cookie).body.find("<title>Log in") != std::string::npos);
  }
}

}  // namespace
