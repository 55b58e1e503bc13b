// Windows-form paths mapped onto this system's directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/Files.h"
#include "platform/posix/LocalTime.h"
#include "platform/posix/NativePath.h"
#include "test_env.h"

using namespace qv::platform;

TEST(NativePath, DriveMapAndRelativePaths) {
  struct Case {
    const char* drives;
    const char* in;
    const char* out;
  } cases[] = {
      {"C=/srv", "C:\\a\\b\\", "/srv/a/b/"},
      {"C=/srv", "c:\\a", "/srv/a"},
      {"C=/srv", "C:\\", "/srv/"},
      {"C=/", "C:\\etc\\x", "/etc/x"},
      {"C=/;D=/srv/data/", "D:\\x", "/srv/data/x"},
      {"C=/", "D:\\x", ""},                       // unmapped drive: no such path
      {"", "C:\\tmp", "/tmp"},                      // unset means C=/
      {"junk;C=/srv;Q=relative", "Q:\\x", ""},    // malformed items skipped
      {"C=/", "qv_admin_light\\shtml\\a.shtml", "qv_admin_light/shtml/a.shtml"},
      {"C=/", "/already/native", "/already/native"},
      // A drive path cannot leave its drive, however it is spelt.
      {"C=/srv", "C:\\..\\etc\\passwd", "/srv/etc/passwd"},
      {"C=/srv", "C:\\a\\..\\..\\..\\b\\", "/srv/b/"},
      {"C=/srv", "C:\\a/../../etc", "/srv/etc"},
      {"C=/srv", "C:\\a\\.\\\\b", "/srv/a/b"},
      {"C=/srv", "C:\\..", "/srv/"},
      {"C=/srv", "C:", "/srv/"},
      {"C=/", "C:\\a\\..\\..\\", "/"},
      {"C=/", "C:\\a\\b\\..", "/a"},
  };
  for (const auto& c : cases) {
    qv::test::ScopedEnv drives("QV_ADMIN_DRIVES", c.drives);
    EXPECT_EQ(NativePath(c.in), c.out) << c.drives << " " << c.in;
  }
}

TEST(IsAbsolutePath, DrivesNetworkAndNativeRoots) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\a", true},    {"/srv/a", true},   {"\\\\server\\share", true}, {"x\\C:\\y", true},
      {"Temp", false},    {".\\log", false}, {"C:", false},                 {"", false},
      {"\\a", false},     {"a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
}

// ---- the file services on a real temporary tree ---------------------------------

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <chrono>

namespace {


// A temporary directory mapped as drive T (C stays "/"); removed afterwards.
class FilesTree : public ::testing::Test {
 protected:
  void SetUp() override { saved_cwd_ = CurrentDir(); }
  void TearDown() override {
    if (!saved_cwd_.empty()) {
      ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
    }
  }
  std::string N(const std::string& rel) const { return root_ + "/" + rel; }

  // name -> attributes of every entry FindFirst/FindNext reports, in order.
  static std::vector<std::pair<std::string, uint32_t>> List(const std::string& pattern, uint32_t attr) {
    std::vector<std::pair<std::string, uint32_t>> out;
    SearchRec rec;
    for (bool ok = FindFirst(pattern, attr, rec); ok; ok = FindNext(rec)) out.emplace_back(rec.Name, rec.Attr);
    FindClose(rec);
    return out;
  }

  qv::test::TempDir dir_{"qv_files_"};
  const std::string root_ = dir_.Path();
  qv::test::ScopedEnv drives_{"QV_ADMIN_DRIVES", "C=/;T=" + root_};
  std::string saved_cwd_;
};

}  // namespace

TEST_F(FilesTree, AttributesOfEveryKindOfEntry) {
  qv::test::WriteFileBytes(N("plain.txt"), "12345");
  qv::test::WriteFileBytes(N("ro.txt"), "x");
  chmod(N("ro.txt").c_str(), 0444);
  qv::test::WriteFileBytes(N(".hidden"), "");
  mkdir(N("sub").c_str(), 0755);
  mkdir(N(".hdir").c_str(), 0755);
  mkdir(N("rodir").c_str(), 0555);
  mkfifo(N("fifo").c_str(), 0644);
  symlink("plain.txt", N("link").c_str());
  symlink("missing", N("dangling").c_str());
  symlink("sub", N("dirlink").c_str());

  std::map<std::string, uint32_t> attrs;
  std::map<std::string, long long> sizes;
  SearchRec rec;
  for (bool ok = FindFirst("T:\\*.*", faAnyFile, rec); ok; ok = FindNext(rec)) {
    attrs[rec.Name] = rec.Attr;
    sizes[rec.Name] = rec.Size;
  }
  std::map<std::string, uint32_t> expected = {
      {"plain.txt", 0},
      {"ro.txt", faReadOnly},
      {".hidden", faHidden},
      {"sub", faDirectory},
      {".hdir", faDirectory | faHidden},
      {"rodir", faDirectory | faReadOnly},
      {"fifo", faSysFile},
      {"link", 0},
      {"dangling", faSysFile},
      {"dirlink", faDirectory},
  };
  // The top of a drive lists neither "." nor "..".
  EXPECT_EQ(attrs, expected);
  EXPECT_EQ(sizes["plain.txt"], 5);
  EXPECT_EQ(sizes["link"], 5);
  EXPECT_EQ(sizes["sub"], 0);

  // The same entry examined alone.
  ASSERT_TRUE(GetFileInfo("T:\\ro.txt", rec));
  EXPECT_EQ(rec.Name, "ro.txt");
  EXPECT_EQ(rec.Attr, faReadOnly);
  EXPECT_FALSE(GetFileInfo("T:\\nothing", rec));
}

TEST_F(FilesTree, DotEntriesComeFirstBelowTheTopOfADrive) {
  mkdir(N("a").c_str(), 0755);
  mkdir(N("a/b").c_str(), 0755);
  qv::test::WriteFileBytes(N("a/f"), "");
  auto list = List("T:\\a\\*.*", faAnyFile);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], std::make_pair(std::string("."), faDirectory));
  EXPECT_EQ(list[1], std::make_pair(std::string(".."), faDirectory));
  // "C:" spelt without its "\" is the top as well, and so is any path that
  // leads back to it.
  for (const char* top : {"T:*.*", "T:\\a\\..\\*.*", "T:\\..\\*.*"})
    for (const auto& e : List(top, faAnyFile)) EXPECT_NE(e.first, ".") << top;
}

TEST_F(FilesTree, AttributeFilterAndMask) {
  qv::test::WriteFileBytes(N("a.txt"), "");
  qv::test::WriteFileBytes(N("b.log"), "");
  qv::test::WriteFileBytes(N(".h.txt"), "");
  mkdir(N("d").c_str(), 0755);
  mkdir(N(".hd").c_str(), 0755);
  mkfifo(N("p.txt").c_str(), 0644);

  struct Case {
    const char* pattern;
    uint32_t attr;
    std::vector<std::string> names;  // sorted
  } cases[] = {
      // A search for directories still reports plain files, but no hidden or
      // system entry: the caller keeps what carries faDirectory.
      {"T:\\*.*", faDirectory, {"a.txt", "b.log", "d"}},
      {"T:\\*.*", 0, {"a.txt", "b.log"}},
      {"T:\\*", faAnyFile, {".h.txt", ".hd", "a.txt", "b.log", "d", "p.txt"}},
      {"T:\\*.txt", faAnyFile, {".h.txt", "a.txt", "p.txt"}},
      {"T:\\?.*", faAnyFile, {"a.txt", "b.log", "p.txt"}},
      {"T:\\missing\\*.*", faAnyFile, {}},
      {"Q:\\*.*", faAnyFile, {}},  // unmapped drive
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& e : List(c.pattern, c.attr)) names.push_back(e.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.pattern << " attr " << c.attr;
  }
}

TEST_F(FilesTree, TimesAreLocalAndListingsRoundDownToEvenSeconds) {
  qv::test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");  // needs no time-zone files
  qv::test::WriteFileBytes(N("odd"), "");
  qv::test::WriteFileBytes(N("even"), "");
  // 2024-07-01 12:34:57 and :56 UTC, that is 14:34:57 and :56 in summer time.
  const int64_t odd = 1719837297;
  struct timespec t[2] = {{odd, 500000000}, {odd, 500000000}};
  utimensat(AT_FDCWD, N("odd").c_str(), t, 0);
  t[0].tv_sec = t[1].tv_sec = odd - 1;
  utimensat(AT_FDCWD, N("even").c_str(), t, 0);

  const double second = 1.0 / 86400.0;
  const TDateTime local14_34_56 = 45474.0 + (14 * 3600 + 34 * 60 + 56) * second;
  SearchRec rec;
  ASSERT_TRUE(GetFileInfo("T:\\odd", rec));
  EXPECT_NEAR(rec.Time, local14_34_56, 1e-3 * second);
  ASSERT_TRUE(GetFileInfo("T:\\even", rec));
  EXPECT_NEAR(rec.Time, local14_34_56, 1e-3 * second);
  TDateTime exact = 0;
  ASSERT_TRUE(FileTime("T:\\odd", exact));
  EXPECT_NEAR(exact, local14_34_56 + 1.5 * second, 1e-3 * second);
  EXPECT_FALSE(FileTime("T:\\none", exact));

  // The two-second steps are counted in local time: with a zone one second
  // east of UTC, an even UTC second is an odd local one and rounds down.
  tz.Set("ODD-0:00:01");
  ASSERT_TRUE(GetFileInfo("T:\\even", rec));
  EXPECT_NEAR(rec.Time, 45474.0 + (12 * 3600 + 34 * 60 + 56) * second, 1e-3 * second);
}

// The offset kept for an hour must never outlive a change of the offset, nor
// of the TZ setting: times are walked in order through 2024 and densely
// around each change, in zones whose changes fall on the hour, the half hour
// and odd minutes (POSIX TZ strings: no time-zone files needed).
TEST(LocalOffset, AgreesWithTheCLibraryAcrossEveryChange) {
  auto expected = [](int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm lt {};
    localtime_r(&tt, &lt);
    return lt.tm_gmtoff;
  };
  const char* zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
                         "NPT-5:45", "<-0330>3:30<-0230>,M3.2.0/0:01,M11.1.0/0:01", "ODD-0:00:01"};
  qv::test::ScopedEnv tz("TZ", zones[0]);
  for (const char* zone : zones) {
    tz.Set(zone);
    const int64_t start = 1704067200, end = 1735689600;  // 2024 in UTC
    long before = expected(start);
    for (int64_t t = start; t < end; t += 997) {
      ASSERT_EQ(LocalOffsetSeconds(t), expected(t)) << zone << " at " << t;
      if (expected(t) == before) continue;
      before = expected(t);
      // A change lies within the last step: walk the two hours around it.
      for (int64_t u = t - 3600 - 997; u < t + 3600; ++u)
        ASSERT_EQ(LocalOffsetSeconds(u), expected(u)) << zone << " at " << u;
    }
    for (int64_t t : {int64_t{-1}, int64_t{-3601}, int64_t{0}})  // before 1970 too
      EXPECT_EQ(LocalOffsetSeconds(t), expected(t)) << zone << " at " << t;
  }
}

TEST_F(FilesTree, DriveSizes) {
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root_.c_str(), &vfs), 0);
  EXPECT_EQ(DriveSize('T'), static_cast<long long>(vfs.f_blocks) * static_cast<long long>(vfs.f_frsize));
  EXPECT_EQ(DriveSize('t'), DriveSize('T'));
  EXPECT_GT(DriveSize('C'), 0);
  EXPECT_EQ(DriveSize('Q'), -1);  // not mapped
  drives_.Set("C=/;T=" + root_ + "/gone");
  EXPECT_EQ(DriveSize('T'), -1);  // mapped to nothing
}

TEST_F(FilesTree, DirectoriesAndCurrentDirectory) {
  EXPECT_TRUE(CreateDir("T:\\d"));
  EXPECT_TRUE(DirectoryExists("T:\\d\\"));
  EXPECT_FALSE(CreateDir("T:\\x\\y"));  // one level only
  EXPECT_FALSE(CreateDir("Q:\\d"));

  ASSERT_TRUE(SetCurrentDir("T:\\d\\"));
  EXPECT_EQ(CurrentDir(), root_ + "/d");
  EXPECT_TRUE(CreateDir("inner"));  // relative to the current directory
  EXPECT_TRUE(DirectoryExists(N("d/inner")));
  EXPECT_FALSE(SetCurrentDir("T:\\missing\\"));
  EXPECT_EQ(CurrentDir(), root_ + "/d");

  qv::test::WriteFileBytes(N("d/inner/f"), "");
  EXPECT_FALSE(RemoveDir("T:\\d\\inner\\"));  // not empty
  EXPECT_TRUE(DirectoryExists(N("d/inner")));
  EXPECT_FALSE(RemoveDir("T:\\d\\inner\\f"));  // a file is no directory
  ASSERT_EQ(unlink(N("d/inner/f").c_str()), 0);
  EXPECT_TRUE(RemoveDir("T:\\d\\inner\\"));
  EXPECT_FALSE(DirectoryExists(N("d/inner")));
  EXPECT_FALSE(RemoveDir("T:\\d\\inner\\"));
}

TEST_F(FilesTree, RemoveFileLeavesDirectoriesAlone) {
  qv::test::WriteFileBytes(N("f"), "x");
  mkdir(N("d").c_str(), 0755);
  EXPECT_TRUE(RemoveFile("T:\\f"));
  EXPECT_FALSE(FileExists(N("f")));
  EXPECT_FALSE(RemoveFile("T:\\f"));
  EXPECT_FALSE(RemoveFile("T:\\d"));
  EXPECT_TRUE(DirectoryExists(N("d")));
}

TEST_F(FilesTree, LinksAreRemovedThemselvesAndOnlyPlainFilesHaveBytes) {
  qv::test::WriteFileBytes(N("f"), "x");
  mkdir(N("d").c_str(), 0755);
  qv::test::WriteFileBytes(N("d/inner"), "i");
  ASSERT_EQ(symlink("f", N("filelink").c_str()), 0);
  ASSERT_EQ(symlink("d", N("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/qv", N("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(N("pipe").c_str(), 0644), 0);

  EXPECT_TRUE(PlainFileExists("T:\\f"));
  EXPECT_TRUE(PlainFileExists("T:\\filelink"));
  EXPECT_FALSE(PlainFileExists("T:\\d"));
  EXPECT_FALSE(PlainFileExists("T:\\pipe"));
  EXPECT_FALSE(PlainFileExists("T:\\dangling"));
  EXPECT_FALSE(PlainFileExists("/dev/null"));

  EXPECT_TRUE(RemoveFile("T:\\dangling"));
  EXPECT_TRUE(RemoveFile("T:\\filelink"));
  EXPECT_EQ(qv::test::ReadFileBytes(N("f")), "x");
  EXPECT_FALSE(RemoveDir("T:\\filelink"));  // gone already
  EXPECT_TRUE(RemoveDir("T:\\dirlink\\"));  // a link to a directory that is not empty
  EXPECT_EQ(qv::test::ReadFileBytes(N("d/inner")), "i");
  struct stat st {};
  EXPECT_NE(lstat(N("dirlink").c_str(), &st), 0);
  EXPECT_NE(lstat(N("dangling").c_str(), &st), 0);
}

TEST_F(FilesTree, RenameWithinOneFileSystem) {
  qv::test::WriteFileBytes(N("a"), "alpha");
  qv::test::WriteFileBytes(N("b"), "beta");
  mkdir(N("d").c_str(), 0755);
  EXPECT_FALSE(RenameFile("T:\\a", "T:\\b"));  // the target exists: nothing changes
  EXPECT_EQ(qv::test::ReadFileBytes(N("a")), "alpha");
  EXPECT_EQ(qv::test::ReadFileBytes(N("b")), "beta");
  EXPECT_TRUE(RenameFile("T:\\a", "T:\\d\\c"));
  EXPECT_FALSE(FileExists(N("a")));
  EXPECT_EQ(qv::test::ReadFileBytes(N("d/c")), "alpha");
  EXPECT_TRUE(RenameFile("T:\\d", "T:\\e"));  // directories move too
  EXPECT_EQ(qv::test::ReadFileBytes(N("e/c")), "alpha");
  EXPECT_FALSE(RenameFile("T:\\missing", "T:\\x"));
}

TEST_F(FilesTree, MoveAcrossFileSystemsCopiesAndDeletes) {
  struct stat a {}, b {};
  if (stat("/dev/shm", &b) != 0 || stat(root_.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  const qv::test::TempDir otherDir("qv_files_", "/dev/shm");
  const std::string other = otherDir.Path();
  drives_.Set("C=/;T=" + root_ + ";S=" + other);

  std::string bytes;
  for (int i = 0; i < 700000; ++i) bytes.push_back(static_cast<char>(i * 7));  // several buffers' worth
  qv::test::WriteFileBytes(other + "/up", bytes);
  chmod((other + "/up").c_str(), 0640);
  struct timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, (other + "/up").c_str(), t, 0);

  ASSERT_TRUE(RenameFile("S:\\up", "T:\\up"));
  EXPECT_FALSE(FileExists(other + "/up"));
  EXPECT_EQ(qv::test::ReadFileBytes(N("up")), bytes);
  struct stat st {};
  ASSERT_EQ(stat(N("up").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);

  // An existing target is never replaced, across file systems either.
  qv::test::WriteFileBytes(other + "/again", "new");
  EXPECT_FALSE(RenameFile("S:\\again", "T:\\up"));
  EXPECT_EQ(qv::test::ReadFileBytes(N("up")), bytes);
  EXPECT_EQ(qv::test::ReadFileBytes(other + "/again"), "new");
  // A directory does not cross.
  mkdir((other + "/dir").c_str(), 0755);
  EXPECT_FALSE(RenameFile("S:\\dir", "T:\\dir"));
  EXPECT_TRUE(DirectoryExists(other + "/dir"));
}

TEST_F(FilesTree, OpenSharedReadsWhileOthersWrite) {
  qv::test::WriteFileBytes(N("f"), "hello");
  Handle h = OpenShared("T:\\f", OpenMode::Read);
  ASSERT_NE(h, InvalidHandle);
  std::ofstream(N("f"), std::ios::binary | std::ios::app) << " world";  // another writer meanwhile
  char buf[32] = {};
  EXPECT_EQ(ReadHandle(h, buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf), "hello world");
  EXPECT_EQ(HandleFileSize(h), 11);
  CloseFile(h);

  Handle w = OpenShared("T:\\f", OpenMode::Write);
  ASSERT_NE(w, InvalidHandle);
  EXPECT_EQ(WriteHandle(w, "J", 1), 1);
  CloseFile(w);
  EXPECT_EQ(qv::test::ReadFileBytes(N("f")), "Jello world");

  EXPECT_EQ(OpenShared("T:\\missing", OpenMode::Read), InvalidHandle);
  EXPECT_EQ(OpenShared("T:\\", OpenMode::Read), InvalidHandle);
  EXPECT_EQ(OpenShared("Q:\\f", OpenMode::Read), InvalidHandle);
}

// A file moved to an output: through sendfile into a pipe and into a file
// opened for appending (which sendfile refuses, so the plain loop serves), and
// through the plain loop into a pipe that takes only part of a write, where
// what the pipe did not take must be sent again, in order.
TEST_F(FilesTree, FileBytesReachTheOutputWholeAndInOrder) {
  std::string data(200003, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  qv::test::WriteFileBytes(N("src"), data);
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
  };
  for (auto send : {&SendFileBytes, &CopyFileBytes}) {
    Handle src = OpenShared("T:\\src", OpenMode::Read);
    ASSERT_NE(src, InvalidHandle);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    std::thread reader(drain, fds[0], std::ref(got));
    long long n;
    while ((n = send(fds[1], src, 65536)) > 0) {
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    CloseFile(src);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(got == data) << got.size() << " bytes";
  }

  Handle src = OpenShared("T:\\src", OpenMode::Read);
  Handle out = OpenAppend("T:\\appended");
  while (SendFileBytes(out, src, 65536) > 0) {
  }
  CloseFile(out);
  CloseFile(src);
  EXPECT_TRUE(qv::test::ReadFileBytes(N("appended")) == data);

  // A non-blocking pipe that is nearly full takes part of a write, then nothing.
  src = OpenShared("T:\\src", OpenMode::Read);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(60000, 'f');
  ASSERT_EQ(::write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  long long first = CopyFileBytes(fds[1], src, 65536);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 65536);
  EXPECT_EQ(TellHandle(src), first);
  EXPECT_LT(CopyFileBytes(fds[1], src, 65536), 0);
  EXPECT_EQ(TellHandle(src), first);
  std::string got;
  std::thread reader(drain, fds[0], std::ref(got));
  for (long long n; (n = CopyFileBytes(fds[1], src, 65536)) != 0;)
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  CloseFile(src);
  EXPECT_TRUE(got == filler + data) << got.size() << " bytes";
}
