// The installation package: its data files must read back through the XML
// store exactly as shipped (the program rewrites session files with the same
// writer, and a file the store reads differently would silently change the
// rights), hold values the program accepts, and describe a consistent rights
// model; every page template must exist and declare its character set.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "xml/xmlTools.h"

namespace {

// Root of the shipped package, taken from the build's QV_SOURCE_DIR; it ends in "/" so file names
// are appended directly.
const std::string kPackage = std::string(QV_SOURCE_DIR) + "/package/qv_admin_light/";

// Binary mode keeps the bytes exactly as stored, line ends included, which the round-trip test
// compares; a missing file records a failure and yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parses a shipped file into the XML store; whether the parse succeeded is not checked here, so a
// broken file shows up as failed value checks in the tests.
qv::XMLFile LoadShipped(const std::string& name) {
  qv::XMLFile doc;
  doc.LoadFromString(ReadFile(kPackage + name));
  return doc;
}

// MD5 words, little-endian, in decimal, joined by "-": the digest form that
// conf.xml and the account files hold.
std::string DigestText(const std::string& password) {
  // Each 4-byte group of the digest is read with its last byte as the most significant one, i.e.
  // as a little-endian word. For "abc" the digest starts 90 01 50 98, giving 0x98500190 =
  // 2555380112.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(password.data(), password.size(), md, &len, EVP_md5(), nullptr);
  std::string out;
  for (int w = 0; w < 4; ++w) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | md[w * 4 + b];
    // The separator goes before every word but the first, giving four numbers and three dashes.
    if (w) out += "-";
    out += std::to_string(v);
  }
  return out;
}

const char* kXmlFiles[] = {"conf.xml", "groups.xml", "users/admin.xml", "users/webmaster.xml"};

// Loading and saving must reproduce each file byte for byte; any difference in whitespace, quoting
// or declaration fails here.
TEST(PackageData, EveryXmlFileIsWrittenAsTheStoreWritesIt) {
  for (const char* name : kXmlFiles) {
    std::string shipped = ReadFile(kPackage + name);
    qv::XMLFile doc;
    doc.LoadFromString(shipped);
    EXPECT_EQ(doc.SaveToString(), shipped) << name;
  }
}

TEST(PackageData, ConfEnablesAdministrationWithTheDefaultPassword) {
  qv::XMLFile conf = LoadShipped("conf.xml");
  EXPECT_EQ(conf.GetValue("conf.enabled"), "true");
  std::string logintime = conf.GetValue("conf.logintime");
  ASSERT_FALSE(logintime.empty());
  // Only digits are allowed before std::stoi, so a sign, space or letter fails this check instead
  // of being partly parsed.
  EXPECT_EQ(logintime.find_first_not_of("0123456789"), std::string::npos) << logintime;
  EXPECT_GE(std::stoi(logintime), 300);
  EXPECT_EQ(conf.GetValue("conf.adminpassword"), DigestText("quill"));
  // Pins DigestText itself to the known MD5 of "abc", so an error in the word conversion cannot
  // match on both sides of the password checks.
  EXPECT_EQ(DigestText("abc"), "2555380112-2958021180-2101319382-1920983336");
}

TEST(PackageData, AdministratorFileMatchesTheBuiltInAccount) {
  qv::XMLFile admin = LoadShipped("users/admin.xml");
  EXPECT_EQ(admin.GetValue("user.password"), DigestText("quill"));
  EXPECT_EQ(admin.GetValue("user.group"), "admin");
  // Exactly one shortcut, so index 0 is the only entry the next two checks can read.
  ASSERT_EQ(admin.Count("user.shortcuts.cut"), 1);
  EXPECT_EQ(admin.GetValueAt("user.shortcuts.cut[].name", 0), "Windows Temp-dir");
  EXPECT_EQ(admin.GetValueAt("user.shortcuts.cut[].command", 0), "changedir:C:\\windows\\temp\\");
}

TEST(PackageData, GroupsShowTheRightsModel) {
  qv::XMLFile groups = LoadShipped("groups.xml");
  const std::set<std::string> levels = {"write", "read", "show", "hide"};
  const std::set<std::string> rights = {"allow", "deny"};
  int groupCount = groups.Count("groups.group");
  ASSERT_GE(groupCount, 2);
  int processAllowed = 0, withRoots = 0, fileRules = 0, maxDepth = 0;
  std::set<std::string> ids;
  for (int g = 0; g < groupCount; ++g) {
    std::string id = groups.GetValueAt("groups.group[].id", g);
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, "admin") << "admin is built in, never a group of the file";
    EXPECT_TRUE(ids.insert(id).second) << "duplicate group " << id;
    std::string pm = groups.GetValueAt("groups.group[].processmanager", g);
    std::string sm = groups.GetValueAt("groups.group[].servermanager", g);
    EXPECT_TRUE(rights.count(pm)) << id << " processmanager " << pm;
    EXPECT_TRUE(rights.count(sm)) << id << " servermanager " << sm;
    // The comparison adds 1 for each group that allows the process manager and 0 otherwise.
    processAllowed += pm == "allow";

    // CountAt and GetValueIndexed take one index for each "[]" in the path, in order: the group,
    // then its root or rule, then a file.
    int roots = groups.CountAt("groups.group[].rootdirs.dir", g);
    withRoots += roots > 0;
    for (int d = 0; d < roots; ++d) {
      std::string name = groups.GetValueIndexed("groups.group[].rootdirs.dir[].name", {g, d});
      std::string path = groups.GetValueIndexed("groups.group[].rootdirs.dir[].path", {g, d});
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(name.find('\\'), std::string::npos) << name;
      ASSERT_FALSE(path.empty());
      EXPECT_EQ(path.back(), '\\') << path;
    }
    int rules = groups.CountAt("groups.group[].access.dir", g);
    for (int a = 0; a < rules; ++a) {
      std::string dir = groups.GetValueIndexed("groups.group[].access.dir[].id", {g, a});
      ASSERT_FALSE(dir.empty());
      EXPECT_EQ(dir.back(), '\\') << dir;
      // Depth is the number of backslashes in a rule's directory, so "C:\a\b\" counts 3.
      maxDepth = std::max<int>(maxDepth, static_cast<int>(std::count(dir.begin(), dir.end(), '\\')));
      EXPECT_TRUE(levels.count(groups.GetValueIndexed("groups.group[].access.dir[].allow", {g, a}))) << dir;
      int files = groups.CountIndexed("groups.group[].access.dir[].file", {g, a});
      fileRules += files;
      for (int f = 0; f < files; ++f) {
        std::string file = groups.GetValueIndexed("groups.group[].access.dir[].file[].id", {g, a, f});
        EXPECT_FALSE(file.empty());
        EXPECT_EQ(file.find('\\'), std::string::npos) << file;
        EXPECT_TRUE(levels.count(groups.GetValueIndexed("groups.group[].access.dir[].file[].allow", {g, a, f})))
            << file;
      }
    }
  }
  // These totals check the file as a whole: one process-manager group, at least one group with
  // roots, at least one file rule and rules at depth three or more.
  EXPECT_EQ(processAllowed, 1) << "the process manager is allowed for one group only";
  EXPECT_GE(withRoots, 1);
  EXPECT_GE(fileRules, 1);
  EXPECT_GE(maxDepth, 3) << "rules at several directory levels";

  // Every shipped account belongs to admin or to a group of the file.
  qv::XMLFile user = LoadShipped("users/webmaster.xml");
  // The account's group must be one of the ids collected above; "admin" is never among them, so
  // only the webmaster account is checked this way.
  EXPECT_TRUE(ids.count(user.GetValue("user.group"))) << user.GetValue("user.group");
}

TEST(PackageTemplates, EveryPageHasItsTemplate) {
  const char* pages[] = {"disabled", "login", "filemanager", "processmanager", "passchange",
                         "shortcut", "servermanager", "servermanager_confirm", "usermanager",
                         "groupmanager", "groupmanager_access"};
  for (const char* page : pages) {
    std::string text = ReadFile(kPackage + "shtml/" + page + ".shtml");
    EXPECT_NE(text.find("<meta charset=\"iso-8859-1\">"), std::string::npos) << page;
    EXPECT_NE(text.find("qv_admin_light/css/qv_admin.css"), std::string::npos) << page;
    // Pages are Latin-1 and the templates keep to ASCII, so no editor can
    // turn them into another encoding unnoticed.
    for (unsigned char c : text) {
      // ASSERT stops at the page's first bad byte; tabs and every byte of 127 or more fail.
      ASSERT_TRUE(c == '\n' || c == '\r' || (c >= 32 && c < 127)) << page << " has byte " << int(c);
    }
    // Only the disabled page may lack the message entry.
    if (std::string(page) != "disabled") {
      EXPECT_NE(text.find("%errorcode%"), std::string::npos) << page << " shows no message";
    }
  }
}

}  // namespace
