// The installation services' Windows half against the system: copies that
// replace and keep the read-only bit, directories made below a drive, the
// paths they resolve, links, accounts and the hand-over to another program.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/Files.h"
#include "platform/Setup.h"

namespace qv::platform {
namespace {

class SetupDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathA(sizeof temp, temp), 0u);
    dir_ = std::string(temp) + "qv_setup_" + std::to_string(::GetCurrentProcessId()) + "_" +
           std::to_string(::GetTickCount64());
    ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
  }
  void TearDown() override { ::RemoveDirectoryA(dir_.c_str()); }
  std::string dir_;
};

TEST_F(SetupDir, CopiesReplaceTheTargetAndKeepTheReadOnlyBit) {
  const std::string from = dir_ + "\\from.txt", to = dir_ + "\\to.txt";
  ASSERT_TRUE(WriteFileAtomic(from, std::string("bytes\0\r\n\x1a more", 13)));
  ASSERT_TRUE(WriteFileAtomic(to, "an older, longer target"));
  ::SetFileAttributesA(from.c_str(), FILE_ATTRIBUTE_READONLY);
  std::string error;
  ASSERT_TRUE(CopyFileKeepMode(from, to, &error)) << error;
  std::string data;
  ASSERT_TRUE(ReadWholeFile(to, data, &error)) << error;
  EXPECT_EQ(data, std::string("bytes\0\r\n\x1a more", 13));
  EXPECT_TRUE(::GetFileAttributesA(to.c_str()) & FILE_ATTRIBUTE_READONLY);
  // A read-only target is replaced all the same, by a copy that may be written.
  ::SetFileAttributesA(from.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(CopyFileKeepMode(from, to, &error)) << error;
  EXPECT_FALSE(::GetFileAttributesA(to.c_str()) & FILE_ATTRIBUTE_READONLY);

  // Failures say why, and leave nothing behind.
  EXPECT_FALSE(CopyFileKeepMode(dir_ + "\\none.txt", to, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(CopyFileKeepMode(dir_, to, &error));
  EXPECT_FALSE(ReadWholeFile(dir_, data, &error));
  WIN32_FIND_DATAA entry;
  HANDLE h = ::FindFirstFileA((dir_ + "\\*.tmp").c_str(), &entry);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "left behind: " << entry.cFileName;
  if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  ::DeleteFileA(from.c_str());
  ::DeleteFileA(to.c_str());
}

TEST_F(SetupDir, DirectoriesAreMadeWithTheirParentsBelowTheDrive) {
  std::string error;
  const std::string deep = dir_ + "\\a\\b/c\\";
  ASSERT_TRUE(CreateDirectories(deep, &error)) << error;
  EXPECT_TRUE(DirectoryExists(dir_ + "\\a\\b\\c"));
  EXPECT_TRUE(CreateDirectories(deep, &error)) << "an existing tree is no failure: " << error;
  // A file in the way is a failure.
  ASSERT_TRUE(WriteFileAtomic(dir_ + "\\a\\file", "x"));
  EXPECT_FALSE(CreateDirectories(dir_ + "\\a\\file\\d", &error));
  EXPECT_FALSE(error.empty());

  // The canonical form: "." and ".." resolved, a drive path as the system writes it.
  const std::string canonical = CanonicalPath(dir_ + "\\a\\.\\b\\..\\b\\c");
  EXPECT_EQ(canonical.size() > 3 ? canonical.substr(1, 2) : canonical, ":\\");
  EXPECT_EQ(canonical.substr(canonical.size() - 6), "\\a\\b\\c") << canonical;
  EXPECT_EQ(canonical.find(".."), std::string::npos) << canonical;
  EXPECT_EQ(CanonicalPath(dir_ + "\\none"), "");

  ::DeleteFileA((dir_ + "\\a\\file").c_str());
  for (const char* d : {"\\a\\b\\c", "\\a\\b", "\\a"}) ::RemoveDirectoryA((dir_ + d).c_str());
}

TEST_F(SetupDir, LinksKeepTheirRelativeTarget) {
  ASSERT_TRUE(CreateDirectories(dir_ + "\\available"));
  ASSERT_TRUE(CreateDirectories(dir_ + "\\enabled"));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "\\available\\cgi.load", "LoadModule cgi_module x"));
  const std::string link = dir_ + "\\enabled\\cgi.load";
  std::string error;
  if (!CreateSymbolicLink("../available/cgi.load", link, &error)) {
    // Where the system makes no links (Wine answers success and makes
    // nothing), the failure is said and nothing is left.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(::GetFileAttributesA(link.c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileA((dir_ + "\\available\\cgi.load").c_str());
    ::RemoveDirectoryA((dir_ + "\\available").c_str());
    ::RemoveDirectoryA((dir_ + "\\enabled").c_str());
    GTEST_SKIP() << "no symbolic links on this system: " << error;
  }
  EXPECT_TRUE(IsSymbolicLink(link));
  EXPECT_FALSE(IsSymbolicLink(dir_ + "\\available\\cgi.load"));
  EXPECT_FALSE(IsSymbolicLink(dir_ + "\\none"));
  std::string data;
  EXPECT_TRUE(ReadWholeFile(link, data, &error)) << error;
  EXPECT_EQ(data, "LoadModule cgi_module x");
  EXPECT_FALSE(CreateSymbolicLink("../available/cgi.load", link, &error)) << "a link never replaces";
  ::DeleteFileA(link.c_str());
  ::DeleteFileA((dir_ + "\\available\\cgi.load").c_str());
  ::RemoveDirectoryA((dir_ + "\\available").c_str());
  ::RemoveDirectoryA((dir_ + "\\enabled").c_str());
}

TEST_F(SetupDir, AccountsOfTheSystemAndTheirFiles) {
  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(::GetUserNameW(name, &size));
  std::string me;
  for (const wchar_t* c = name; *c; ++c) me += static_cast<char>(*c);
  Account account;
  ASSERT_TRUE(LookupAccount(me, account)) << me;
  EXPECT_EQ(account.name, me);
  EXPECT_GE(account.uid, 0);
  EXPECT_FALSE(LookupAccount("qv-no-such-account", account));
  EXPECT_FALSE(LookupAccount("", account));

  // Given to oneself, closed to others: the call goes through.
  ASSERT_TRUE(CreateDirectories(dir_ + "\\sessions"));
  LookupAccount(me, account);
  std::string error;
  EXPECT_TRUE(SetOwnerAndMode(dir_ + "\\sessions", account, 0700, &error)) << error;
  EXPECT_TRUE(SetOwner(dir_ + "\\sessions", account, &error)) << error;
  EXPECT_TRUE(WriteFileAtomic(dir_ + "\\sessions\\s.xml", "still writable by its owner"));
  Account nobody;
  nobody.name = "qv-no-such-account";
  EXPECT_FALSE(SetOwner(dir_ + "\\sessions", nobody, &error));
  ::DeleteFileA((dir_ + "\\sessions\\s.xml").c_str());
  ::RemoveDirectoryA((dir_ + "\\sessions").c_str());
}

// Windows cannot put another program into a process: the hand-over runs it
// and ends with its exit code, its arguments arriving as they were given.
TEST(ReplaceProcessTest, EndsWithTheProgramsExitCode) {
  char system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryA(system, MAX_PATH), 0u);
  const std::string cmd = std::string(system) + "\\cmd.exe";
  EXPECT_EXIT(ReplaceProcess(cmd, {"/c", "exit 7"}), ::testing::ExitedWithCode(7), "");
  std::string error;
  EXPECT_FALSE(ReplaceProcess(std::string(system) + "\\qv-no-such-program.exe", {}, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qv::platform
