// The platform layer's Windows half against the system itself: attributes set
// through the system's calls read back through ours, file times in local time
// as TZ sets it, a real directory listed, the running test found in the
// process snapshot, and the moves that must not replace.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Privileges.h"
#include "platform/Processes.h"
#include "platform/win32/NativePath.h"
#include "tests/windows/scratch_dir.h"

namespace qv::platform {
namespace {

void WriteText(const std::string& path, const std::string& text) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD n = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::CloseHandle(h);
}

using test::ReadText;

// A scratch directory, removed with all it holds.
class Win32Dir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(dir_ = test::MakeScratchDir("qv_w32"), ""); }
  void TearDown() override { test::RemoveTree(dir_); }

  std::string dir_;
};

// Names found in `dir` for `mask` and `attr`, with their attributes.
std::vector<std::pair<std::string, uint32_t>> List(const std::string& pattern, uint32_t attr) {
  std::vector<std::pair<std::string, uint32_t>> out;
  SearchRec rec;
  for (bool more = FindFirst(pattern, attr, rec); more; more = FindNext(rec)) out.push_back({rec.Name, rec.Attr});
  FindClose(rec);
  return out;
}

TEST_F(Win32Dir, AttributesSetByTheSystemReadBack) {
  struct Case {
    const char* name;
    DWORD set;          // given through SetFileAttributes
    uint32_t expected;  // read back through GetFileInfo and FindFirst
  } cases[] = {
      {"plain.txt", FILE_ATTRIBUTE_NORMAL, 0},
      {"readonly.txt", FILE_ATTRIBUTE_READONLY, faReadOnly},
      {"hidden.txt", FILE_ATTRIBUTE_HIDDEN, faHidden},
      {"system.txt", FILE_ATTRIBUTE_SYSTEM, faSysFile},
      {"archive.txt", FILE_ATTRIBUTE_ARCHIVE, faArchive},
      {"all.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       faReadOnly | faHidden | faSysFile},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ + c.name;
    WriteText(path, "12345");
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), c.set)) << c.name;
    SearchRec rec;
    ASSERT_TRUE(GetFileInfo(path, rec)) << c.name;
    EXPECT_EQ(rec.Name, c.name);
    // Wine reports every file as archived whatever was set; Windows keeps
    // the bit as given. So the archive bit is checked where it was set only.
    const uint32_t kept = c.expected & faArchive ? ~0u : ~faArchive;
    EXPECT_EQ(rec.Attr & kept, c.expected) << c.name;
    EXPECT_EQ(rec.Size, 5) << c.name;
    auto found = List(path, faAnyFile);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].second & kept, c.expected) << c.name;
  }
  // A read-only file is no file to delete or replace, as the system has it.
  EXPECT_FALSE(RemoveFile(dir_ + "readonly.txt"));
  EXPECT_TRUE(FileExists(dir_ + "readonly.txt"));
}

TEST_F(Win32Dir, ListingOfARealDirectory) {
  WriteText(dir_ + "a.txt", "a");
  WriteText(dir_ + "B.dat", "bb");
  WriteText(dir_ + "hidden.txt", "h");
  ::SetFileAttributesA((dir_ + "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(CreateDir(dir_ + "sub"));
  ASSERT_TRUE(CreateDir(dir_ + "sub"));  // exists afterwards: still true

  std::set<std::string> all, plain, txt;
  for (const auto& e : List(dir_ + "*.*", faAnyFile)) all.insert(e.first);
  for (const auto& e : List(dir_ + "*.*", faArchive)) plain.insert(e.first);
  for (const auto& e : List(dir_ + "*.TXT", faAnyFile)) txt.insert(e.first);  // the system's masks ignore case
  EXPECT_EQ(all, (std::set<std::string>{".", "..", "a.txt", "B.dat", "hidden.txt", "sub"}));
  EXPECT_EQ(plain, (std::set<std::string>{"a.txt", "B.dat"}));
  EXPECT_EQ(txt, (std::set<std::string>{"a.txt", "hidden.txt"}));
  for (const auto& e : List(dir_ + "*", faAnyFile)) {
    const bool dir = e.first == "sub" || e.first == "." || e.first == "..";
    EXPECT_EQ(dir, (e.second & faDirectory) != 0) << e.first;
  }
  EXPECT_TRUE(List(dir_ + "nothing*", faAnyFile).empty());
  EXPECT_TRUE(List(dir_ + "missing\\*.*", faAnyFile).empty());

  EXPECT_FALSE(RemoveDir(dir_));  // not empty
  EXPECT_FALSE(RemoveFile(dir_ + "sub"));
  EXPECT_TRUE(RemoveDir(dir_ + "sub"));
  EXPECT_FALSE(DirectoryExists(dir_ + "sub"));
}

TEST_F(Win32Dir, DrivePathsStayOnTheirDrive) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"c:\\a\\b\\", "C:\\a\\b\\"},   {"C:/a//b/./c", "C:\\a\\b\\c"}, {"C:\\..\\..\\x", "C:\\x"},
      {"C:", "C:\\"},                 {"C:\\a\\..", "C:\\"},           {"qv_admin_light/shtml/x", "qv_admin_light\\shtml\\x"},
      {"qv_admin_light\\conf.xml", "qv_admin_light\\conf.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(NativePath(c.in), c.out) << c.in;
  struct {
    const char* path;
    bool absolute;
  } kinds[] = {{"C:\\a", true}, {"c:/a", true}, {"\\\\server\\share", true}, {"C:a", false},
               {"\\a", true}, {"/tmp/a", true}, {".\\log", false}, {"log", false}};
  for (const auto& k : kinds) EXPECT_EQ(IsAbsolutePath(k.path), k.absolute) << k.path;
  // The test's own directory, spelt with a climb that a drive cannot make.
  const std::string drive = dir_.substr(0, 2);
  EXPECT_TRUE(DirectoryExists(drive + "\\..\\..\\" + dir_.substr(3)));
  EXPECT_GT(DriveSize(drive[0]), 0);
  EXPECT_EQ(DriveSize('c') , DriveSize('C'));
  bool listed = false;
  for (const auto& d : DriveMap()) listed = listed || d.letter == static_cast<char>(std::toupper(drive[0]));
  EXPECT_TRUE(listed);
}

TEST_F(Win32Dir, FileTimesInLocalTimeAsTZSetsIt) {
  const std::string path = dir_ + "t.txt";
  WriteText(path, "t");
  // 2024-01-02 03:04:07.250 UTC, an odd second.
  SYSTEMTIME st = {2024, 1, 2, 2, 3, 4, 7, 250};
  FILETIME ft;
  ASSERT_TRUE(::SystemTimeToFileTime(&st, &ft));
  HANDLE h = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
  ::CloseHandle(h);

  const double kDay = 86400.0;
  const double utc = 45293.0 + (3 * 3600 + 4 * 60 + 7.25) / kDay;  // 2024-01-02 in days since 1899-12-30
  struct {
    const char* tz;
    double offsetHours;  // local minus UTC
  } zones[] = {{"UTC0", 0}, {"EST5", -5}, {"JST-9", 9}};
  for (const auto& z : zones) {
    ASSERT_EQ(_putenv_s("TZ", z.tz), 0);
    TDateTime exact = 0;
    ASSERT_TRUE(FileTime(path, exact));
    EXPECT_NEAR(exact, utc + z.offsetHours / 24.0, 0.002 / kDay) << z.tz;
    SearchRec rec;
    ASSERT_TRUE(GetFileInfo(path, rec));
    // A search record carries a DOS date-time: even seconds, rounded down.
    EXPECT_NEAR(rec.Time, utc + z.offsetHours / 24.0 - 1.25 / kDay, 0.001 / kDay) << z.tz;
    EXPECT_EQ(UtcBiasMinutes(), static_cast<int>(-z.offsetHours * 60)) << z.tz;
    // The session files' expiry: a local time written is the time read back.
    const TDateTime expiry = utc + z.offsetHours / 24.0 + 1.0 + 0.5 / kDay;
    ASSERT_TRUE(SetFileTime(path, expiry)) << z.tz;
    TDateTime back = 0;
    ASSERT_TRUE(FileTime(path, back));
    EXPECT_NEAR(back, expiry, 0.002 / kDay) << z.tz;
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    h = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ::SetFileTime(h, nullptr, nullptr, &ft);
    ::CloseHandle(h);
  }
  _putenv_s("TZ", "");
}

TEST_F(Win32Dir, MovesNeverReplaceButTheReplacingRenameDoes) {
  WriteText(dir_ + "a", "old a");
  WriteText(dir_ + "b", "old b");
  EXPECT_FALSE(RenameFile(dir_ + "a", dir_ + "b"));
  EXPECT_EQ(ReadText(dir_ + "b"), "old b");
  EXPECT_TRUE(RenameFile(dir_ + "a", dir_ + "c"));
  EXPECT_FALSE(FileExists(dir_ + "a"));
  EXPECT_TRUE(RenameOver(dir_ + "c", dir_ + "b"));
  EXPECT_EQ(ReadText(dir_ + "b"), "old a");

  std::string error;
  EXPECT_TRUE(WriteFileAtomic(dir_ + "b", std::string("new\r\n\x1a\n", 7), &error)) << error;
  EXPECT_EQ(ReadText(dir_ + "b"), std::string("new\r\n\x1a\n", 7));  // bytes, no text mode
  EXPECT_FALSE(WriteFileAtomic(dir_ + "missing\\b", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(List(dir_ + "*.tmp", faAnyFile).size(), 0u);

  Handle h = OpenAppend(dir_ + "log");
  ASSERT_NE(h, InvalidHandle);
  EXPECT_EQ(WriteHandle(h, "one\r\n", 5), 5);
  CloseFile(h);
  h = OpenAppend(dir_ + "log");
  EXPECT_EQ(WriteHandle(h, "two\r\n", 5), 5);
  CloseFile(h);
  EXPECT_EQ(ReadText(dir_ + "log"), "one\r\ntwo\r\n");
  EXPECT_EQ(OpenShared(dir_, OpenMode::Read), InvalidHandle);  // a directory is no file
  EXPECT_FALSE(PlainFileExists(dir_ + "NUL"));
  EXPECT_TRUE(PlainFileExists(dir_ + "log"));
}

TEST(Win32Process, TheTestItselfIsInTheSnapshot) {
  char self[MAX_PATH + 1];
  DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  EXPECT_EQ(ProgramPath(), path);
  EXPECT_EQ(ProgramDir(), path.substr(0, path.find_last_of("\\/") + 1));
  std::string base = path.substr(path.find_last_of("\\/") + 1);

  Handle h = CreateProcessSnapshot(kSnapProcess, 0);
  ASSERT_NE(h, InvalidHandle);
  ProcessEntry32 e;
  e.dwSize = kProcessEntry32Size;
  bool found = false;
  int count = 0;
  for (bool more = FirstProcess(h, e); more; more = NextProcess(h, e), ++count) {
    if (e.th32ProcessID == ::GetCurrentProcessId()) {
      found = true;
      EXPECT_STRCASEEQ(e.szExeFile, base.c_str());
      EXPECT_GE(e.cntThreads, 1u);
    }
  }
  EXPECT_TRUE(found) << count << " processes";
  EXPECT_TRUE(CloseSnapshot(h));
  ProcessEntry32 small;
  small.dwSize = 100;
  h = CreateProcessSnapshot(kSnapProcess, 0);
  EXPECT_FALSE(FirstProcess(h, small));  // a record too small for the entry
  EXPECT_TRUE(CloseSnapshot(h));
  EXPECT_FALSE(FirstProcess(InvalidHandle, e));
}

TEST(Win32Process, EnvironmentRandomAndPrivileges) {
  ASSERT_TRUE(::SetEnvironmentVariableA("QV_W32_EMPTY", ""));
  ASSERT_TRUE(::SetEnvironmentVariableA("QV_W32_SET", "a\xE9z"));
  bool found = false;
  EXPECT_EQ(GetEnvironment("QV_W32_SET", &found), "a\xE9z");  // Latin-1 byte for byte
  EXPECT_TRUE(found);
  EXPECT_EQ(GetEnvironment("QV_W32_EMPTY", &found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(GetEnvironment("QV_W32_MISSING", &found), "");
  EXPECT_FALSE(found);
  std::vector<std::string> items;
  ForEachEnvironment([](const std::string& item, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(item); },
                     &items);
  bool seen = false;
  for (const auto& item : items) {
    EXPECT_NE(item[0], '=') << item;  // the shell's drive entries are no variables
    seen = seen || item == "QV_W32_SET=a\xE9z";
  }
  EXPECT_TRUE(seen);

  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(SecureRandom(a, sizeof a));
  ASSERT_TRUE(SecureRandom(b, sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
  // Every privilege the token holds is enabled (under Wine the token holds
  // them all; whether a missing one is refused shows on Windows only).
  EXPECT_TRUE(AdjustPrivileges());
}

}  // namespace
}  // namespace qv::platform
