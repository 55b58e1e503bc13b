// The file manager's actions for an account of a group with access rules.
// The program's login always yields the administrator, so these requests run
// in-process on memory streams with the group's account put in place of the
// built-in one, the way a second account would reach the page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/FileManager.h"
#include "admin/Form.h"
#include "engine/HttpEng.h"
#include "tests/unit/hutils_request.h"
#include "tests/unit/test_env.h"
#include "xml/xmlTools.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;

const char* kGroupsXml =
    "<groups><group><id>staff</id>"
    "<access>"
    "<dir><id>C:\\pub\\</id><allow>read</allow>"
    "<file><id>plan.txt</id><allow>show</allow></file>"
    "<file><id>secret.txt</id><allow>hide</allow></file>"
    "<file><id>mine.txt</id><allow>write</allow></file></dir>"
    "<dir><id>C:\\pub\\up\\</id><allow>write</allow>"
    "<file><id>keep.txt</id><allow>read</allow></file>"
    "<file><id>locked</id><allow>show</allow></file></dir>"
    "<dir><id>C:\\pub\\private\\</id><allow>hide</allow></dir>"
    "<dir><id>C:\\pub\\view\\</id><allow>show</allow></dir>"
    "</access></group></groups>";

class GroupActions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<qv::test::TempDir>("qv_fmrights_");
    root_ = dir_->Path();
    fs::copy(std::string(QV_SOURCE_DIR) + "/package/qv_admin_light", root_ + "/qv_admin_light",
             fs::copy_options::recursive);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    form_ = new TForm1();
  }
  static void TearDownTestSuite() {
    delete form_;
    dir_.reset();
  }
  void SetUp() override {
    fs::remove_all(root_ + "/c");
    for (const char* d : {"c/pub/up/locked", "c/pub/private", "c/pub/view"}) fs::create_directories(root_ + "/" + d);
    for (const char* f : {"pub/plan.txt", "pub/secret.txt", "pub/mine.txt", "pub/other.txt", "pub/up/keep.txt",
                          "pub/up/other.txt", "pub/private/p.txt", "pub/view/v.txt"})
      std::ofstream(root_ + "/c/" + f) << "bytes of " << f;
  }
  qv::test::ScopedEnv drives_{"QV_ADMIN_DRIVES", "C=" + root_ + "/c"};

  // One request of an account of `group`; the query holds the request variables.
  qv::testing::TResponse Run(const std::string& query, const std::string& group = "staff") {
    return qv::testing::RunRequest({"QUERY_STRING=" + query}, [&] {
      InitRequest();
      App.UserDoc->SetValue("user.group", group);
      App.GroupsDoc = std::make_unique<XMLFile>();
      App.GroupsDoc->LoadFromString(kGroupsXml);
      FileManagerPage();
    });
  }
  static std::string Message(const qv::testing::TResponse& r) {
    size_t at = r.body.find("<div class=\"msg\" role=\"alert\">");
    if (at == std::string::npos) return "<no page>";
    at += 30;
    return r.body.substr(at, r.body.find("</div>", at) - at);
  }
  bool Exists(const std::string& rel) const { return fs::exists(root_ + "/c/" + rel); }

  static std::unique_ptr<qv::test::TempDir> dir_;
  static std::string root_;
  static TForm1* form_;
};
std::unique_ptr<qv::test::TempDir> GroupActions::dir_;
std::string GroupActions::root_;
TForm1* GroupActions::form_ = nullptr;

const char* kNoAccess = "No access to the selected command";

TEST_F(GroupActions, DownloadNeedsReadOnTheDirectoryAndTheEntry) {
  auto r = Run("type=file&download=ok&actdir=C%253A%255Cpub%255C&filename=other.txt");
  EXPECT_EQ(r.body, "bytes of pub/other.txt");
  EXPECT_TRUE(r.headers.find("application/octet-stream") != std::string::npos) << r.headers;
  r = Run("type=file&download=ok&actdir=C%253A%255Cpub%255C&filename=mine.txt");
  EXPECT_EQ(r.body, "bytes of pub/mine.txt");

  struct {
    const char* actDir;
    const char* file;
  } refused[] = {
      {"C%253A%255Cpub%255C", "plan.txt"},     // shown by name only
      {"C%253A%255Cpub%255C", "secret.txt"},   // hidden entry
      {"C%253A%255Cpub%255Cview%255C", "v.txt"},     // directory level show
      {"C%253A%255Cpub%255Cprivate%255C", "p.txt"},  // hidden directory
  };
  for (const auto& c : refused) {
    r = Run(std::string("type=file&download=ok&actdir=") + c.actDir + "&filename=" + c.file);
    EXPECT_EQ(Message(r), kNoAccess) << c.actDir << c.file;
    EXPECT_EQ(r.body.find("bytes of"), std::string::npos);
  }
}

TEST_F(GroupActions, ChangesNeedWriteOnTheDirectoryAndTheEntry) {
  // A readable directory: nothing may change, not even an entry marked write.
  auto r = Run("type=file&actdir=C%253A%255Cpub%255C&delete=ok&delete.mine.txt=ok");
  EXPECT_EQ(Message(r), kNoAccess);
  EXPECT_TRUE(Exists("pub/mine.txt"));
  r = Run("type=file&actdir=C%253A%255Cpub%255C&mkdir=ok&dir_input=made");
  EXPECT_EQ(Message(r), kNoAccess);
  EXPECT_FALSE(Exists("pub/made"));

  // A writable directory: entries below write stay, the rest go.
  r = Run("type=file&actdir=C%253A%255Cpub%255Cup%255C&delete=ok&delete.keep.txt=ok&delete.other.txt=ok"
          "&delete.locked=ok");
  EXPECT_EQ(Message(r), kNoAccess);
  EXPECT_TRUE(Exists("pub/up/keep.txt"));
  EXPECT_TRUE(Exists("pub/up/locked"));
  EXPECT_FALSE(Exists("pub/up/other.txt"));

  r = Run("type=file&actdir=C%253A%255Cpub%255Cup%255C&mkdir=ok&dir_input=made");
  EXPECT_EQ(Message(r), "");
  EXPECT_TRUE(Exists("pub/up/made"));
  EXPECT_NE(r.body.find("delete.made"), std::string::npos);  // write: with its checkbox
}

TEST_F(GroupActions, HiddenAndMissingPlacesShowTheTopLevel) {
  auto r = Run("type=file&actdir=C%253A%255Cpub%255Cprivate%255C");
  EXPECT_EQ(Message(r), "");
  EXPECT_NE(r.body.find("qv_admin_light.qvc?type=file&actdir=C:\\\">C:\\</a>"), std::string::npos);
  EXPECT_EQ(r.body.find("p.txt"), std::string::npos);

  // An account whose group does not exist: message 3, the drives, no action.
  r = Run("type=file&actdir=C%253A%255Cpub%255C&delete=ok&delete.other.txt=ok", "ghost");
  EXPECT_EQ(Message(r), "User account error, please contact system administrator");
  EXPECT_TRUE(Exists("pub/other.txt"));
  EXPECT_NE(r.body.find(">C:\\</a>"), std::string::npos);
}

}  // namespace
