// The XML document store on disk: loading and saving real files, round trips of
// the data files, and the save's replace-in-one-step behaviour.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Classes.h"
#include "test_env.h"
#include "xml/xmlTools.h"

using qv::XMLFile;

namespace {

using qv::test::ReadFileBytes;
using qv::test::WriteFileBytes;

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Each test runs in a fresh directory of its own, made the working directory
// so that Windows-form relative paths ("data\x.xml") resolve inside it.
class XMLFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getcwd(oldCwd_, sizeof oldCwd_));
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("data", 0777), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(oldCwd_), 0); }
  qv::test::TempDir temp_{"xml_file_test."};
  const std::string dir_ = temp_.Path();
  char oldCwd_[4096];
};

// groups.xml with several groups, root directories, access rules with file
// rules, and a Latin-1 value (written as its entity).
const char* const kGroupsXml =
    "<?xml version=\"1.0\"?>\r\n"
    "\r\n"
    "<groups>\r\n"
    "  <group>\r\n"
    "    <id>webmasters</id>\r\n"
    "    <processmanager>allow</processmanager>\r\n"
    "    <servermanager>deny</servermanager>\r\n"
    "    <rootdirs>\r\n"
    "      <dir>\r\n"
    "        <name>www</name>\r\n"
    "        <path>C:\\inetpub\\wwwroot\\</path>\r\n"
    "      </dir>\r\n"
    "      <dir>\r\n"
    "        <name>donn&eacute;es</name>\r\n"
    "        <path>D:\\donn&eacute;es\\</path>\r\n"
    "      </dir>\r\n"
    "    </rootdirs>\r\n"
    "    <access>\r\n"
    "      <dir>\r\n"
    "        <id>C:\\inetpub\\wwwroot\\</id>\r\n"
    "        <allow>write</allow>\r\n"
    "        <file>\r\n"
    "          <id>web.config</id>\r\n"
    "          <allow>read</allow>\r\n"
    "        </file>\r\n"
    "        <file>\r\n"
    "          <id>.secrets</id>\r\n"
    "          <allow>hide</allow>\r\n"
    "        </file>\r\n"
    "      </dir>\r\n"
    "      <dir>\r\n"
    "        <id>C:\\inetpub\\wwwroot\\private\\</id>\r\n"
    "        <allow>hide</allow>\r\n"
    "      </dir>\r\n"
    "    </access>\r\n"
    "  </group>\r\n"
    "  <group>\r\n"
    "    <id>operators</id>\r\n"
    "    <processmanager>deny</processmanager>\r\n"
    "    <servermanager>allow</servermanager>\r\n"
    "    <access>\r\n"
    "      <dir>\r\n"
    "        <id>C:\\</id>\r\n"
    "        <allow>show</allow>\r\n"
    "      </dir>\r\n"
    "      <dir>\r\n"
    "        <id>C:\\backup\\</id>\r\n"
    "        <allow>read</allow>\r\n"
    "        <file>\r\n"
    "          <id>keys.txt</id>\r\n"
    "          <allow>hide</allow>\r\n"
    "        </file>\r\n"
    "      </dir>\r\n"
    "    </access>\r\n"
    "  </group>\r\n"
    "  <group>\r\n"
    "    <id>guests</id>\r\n"
    "    <processmanager>deny</processmanager>\r\n"
    "    <servermanager>deny</servermanager>\r\n"
    "  </group>\r\n"
    "</groups>\r\n";

}  // namespace

TEST_F(XMLFileOnDisk, GroupsFileRoundTripAndRightsLookups) {
  WriteFileBytes("data/groups.xml", kGroupsXml);
  XMLFile doc;
  doc.Load("data\\groups.xml");

  struct Case {
    const char* path;
    std::vector<int> idx;
    const char* value;
    int count;
  } cases[] = {
      {"groups.group[].id", {0}, "webmasters", 1},
      {"groups.group[].id", {1}, "operators", 1},
      {"groups.group[].id", {2}, "guests", 1},
      {"groups.group[].id", {3}, "", 0},
      {"groups.group[].servermanager", {1}, "allow", 1},
      {"groups.group[].rootdirs.dir[]", {0, 0}, "name", 2},
      {"groups.group[].rootdirs.dir[].name", {0, 1}, "donn&eacute;es", 1},
      {"groups.group[].rootdirs.dir[].path", {0, 0}, "C:\\inetpub\\wwwroot\\", 1},
      {"groups.group[].rootdirs.dir[]", {1, 0}, "", 0},  // operators have no root dirs
      {"groups.group[].access.dir[]", {0, 0}, "id", 2},
      {"groups.group[].access.dir[].id", {1, 1}, "C:\\backup\\", 1},
      {"groups.group[].access.dir[].allow", {0, 1}, "hide", 1},
      {"groups.group[].access.dir[].file[]", {0, 0, 0}, "id", 2},
      {"groups.group[].access.dir[].file[].id", {0, 0, 1}, ".secrets", 1},
      {"groups.group[].access.dir[].file[].allow", {0, 0, 1}, "hide", 1},
      {"groups.group[].access.dir[].file[]", {0, 1, 0}, "", 0},  // the private dir has no file rules
      {"groups.group[].access.dir[].file[].id", {1, 1, 0}, "keys.txt", 1},
      {"groups.group[].access.dir[]", {2, 0}, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.GetValueIndexed(c.path, c.idx), c.value) << c.path << " " << ::testing::PrintToString(c.idx);
    EXPECT_EQ(doc.CountIndexed(c.path, c.idx), c.count) << c.path << " " << ::testing::PrintToString(c.idx);
  }
  EXPECT_EQ(doc.Count("groups.group"), 3);

  doc.Save("data\\copy.xml");
  EXPECT_EQ(ReadFileBytes("data/copy.xml"), kGroupsXml);
}

// Every data file that ships is in the writer's format: reading and writing
// it again gives the same bytes.
TEST(XMLFilePackage, ShippedDataFilesRoundTrip) {
  int seen = 0;
  for (const char* name : {"conf.xml", "groups.xml", "users/admin.xml", "users/webmaster.xml"}) {
    std::string path = std::string(QV_SOURCE_DIR) + "/package/qv_admin_light/" + name;
    std::string text = ReadFileBytes(path);
    if (text.empty()) continue;
    ++seen;
    XMLFile doc;
    doc.LoadFromString(text);
    EXPECT_EQ(doc.SaveToString(), text) << name;
  }
  if (seen == 0) GTEST_SKIP() << "no shipped data files";
}

TEST_F(XMLFileOnDisk, SessionFileLifecycle) {
  // The login writes a new session file; each accepted request rewrites its date.
  XMLFile doc;
  doc.Load("data\\admin.xml");  // missing: the empty document
  ASSERT_TRUE(doc.Grid);
  EXPECT_EQ(doc.Grid->RowCount(), 1);
  EXPECT_EQ(doc.Grid->ColCount(), 1);
  EXPECT_EQ(doc.GetValue("session.id"), "");
  EXPECT_EQ(doc.Count("session.id"), 0);
  EXPECT_FALSE(doc.Exists("session"));
  doc.AddValue("session.id", "123456789012345678");
  doc.AddValue("session.date", "2026-12-13 01:02:03");
  doc.Save("data\\admin.xml");
  doc.Close();
  EXPECT_EQ(ReadFileBytes("data/admin.xml"),
            "<?xml version=\"1.0\"?>\r\n\r\n<session>\r\n  <id>123456789012345678</id>\r\n"
            "  <date>2026-12-13 01:02:03</date>\r\n</session>\r\n");

  XMLFile next;
  next.Load("data\\admin.xml");
  EXPECT_EQ(next.GetValue("session.id"), "123456789012345678");
  next.SetValue("session.date", "2026-12-13 01:30:00");
  next.Save("data\\admin.xml");
  XMLFile third;
  third.Load("data\\admin.xml");
  EXPECT_EQ(third.GetValue("session.date"), "2026-12-13 01:30:00");
  EXPECT_EQ(third.GetValue("session.id"), "123456789012345678");
  EXPECT_EQ(DirEntries("data").size(), 1u);  // no temporary file left behind
}

TEST_F(XMLFileOnDisk, ReadsWithoutDocumentGiveDefaults) {
  XMLFile doc;  // no document before New or Load, nor after Close
  EXPECT_EQ(doc.GetValue("a"), "");
  EXPECT_EQ(doc.Count("a"), 0);
  EXPECT_FALSE(doc.Exists("a"));
  doc.SetValue("a", "x");
  doc.AddValue("a", "x");
  EXPECT_FALSE(doc.Grid);
  EXPECT_THROW(doc.Save("data\\x.xml"), qv::Exception);
  EXPECT_TRUE(DirEntries("data").empty());

  doc.LoadFromString("<a>1</a>");
  doc.Load("data\\missing.xml");  // Load drops the earlier document
  EXPECT_EQ(doc.GetValue("a"), "");
}

TEST_F(XMLFileOnDisk, SaveKeepsPermissionsOfTheFileItReplaces) {
  WriteFileBytes("data/conf.xml", "<conf><enabled>true</enabled></conf>");
  ASSERT_EQ(chmod("data/conf.xml", 0640), 0);
  XMLFile doc;
  doc.Load("data\\conf.xml");
  doc.SetValue("conf.enabled", "false");
  doc.Save("data\\conf.xml");
  struct stat st {};
  ASSERT_EQ(stat("data/conf.xml", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(ReadFileBytes("data/conf.xml").find("<enabled>false</enabled>"), std::string::npos);
}

// A save that fails leaves the old file whole, removes its temporary file,
// reports the system's error and keeps the document in memory.
TEST_F(XMLFileOnDisk, FailedSaveChangesNothing) {
  const std::string original = "<conf><enabled>true</enabled></conf>";
  WriteFileBytes("data/conf.xml", original);
  XMLFile doc;
  doc.Load("data\\conf.xml");
  doc.SetValue("conf.enabled", std::string(4000, 'x'));
  auto grid = doc.Grid->Cells;

  // The write itself fails: a file size limit holds even for root.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    doc.Save("data\\conf.xml");
  } catch (const qv::Exception& e) {
    message = e.what();
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_NE(message.find("Cannot create file \"data\\conf.xml\""), std::string::npos) << message;
  EXPECT_EQ(ReadFileBytes("data/conf.xml"), original);
  EXPECT_EQ(DirEntries("data"), std::vector<std::string>{"conf.xml"});
  EXPECT_EQ(doc.Grid->Cells, grid);

  // Places that cannot take the file: a missing directory, a directory in the
  // way, a drive that is not mapped.
  ASSERT_EQ(mkdir("data/adir", 0777), 0);
  for (const char* target : {"nodir\\conf.xml", "data\\adir", "Q:\\conf.xml"})
    EXPECT_THROW(doc.Save(target), qv::Exception) << target;
  EXPECT_EQ(doc.Grid->Cells, grid);

  // And the document still saves where it can.
  doc.Save("data\\conf.xml");
  XMLFile back;
  back.Load("data\\conf.xml");
  EXPECT_EQ(back.GetValue("conf.enabled"), std::string(4000, 'x'));
}

// Two processes saving the same file over and over while a third reads it:
// the reader only ever sees one whole version or the other.
TEST_F(XMLFileOnDisk, ConcurrentSavesNeverLeaveATornFile) {
  auto documentText = [](char fill, size_t size) {
    XMLFile doc;
    doc.New();
    doc.AddValue("session.id", std::string(size, fill));
    doc.AddValue("session.date", "2026-12-13 01:02:03");
    return doc;
  };
  const XMLFile a = documentText('a', 100), b = documentText('b', 50000);
  const std::string textA = a.SaveToString(), textB = b.SaveToString();
  a.Save("data\\s.xml");

  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      const XMLFile& mine = w == 0 ? a : b;
      try {
        for (int i = 0; i < 150; ++i) mine.Save("data\\s.xml");
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
  }
  int torn = 0, reads = 0, finished = 0;
  int status[2] = {0, 0};
  bool done[2] = {false, false};
  while (finished < 2) {
    for (int w = 0; w < 2; ++w)
      if (!done[w] && waitpid(writers[w], &status[w], WNOHANG) == writers[w]) done[w] = ++finished > 0;
    std::string now = ReadFileBytes("data/s.xml");
    ++reads;
    if (now != textA && now != textB) ++torn;
  }
  for (int w = 0; w < 2; ++w) EXPECT_TRUE(WIFEXITED(status[w]) && WEXITSTATUS(status[w]) == 0) << w;
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(DirEntries("data"), std::vector<std::string>{"s.xml"});
}
