// The data files, the administrator account, password digests and the
// access-rights model.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "admin/DataFiles.h"
#include "admin/Rights.h"
#include "test_env.h"

using namespace qv;

// ---- password digests -------------------------------------------------------------

// libcrypto's one-shot digest stands as the oracle for the bytes; the text is
// parsed back into them.
static std::string OracleMd5(const std::string& s) {
  // The buffer has room for any digest libcrypto knows; `len` receives the real size, which is 16
  // for MD5.
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // Null library context and null properties select the default MD5 implementation; a return of 1
  // means success, and anything else fails the test without stopping it.
  EXPECT_EQ(EVP_Q_digest(nullptr, "MD5", nullptr, s.data(), s.size(), md, &len), 1);
  return std::string(reinterpret_cast<char*>(md), len);
}

// Pins the exact text for one input, so that any change in byte order, separator or number base
// shows up at once.
TEST(PasswordDigest, KnownValue) {
  EXPECT_EQ(PasswordDigest("abc"), "2555380112-2958021180-2101319382-1920983336");
}

// Rebuilds the 16 digest bytes from the text and compares them with libcrypto's MD5, so a word
// that is correct in value but wrongly formatted still fails.
TEST(PasswordDigest, WordsAreLittleEndianDecimalsWithoutLeadingZeros) {
  int shortWords = 0;
  // The inputs cover an empty password, an embedded NUL (the length is given so the string keeps
  // it) and bytes above 0x7F, so the digest must use the full length and raw bytes.
  std::vector<std::string> inputs = {"", std::string("a\0b", 3), "\xff\xfe", "quill"};
  // A random 32-bit word is below 10^9 about 23% of the time, so roughly 2800 of the 12000 or so
  // words have fewer than ten digits and test the no-padding rule.
  for (int i = 0; i < 3000; ++i) inputs.push_back("pw" + std::to_string(i));
  for (const auto& pw : inputs) {
    std::string text = PasswordDigest(pw);
    std::string bytes;
    std::stringstream in(text);
    std::string word;
    int words = 0;
    while (std::getline(in, word, '-')) {
      ++words;
      ASSERT_FALSE(word.empty()) << text;
      ASSERT_EQ(word.find_first_not_of("0123456789"), std::string::npos) << text;
      // "0" is the only word allowed to start with a zero; "0042" would mean zero padding.
      ASSERT_TRUE(word == "0" || word[0] != '0') << "leading zero in " << text;
      ASSERT_LE(word.size(), 10u) << text;
      uint64_t v = std::stoull(word);
      // Ten digits alone still allow values up to 9999999999, so this check confines each word to
      // 32 bits.
      ASSERT_LE(v, 0xFFFFFFFFull) << text;
      if (v < 1000000000ull) ++shortWords;
      // Splits the word into bytes, low byte first: 0x04030201 appends 01 02 03 04, which matches
      // the little-endian order the test name states.
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
    // Four words of four bytes each give the 16 bytes of an MD5 digest.
    ASSERT_EQ(words, 4) << text;
    ASSERT_EQ(bytes, OracleMd5(pw)) << "password '" << pw << "' gave " << text;
  }
  // Shows the leading-zero check above really ran on words shorter than ten digits.
  EXPECT_GT(shortWords, 100);  // the short words were really tried
}

// Each case is checked in both orders, so the comparison must be symmetric and must see a
// differing first or last byte, a prefix, an extra byte and an embedded NUL.
TEST(DigestsEqual, ExactTextOnly) {
  const std::string d = PasswordDigest("quill");
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {d, d, true},
      {"", "", true},
      {d, d.substr(0, d.size() - 1), false},     // a prefix
      {d, d + "0", false},                        // a longer text
      {d, PasswordDigest("Quill"), false},
      {"1-2-3-4", "1-2-3-5", false},              // the last byte differs
      {"1-2-3-4", "0-2-3-4", false},              // the first byte differs
      {std::string("a\0", 2), "a", false},
      {"", d, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DigestsEqual(c.a, c.b), c.equal) << "'" << c.a << "' vs '" << c.b << "'";
    EXPECT_EQ(DigestsEqual(c.b, c.a), c.equal);
  }
}

// ---- data files and the administrator account -----------------------------------------

TEST(DataFiles, SessionFilesStayInTheirDirectory) {
  // An empty expected path means the name is refused: SessionFilePath returns "" and
  // IsSafeUserName returns false. Dot-dot sequences, both slash kinds, a drive colon, CR/LF, NUL
  // and DEL are all rejected, while "." inside a name is accepted.
  struct Case {
    std::string user, path;
  } cases[] = {
      {"admin", "qv_admin_light\\sessions\\admin.xml"},
      {"", "qv_admin_light\\sessions\\.xml"},  // no "$" in the cookie: a file that is not there
      {"a.b-c_d", "qv_admin_light\\sessions\\a.b-c_d.xml"},
      {"..", ""},
      {"..\\..\\conf", ""},
      {"../../x", ""},
      {"a..b", ""},
      {"x\\y", ""},
      {"x/y", ""},
      {"C:x", ""},
      {"admin\r\nSet-Cookie", ""},
      {std::string("adm\0in", 6), ""},
      {"a\x7f", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionFilePath(c.user), c.path) << c.user;
    // Ties the two functions together, so a name is accepted exactly when it yields a session
    // path.
    EXPECT_EQ(IsSafeUserName(c.user), !c.path.empty()) << c.user;
  }
  EXPECT_EQ(UserFilePath("guest"), "qv_admin_light\\users\\guest.xml");
  EXPECT_EQ(UserFilePath("..\\conf"), "");
}

TEST(DataFiles, AdministratorAccount) {
  XMLFile conf, user;
  // This conf has no adminpassword, so the account gets the digest of the default password.
  conf.LoadFromString("<conf><enabled>true</enabled><logintime>600</logintime></conf>");
  BuildAdminAccount(user, conf);
  EXPECT_EQ(user.GetValue("user.password"), PasswordDigest("quill"));
  EXPECT_EQ(user.GetValue("user.group"), "admin");
  EXPECT_EQ(user.Count("user.shortcuts.cut"), 1);
  EXPECT_EQ(user.GetValueAt("user.shortcuts.cut[].name", 0), "Windows Temp-dir");
  EXPECT_EQ(user.GetValueAt("user.shortcuts.cut[].command", 0), "changedir:C:\\windows\\temp\\");

  // The digest in conf.xml replaces the default; an empty one does not.
  const std::string own = PasswordDigest("another secret");
  conf.LoadFromString("<conf><enabled>true</enabled><adminpassword>" + own + "</adminpassword></conf>");
  // The same `user` object is rebuilt; the single shortcut counted next shows its contents are
  // replaced rather than appended to.
  BuildAdminAccount(user, conf);
  EXPECT_EQ(user.GetValue("user.password"), own);
  EXPECT_EQ(user.Count("user.shortcuts.cut"), 1);  // built afresh, not added to
  conf.LoadFromString("<conf><adminpassword></adminpassword></conf>");
  // An empty adminpassword element counts as absent and falls back to the default digest, as does
  // the empty document below.
  EXPECT_EQ(AdminPasswordDigest(conf), PasswordDigest("quill"));
  XMLFile none;
  none.New();
  EXPECT_EQ(AdminPasswordDigest(none), PasswordDigest("quill"));
}

// ---- the rights model -----------------------------------------------------------------

TEST(AccessLevel, TextsAndOrder) {
  // `l` is preset so that each rejected text can be seen to leave it untouched.
  AccessLevel l = AccessLevel::Show;
  EXPECT_TRUE(AccessLevelFromText("write", l));
  EXPECT_EQ(l, AccessLevel::Write);
  // Parsing is exact and case-sensitive: a capital letter, a trailing space, the empty string and
  // "none" are all refused.
  for (const char* bad : {"Write", "none", "", "read "}) {
    l = AccessLevel::Show;
    EXPECT_FALSE(AccessLevelFromText(bad, l)) << bad;
    EXPECT_EQ(l, AccessLevel::Show);
  }
  // The Resolution test compares `static_cast<int>(DirLevel)` with 0 to 3, so this order and those
  // values must both hold.
  EXPECT_TRUE(AccessLevel::Hide < AccessLevel::Show && AccessLevel::Show < AccessLevel::Read &&
              AccessLevel::Read < AccessLevel::Write);
}

namespace {

// Aggregate order is {Id, Allow, Files}; the Files default to none.
AccessRule Rule(const std::string& id, const std::string& allow, std::vector<FileRule> files = {}) {
  return {id, allow, std::move(files)};
}

std::map<std::string, GroupRights> Groups() {
  std::map<std::string, GroupRights> g;
  // "nested" and "reversed" hold the same two rules in opposite order, to show that the longest
  // matching id decides and not the rule's position.
  g["nested"].Access = {Rule("C:\\a\\", "read"), Rule("C:\\a\\b\\", "hide")};
  g["reversed"].Access = {Rule("C:\\a\\b\\", "hide"), Rule("C:\\a\\", "read")};
  // A duplicate "x", the unknown level "none", a sub-directory two levels down ("c\\d") and a
  // shown one ("e") test which entries reach EntryLevels.
  g["entries"].Access = {Rule("C:\\a\\", "read", {{"x", "show"}, {"y", "none"}, {"z", "write"}, {"x", "read"}}),
                         Rule("C:\\a\\b\\", "hide"), Rule("C:\\a\\c\\d\\", "hide"), Rule("C:\\a\\e\\", "show")};
  g["case"].Access = {Rule("C:\\Data\\", "hide")};
  g["sibling"].Access = {Rule("C:\\data\\", "hide"), Rule("C:\\bare", "hide")};
  g["lower"].Access = {Rule("c:\\a\\b\\", "hide")};
  g["equal"].Access = {Rule("C:\\e\\", "read"), Rule("C:\\e\\", "show")};
  g["unknown"].Access = {Rule("C:\\f\\", "read"), Rule("C:\\f\\g\\", "full"), Rule("C:\\", "show")};
  // "F" maps to a path without a trailing backslash, and "Dx" shares a prefix with "D" but must
  // not match it.
  g["roots"].RootDirs = {{"D", "E:\\share\\"}, {"F", "E:\\other"}, {"Dx", "E:\\x\\"}};
  g["roots"].Access = {Rule("E:\\share\\", "read"), Rule("E:\\share\\secret\\", "hide")};
  g["empty"].Access = {Rule("", "hide")};
  return g;
}

// Lists the pairs in stored order, duplicates included, as name=level number, for example
// "x=1,y=0".
std::string Pairs(const DirectoryAccess& r) {
  std::string out;
  for (const auto& p : r.EntryLevels)
    out += (out.empty() ? "" : ",") + p.first + "=" + std::to_string(static_cast<int>(p.second));
  return out;
}

}  // namespace

TEST(Rights, Resolution) {
  auto groups = Groups();
  // These match the integer values of Hide, Show, Read and Write.
  const int H = 0, S = 1, R = 2, W = 3;
  struct Case {
    const char* group;  // "admin", a group of Groups(), or one that does not exist
    std::string actDir;
    std::string physical;
    int level;
    std::string pairs;
    std::string actAfter = "=";  // "=" for unchanged
    int error = 0;
  } cases[] = {
      // The administrator: the directory as given, writable.
      {"admin", "C:\\windows\\temp\\", "C:\\windows\\temp\\", W, ""},
      {"admin", "", "", W, ""},
      {"admin", "c:\\tmp\\", "C:\\tmp\\", W, ""},  // drives are named in either case
      // A rule covers its directory and everything below; the longest id
      // decides whatever the order; among equal ids the last one.
      {"nested", "C:\\a\\", "C:\\a\\", R, "b=0"},
      {"nested", "C:\\a\\b\\c\\", "C:\\a\\b\\c\\", H, ""},
      {"reversed", "C:\\a\\b\\c\\", "C:\\a\\b\\c\\", H, ""},
      {"reversed", "C:\\a\\", "C:\\a\\", R, "b=0"},
      {"nested", "C:\\z\\", "C:\\z\\", W, ""},  // no rule: writable
      {"equal", "C:\\e\\", "C:\\e\\", S, ""},
      {"unknown", "C:\\f\\g\\", "C:\\f\\g\\", R, ""},  // an unknown level changes nothing
      {"unknown", "C:\\q\\", "C:\\q\\", S, ""},
      // Entry rules of exactly this directory, and hidden direct sub-directories
      // only ("d" is two levels down; "e" is shown, not hidden).
      {"entries", "C:\\a\\", "C:\\a\\", R, "x=1,y=0,z=3,x=2,b=0"},
      {"entries", "C:\\a\\c\\", "C:\\a\\c\\", R, "d=0"},
      // Letter case counts, except in the drive letter.
      {"case", "C:\\data\\", "C:\\data\\", W, ""},
      {"case", "C:\\Data\\x\\", "C:\\Data\\x\\", H, ""},
      {"lower", "C:\\a\\b\\", "C:\\a\\b\\", H, ""},
      {"lower", "c:\\a\\b\\", "C:\\a\\b\\", H, ""},
      {"lower", "C:\\A\\b\\", "C:\\A\\b\\", W, ""},
      // A rule for C:\data\ does not govern C:\data2\, even written without "\".
      {"sibling", "C:\\data2\\", "C:\\data2\\", W, ""},
      {"sibling", "C:\\data\\x\\", "C:\\data\\x\\", H, ""},
      {"sibling", "C:\\bare2\\", "C:\\bare2\\", W, ""},
      {"sibling", "C:\\bare\\", "C:\\bare\\", H, ""},
      {"sibling", "C:\\", "C:\\", W, "data=0,bare=0"},
      // An empty rule id governs nothing.
      {"empty", "C:\\x\\", "C:\\x\\", W, ""},
      // Root directories: the first component names the root.
      {"roots", "D\\docs\\", "E:\\share\\docs\\", R, ""},
      {"roots", "D\\", "E:\\share\\", R, "secret=0"},
      {"roots", "D\\secret\\x\\", "E:\\share\\secret\\x\\", H, ""},
      {"roots", "F\\a\\", "E:\\other\\a\\", W, ""},  // a path without its "\"
      {"roots", "Dx\\", "E:\\x\\", W, ""},
      {"roots", "X\\docs\\", "", W, "", ""},  // no such root: the list of roots
      {"roots", "D", "", W, "", ""},
      {"roots", "", "", W, "", ""},
      {"roots", "d\\docs\\", "", W, "", ""},
      {"roots", "E:\\share\\", "", W, "", ""},  // physical paths are no root names
      // An account whose group does not exist.
      {"ghost", "C:\\", "", W, "", "=", 3},
      // Anything but a plain drive directory is no directory at all.
      {"admin", "C:\\..\\etc\\", "", W, ""},
      {"admin", "C:\\a\\..\\", "", W, ""},
      {"admin", "C:\\.\\", "", W, ""},
      {"admin", "C:\\a/..\\", "", W, ""},
      {"admin", "C:\\a\\\\b\\", "", W, ""},
      {"admin", "C:\\a", "", W, ""},
      {"admin", "C:", "", W, ""},
      {"admin", "qv_admin_light\\sessions\\", "", W, ""},
      {"admin", "/etc/", "", W, ""},
      {"admin", std::string("C:\\a\0\\", 5), "", W, ""},
      {"admin", "C:\\a\r\\", "", W, ""},
      {"nested", "C:\\a\\b\\..\\", "", W, ""},
      {"nested", "C:\\a\\b/", "", W, ""},
      {"roots", "D\\..\\..\\etc\\", "", W, ""},
      {"roots", "D\\..\\", "", W, ""},
  };
  // "admin" and "ghost" are not in Groups(), so both get nullptr; admin still gets Write, while
  // ghost gets ErrorCode 3. The group name, not the pointer, decides which happens.
  for (const auto& c : cases) {
    auto it = groups.find(c.group);
    DirectoryAccess r = ApplyAccessRules(c.actDir, c.group, it == groups.end() ? nullptr : &it->second);
    std::string where = std::string(c.group) + " " + c.actDir;
    EXPECT_EQ(r.PhysicalDir, c.physical) << where;
    EXPECT_EQ(static_cast<int>(r.DirLevel), c.level) << where;
    EXPECT_EQ(Pairs(r), c.pairs) << where;
    // The root-mode cases with an empty actAfter show that an unknown root name clears ActDir, so
    // the caller shows the list of roots.
    EXPECT_EQ(r.ActDir, c.actAfter == "=" ? c.actDir : c.actAfter) << where;
    EXPECT_EQ(r.ErrorCode, c.error) << where;
    // RootDirMode follows the group alone, even when the path fails to resolve.
    EXPECT_EQ(r.RootDirMode, std::string(c.group) == "roots") << where;
  }
  // RootNames keeps the order in which the roots were declared ("Dx" after "F"), not sorted order.
  DirectoryAccess r = ApplyAccessRules("X\\", "roots", &groups["roots"]);
  EXPECT_EQ(r.RootNames, (std::vector<std::string>{"D", "F", "Dx"}));
}

TEST(Rights, EntryLevelTakesTheFirstPairElseTheDirectory) {
  auto groups = Groups();
  DirectoryAccess r = ApplyAccessRules("C:\\a\\", "entries", &groups["entries"]);
  EXPECT_EQ(EntryLevel(r, "x"), AccessLevel::Show);
  EXPECT_EQ(EntryLevel(r, "y"), AccessLevel::Hide);
  EXPECT_EQ(EntryLevel(r, "z"), AccessLevel::Write);
  EXPECT_EQ(EntryLevel(r, "b"), AccessLevel::Hide);
  EXPECT_EQ(EntryLevel(r, "X"), AccessLevel::Read);
  EXPECT_EQ(EntryLevel(r, "other"), AccessLevel::Read);
}

// ---- through groups.xml and a real directory tree --------------------------------------------

namespace {

// The group id "staff" appears twice, deny first and allow second; FindGroup takes the first,
// while ManagerAllowed lets any allow win.
const char* kGroupsXml =
    "<groups>"
    "<group><id>staff</id><processmanager>deny</processmanager><servermanager>deny</servermanager>"
    "<access><dir><id>T:\\pub\\</id><allow>read</allow>"
    "<file><id>notes.txt</id><allow>show</allow></file><file><id>plan.txt</id><allow>hide</allow></file></dir>"
    "<dir><id>T:\\pub\\private\\</id><allow>hide</allow></dir></access></group>"
    "<group><id>shared</id><processmanager>allow</processmanager><servermanager>deny</servermanager>"
    "<rootdirs><dir><name>Docs</name><path>T:\\pub\\</path></dir><dir><name>Up</name><path>T:\\up\\</path></dir></rootdirs>"
    "</group>"
    "<group><id>staff</id><processmanager>allow</processmanager><servermanager>deny</servermanager></group>"
    "</groups>";

class RightsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents are created before their children; an "open" directory with no rule exists so
    // inherited levels can be checked on disk.
    for (const char* d : {"/pub", "/pub/private", "/pub/open", "/up"}) mkdir((root_ + d).c_str(), 0755);
    groups_.LoadFromString(kGroupsXml);
  }
  // Replaces the account with a fresh document holding only user.group.
  void Account(const std::string& group) {
    user_.New();
    user_.AddValue("user.group", group);
  }
  // Members are initialised in declaration order: root_ reads dir_, and drives_ maps drive T to
  // root_, so moving either line above the one it depends on would read a member that is not yet
  // constructed.
  qv::test::TempDir dir_{"qv_rights_"};
  const std::string root_ = dir_.Path();
  qv::test::ScopedEnv drives_{"QV_ADMIN_DRIVES", "C=/;T=" + root_};
  XMLFile groups_, user_;
};

}  // namespace

TEST_F(RightsOnDisk, GroupsFromTheFile) {
  GroupRights g;
  ASSERT_TRUE(FindGroup(groups_, "staff", g));  // the first of the two
  EXPECT_EQ(g.ProcessManager, "deny");
  ASSERT_EQ(g.Access.size(), 2u);
  EXPECT_EQ(g.Access[0].Id, "T:\\pub\\");
  ASSERT_EQ(g.Access[0].Files.size(), 2u);
  EXPECT_EQ(g.Access[0].Files[1].Id, "plan.txt");
  EXPECT_EQ(g.Access[0].Files[1].Allow, "hide");
  EXPECT_EQ(g.Access[1].Files.size(), 0u);
  ASSERT_TRUE(FindGroup(groups_, "shared", g));
  ASSERT_EQ(g.RootDirs.size(), 2u);
  EXPECT_EQ(g.RootDirs[1].Name, "Up");
  EXPECT_EQ(g.RootDirs[1].Path, "T:\\up\\");
  // Group ids are matched with letter case.
  EXPECT_FALSE(FindGroup(groups_, "Staff", g));
}

TEST_F(RightsOnDisk, ResolvesAgainstTheFileAndTheDisk) {
  Account("staff");
  DirectoryAccess r = ResolveAccess("T:\\pub\\", user_, groups_);
  EXPECT_EQ(r.PhysicalDir, "T:\\pub\\");
  EXPECT_EQ(r.DirLevel, AccessLevel::Read);
  // The two file rules come first, then the hidden sub-directory "private"; "open" has no rule
  // that hides it, so it is not listed.
  EXPECT_EQ(Pairs(r), "notes.txt=1,plan.txt=0,private=0");
  EXPECT_EQ(ResolveAccess("T:\\pub\\private\\", user_, groups_).DirLevel, AccessLevel::Hide);
  EXPECT_EQ(ResolveAccess("T:\\pub\\open\\", user_, groups_).DirLevel, AccessLevel::Read);
  // A directory that does not exist resolves to none, with ActDir kept.
  r = ResolveAccess("T:\\pub\\gone\\", user_, groups_);
  EXPECT_EQ(r.PhysicalDir, "");
  EXPECT_EQ(r.ActDir, "T:\\pub\\gone\\");
  EXPECT_EQ(ResolveAccess("Q:\\", user_, groups_).PhysicalDir, "");  // unmapped drive

  Account("shared");
  r = ResolveAccess("Docs\\open\\", user_, groups_);
  EXPECT_TRUE(r.RootDirMode);
  EXPECT_EQ(r.PhysicalDir, "T:\\pub\\open\\");
  // Climbing out of a root by ".." resolves to nothing.
  EXPECT_EQ(ResolveAccess("Docs\\..\\..\\", user_, groups_).PhysicalDir, "");

  // "nobody" has no group in the file, which gives error code 3 and no directory.
  Account("nobody");
  r = ResolveAccess("T:\\pub\\", user_, groups_);
  EXPECT_EQ(r.ErrorCode, 3);
  EXPECT_EQ(r.PhysicalDir, "");

  // The administrator needs no group, and a missing groups.xml changes nothing for it.
  Account("admin");
  XMLFile noGroups;
  noGroups.New();
  // An empty groups document still lets the administrator into a directory that staff sees as
  // hidden, with Write.
  r = ResolveAccess("T:\\pub\\private\\", user_, noGroups);
  EXPECT_EQ(r.PhysicalDir, "T:\\pub\\private\\");
  EXPECT_EQ(r.DirLevel, AccessLevel::Write);
  EXPECT_EQ(r.ErrorCode, 0);
}

TEST_F(RightsOnDisk, ManagerRights) {
  struct Case {
    const char* group;
    bool process, server;
  } cases[] = {
      {"admin", true, true},
      {"staff", true, false},   // the second "staff" group allows it: any allow wins
      {"shared", true, false},
      {"nobody", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    Account(c.group);
    EXPECT_EQ(ManagerAllowed(user_, groups_, "processmanager"), c.process) << c.group;
    EXPECT_EQ(ManagerAllowed(user_, groups_, "servermanager"), c.server) << c.group;
  }
}
