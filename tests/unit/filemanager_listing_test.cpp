// The file manager's listing rows for the administrator and for a group with
// root directories and access rules, on a fixture tree mapped as drives; and
// the small helpers that build the cells.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <vector>

#include "admin/FileManager.h"
#include "admin/Form.h"
#include "admin/Rights.h"
#include "engine/Dates.h"
#include "engine/HttpEng.h"
#include "platform/Files.h"
#include "test_env.h"
#include "xml/xmlTools.h"

using namespace qv;

namespace {

// ---- helpers ------------------------------------------------------------------------------

TEST(FileManagerCells, GroupedSizes) {
  struct {
    long long size;
    const char* text;
  } cases[] = {{0, "0"},          {123, "123"},         {999, "999"},
               {1000, "1.000"},   {12480, "12.480"},    {1234567, "1.234.567"},
               {100000, "100.000"}, {9223372036854775807LL, "9.223.372.036.854.775.807"}};
  for (const auto& c : cases) EXPECT_EQ(GroupedSize(c.size), c.text) << c.size;
}

TEST(FileManagerCells, DateCellsAsDateAndTimeWouldWriteThem) {
  // The date cell is written from one decoding; it must read as the date and
  // the time written apart, also where rounding carries into the next day and
  // for years that need more than four digits.
  const std::vector<double> times = {
      EncodeDateTime(2024, 5, 2, 9, 14, 8),  EncodeDateTime(1999, 12, 31, 23, 59, 59),
      EncodeDateTime(2000, 2, 29, 0, 0, 0),  EncodeDateTime(1970, 1, 1, 0, 0, 1),
      EncodeDateTime(2024, 5, 2, 23, 59, 59) + 0.9996 / 86400.0,  // rounds to the next day
      EncodeDateTime(1, 1, 1, 12, 0, 0),     EncodeDateTime(12345, 6, 7, 8, 9, 10),
      -800000.5,
  };
  for (double t : times)
    EXPECT_EQ(ListingDateTime(t), DateToStr(t) + "&nbsp;&nbsp;&nbsp;&nbsp;" + TimeToStr(t)) << t;
}

TEST(FileManagerCells, ParentDirectories) {
  struct {
    const char* actDir;
    const char* parent;
  } cases[] = {{"C:\\windows\\temp\\", "C:\\windows\\"}, {"C:\\windows\\", "C:\\"}, {"C:\\", ""},
               {"D\\docs\\", "D\\"},                      {"D\\", ""},                {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ParentDir(c.actDir), c.parent) << c.actDir;
}

TEST(FileManagerCells, ClientFileNames) {
  EXPECT_EQ(ClientFileName("C:\\Users\\me\\a.txt"), "a.txt");
  EXPECT_EQ(ClientFileName("C:a.txt"), "a.txt");
  EXPECT_EQ(ClientFileName("a.txt"), "a.txt");
  EXPECT_EQ(ClientFileName("../../etc/passwd"), "../../etc/passwd");  // refused later: not one component
  EXPECT_EQ(ClientFileName("dir\\"), "");
}

// Names from the disk or the request as HTML text: nothing of them can open
// markup, close an attribute or become a template entry ("%x%", "#x#").
TEST(FileManagerCells, HtmlNamesAreInert) {
  struct {
    std::string name, html;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"<script>alert(1)</script>", "&#60;script&#62;alert(1)&#60;/script&#62;"},
      {"%dir%", "&#37;dir&#37;"},
      {"#errorcode#", "&#35;errorcode&#35;"},
      {"a\"b'c&d", "a&#34;b&#39;c&#38;d"},
      {"cr\r\nlf", "cr&#13;&#10;lf"},
      {"caf\xe9", "caf&#233;"},
  };
  for (const auto& c : cases) {
    std::string html = HtmlText(c.name);
    EXPECT_EQ(html, c.html) << c.name;
    EXPECT_EQ(html.find_first_of("<>\"'%\r\n"), std::string::npos) << c.name;
    // Every "#" is the second character of a reference, so no "#...#" entry can form.
    for (size_t p = html.find('#'); p != std::string::npos; p = html.find('#', p + 1)) EXPECT_EQ(html[p - 1], '&');
  }
}

TEST(FileManagerCells, EntryNamesAreOneComponent) {
  for (const char* good : {"a.txt", "a b", "..a", "a..", "...", "-", "caf\xe9", "<x>", "%dir%"})
    EXPECT_TRUE(IsEntryName(good)) << good;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "..\\x", "a\\b", "a/b", "/etc/passwd", "\\", "C:\\x", "a\rb", "a\nb",
                          "x\x7f", std::string("a\0b", 3), "\t"})
    EXPECT_FALSE(IsEntryName(bad)) << bad;
}

// ---- listing rows on a fixture tree --------------------------------------------------------

const std::vector<std::string> kCells(6, "<td>%data%</td>");

std::vector<std::string> Row(const std::vector<std::string>& values) {
  std::vector<std::string> lines{"<tr>"};
  for (size_t k = 0; k < 6; ++k) lines.push_back("<td>" + (k < values.size() ? values[k] : "") + "</td>");
  lines.push_back("</tr>");
  return lines;
}

// The rows of out, each as its 8 lines.
std::vector<std::vector<std::string>> Rows(const TStringList& out) {
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(out.Count() % 8, 0);
  for (int i = 0; i + 8 <= out.Count(); i += 8)
    rows.emplace_back(out.Items().begin() + i, out.Items().begin() + i + 8);
  return rows;
}

const char* kDate = "2024-05-02&nbsp;&nbsp;&nbsp;&nbsp;09:14:08";

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_.New();
    admin_.AddValue("user.group", "admin");
  }
  test::ScopedEnv tz_{"TZ", "UTC0"};
  test::TempDir dir_{"qv_fmlist_"};
  const std::string root_ = dir_.Path();
  test::ScopedEnv drives_{"QV_ADMIN_DRIVES", "C=" + root_};
  // 2024-05-02 09:14:09 UTC: an odd second, listed as the even one before it.
  void Stamp(const std::string& rel) {
    struct timeval tv[2] = {{1714641249, 0}, {1714641249, 0}};
    ASSERT_EQ(utimes((root_ + rel).c_str(), tv), 0) << rel;
  }
  void Dir(const std::string& rel) {
    ASSERT_EQ(mkdir((root_ + rel).c_str(), 0755), 0) << rel;
    Stamp(rel);
  }
  void File(const std::string& rel, long long size, mode_t mode = 0644) {
    { std::ofstream(root_ + rel, std::ios::binary); }
    ASSERT_EQ(truncate((root_ + rel).c_str(), size), 0);
    chmod((root_ + rel).c_str(), mode);
    Stamp(rel);
  }
  TStringList List(const DirectoryAccess& access) {
    TStringList out;
    AddListingRows(access, kCells, out);
    return out;
  }
  XMLFile admin_;
};

TEST_F(Listing, AdministratorDirectory) {
  Dir("/data");
  Dir("/data/reports");
  Dir("/data/.cache");  // hidden directory: not listed
  File("/data/notes.txt", 1234567);
  File("/data/k.txt", 1000);
  File("/data/s.txt", 999);
  File("/data/.profile", 5);           // hidden file: listed, with H
  File("/data/ro.txt", 0, 0444);       // read-only: R
  File("/data/a b+c.txt", 1);          // link targets are encoded, the text is not

  DirectoryAccess access = ResolveAccess("C:\\data\\", admin_, XMLFile());
  ASSERT_EQ(access.PhysicalDir, "C:\\data\\");
  auto rows = Rows(List(access));
  ASSERT_EQ(rows.size(), 8u);

  const std::string href = "<a href=\"qv_admin_light.qvc?type=file&actdir=";
  EXPECT_EQ(rows[0], Row({href + "C%3A\\\">Parent Dir</a>"}));
  EXPECT_EQ(rows[1], Row({href + "C%3A\\data\\reports\\\">reports</a>", "Dir", "", kDate,
                          "<input type=\"checkbox\" name=\"delete.reports\" value=\"ok\">"}));

  // The link's value reads back as the name after the request's decoding and
  // the file manager's own: a name that one decoding would change is encoded
  // twice there. Check box and radio button go through a form: encoded once.
  auto fileRow = [&](const std::string& name, const std::string& encoded, const std::string& attr,
                     const std::string& size, const std::string& link = "") {
    return Row({"<a href=\"qv_admin_light.qvc?type=file&download=ok&actdir=C%3A\\data\\&filename=" +
                    (link.empty() ? encoded : link) + "\">" + name + "</a>",
                attr, size, kDate,
                "<input type=\"checkbox\" name=\"delete." + encoded + "\" value=\"ok\">",
                "<input type=\"radio\" name=\"copymove\" value=\"" + encoded + "\">"});
  };
  std::set<std::vector<std::string>> files(rows.begin() + 2, rows.end());
  std::set<std::vector<std::string>> expected = {
      fileRow("notes.txt", "notes.txt", "", "1.234.567"), fileRow("k.txt", "k.txt", "", "1.000"),
      fileRow("s.txt", "s.txt", "", "999"),               fileRow(".profile", ".profile", "H", "5"),
      fileRow("ro.txt", "ro.txt", "R", "0"),              fileRow("a b+c.txt", "a+b%2Bc.txt", "", "1", "a%2Bb%252Bc.txt")};
  EXPECT_EQ(files, expected);
}

TEST_F(Listing, EntriesInNameOrderLetterCaseIgnoredDirectoriesFirst) {
  Dir("/o");
  for (const char* d : {"/o/Zeta", "/o/alpha", "/o/Beta"}) Dir(d);
  // Names that agree in their first 16 bytes, letter case aside, or are
  // shorter; bytes past "Z" and past 127.
  for (const char* f : {"/o/b.txt", "/o/A.txt", "/o/c.TXT", "/o/a2.txt", "/o/_x.txt", "/o/a.txt", "/o/report-00010.dat",
                        "/o/report-00009.datx", "/o/report-00009.DAT", "/o/REPORT-00009.dat", "/o/report-0000.dat",
                        "/o/\xc3\xa4" "b.txt", "/o/zz.txt"})
    File(f, 1);
  std::vector<std::string> names;
  for (const auto& row : Rows(List(ResolveAccess("C:\\o\\", admin_, XMLFile())))) {
    const std::string& first = row[1];
    const size_t end = first.find("</a>");
    if (end != std::string::npos) names.push_back(first.substr(first.rfind('>', end) + 1, end - first.rfind('>', end) - 1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Parent Dir", "alpha", "Beta", "Zeta", "A.txt", "a.txt", "a2.txt",
                                             "b.txt", "c.TXT", "report-0000.dat", "REPORT-00009.dat",
                                             "report-00009.DAT", "report-00009.datx", "report-00010.dat", "zz.txt",
                                             "_x.txt", "&#195;&#164;b.txt"}));
}

TEST_F(Listing, DriveTopGivesAnEmptyParent) {
  Dir("/x");
  auto rows = Rows(List(ResolveAccess("C:\\", admin_, XMLFile())));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Row({"<a href=\"qv_admin_light.qvc?type=file&actdir=\">Parent Dir</a>"}));
  EXPECT_EQ(rows[1][1], "<td><a href=\"qv_admin_light.qvc?type=file&actdir=C%3A\\x\\\">x</a></td>");
}

TEST_F(Listing, DrivesAtTheTopLevel) {
  Dir("/e");
  std::string farDir = root_ + "/e";
  drives_.Set("C=" + root_ + ";E=" + farDir + ";Q=/nonexistent/qv;U=" + root_);
  for (const char* actDir : {"", "C:\\missing\\", "C:\\..\\", "Q:\\"}) {
    DirectoryAccess access = ResolveAccess(actDir, admin_, XMLFile());
    auto rows = Rows(List(access));
    ASSERT_EQ(rows.size(), 2u) << actDir;  // C and E; Q cannot be examined, U lies beyond T
    EXPECT_EQ(rows[0], Row({"<a href=\"qv_admin_light.qvc?type=file&actdir=C:\\\">C:\\</a>", "Drive",
                            GroupedSize(platform::DriveSize('C'))}));
    EXPECT_EQ(rows[1], Row({"<a href=\"qv_admin_light.qvc?type=file&actdir=E:\\\">E:\\</a>", "Drive",
                            GroupedSize(platform::DriveSize('E'))}));
  }
  EXPECT_GT(platform::DriveSize('C'), 0);
}

// A group whose members see the root "Share" (C:\share\): the share is
// readable, docs has single-file rules, private is hidden, up is writable.
const char* kGroupsXml =
    "<groups><group><id>staff</id><processmanager>deny</processmanager><servermanager>deny</servermanager>"
    "<rootdirs><dir><name>Share</name><path>C:\\share\\</path></dir>"
    "<dir><name>Odd \"q\" %dir% #x#</name><path>C:\\share\\</path></dir></rootdirs>"
    "<access>"
    "<dir><id>C:\\share\\</id><allow>read</allow></dir>"
    "<dir><id>C:\\share\\docs\\</id><allow>read</allow>"
    "<file><id>secret.txt</id><allow>hide</allow></file>"
    "<file><id>plan.txt</id><allow>show</allow></file>"
    "<file><id>mine.txt</id><allow>write</allow></file></dir>"
    "<dir><id>C:\\share\\private\\</id><allow>hide</allow></dir>"
    "<dir><id>C:\\share\\up\\</id><allow>write</allow></dir>"
    "</access></group></groups>";

class GroupListing : public Listing {
 protected:
  void SetUp() override {
    Listing::SetUp();
    groups_.LoadFromString(kGroupsXml);
    user_.New();
    user_.AddValue("user.group", "staff");
    for (const char* d : {"/share", "/share/docs", "/share/private", "/share/up"}) Dir(d);
    for (const char* f : {"/share/docs/secret.txt", "/share/docs/plan.txt", "/share/docs/mine.txt",
                          "/share/docs/other.txt", "/share/top.txt"})
      File(f, 10);
    for (const char* d : {"/share", "/share/docs"}) Stamp(d);  // after their files
  }
  DirectoryAccess Resolve(const std::string& actDir) { return ResolveAccess(actDir, user_, groups_); }
  XMLFile groups_, user_;
};

TEST_F(GroupListing, RootsAtTheTopLevel) {
  const auto roots = std::vector<std::vector<std::string>>{
      Row({"<a href=\"qv_admin_light.qvc?type=file&actdir=Share\\\">Share</a>", "RootDir"}),
      Row({"<a href=\"qv_admin_light.qvc?type=file&actdir=Odd+%22q%22+%25dir%25+%23x%23\\\">"
           "Odd &#34;q&#34; &#37;dir&#37; &#35;x&#35;</a>",
           "RootDir"})};
  // No root, a name without "\", traversal out of the root, a hidden directory:
  // all show the roots.
  for (const char* actDir : {"", "Share", "X\\docs\\", "Share\\..\\", "Share\\..\\..\\", "Share\\private\\",
                             "C:\\share\\", "Share\\missing\\"}) {
    EXPECT_EQ(Rows(List(Resolve(actDir))), roots) << actDir;
  }
}

TEST_F(GroupListing, ReadableRootShowsLinksWithoutDeleteBoxes) {
  auto rows = Rows(List(Resolve("Share\\")));
  const std::string href = "<a href=\"qv_admin_light.qvc?type=file&actdir=";
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], Row({href + "\">Parent Dir</a>"}));  // back to the roots
  std::set<std::vector<std::string>> rest(rows.begin() + 1, rows.end());
  std::set<std::vector<std::string>> expected = {
      Row({href + "Share\\docs\\\">docs</a>", "Dir", "", kDate}),
      // "up" is writable itself, but its checkbox belongs to the level here (read)
      Row({href + "Share\\up\\\">up</a>", "Dir", "", kDate}),
      Row({"<a href=\"qv_admin_light.qvc?type=file&download=ok&actdir=Share\\&filename=top.txt\">top.txt</a>", "",
           "10", kDate})};
  EXPECT_EQ(rest, expected);  // private is not listed
}

TEST_F(GroupListing, EntryLevelsDecideEachFileRow) {
  auto rows = Rows(List(Resolve("Share\\docs\\")));
  const std::string dl = "<a href=\"qv_admin_light.qvc?type=file&download=ok&actdir=Share\\docs\\&filename=";
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], Row({"<a href=\"qv_admin_light.qvc?type=file&actdir=Share\\\">Parent Dir</a>"}));
  std::set<std::vector<std::string>> rest(rows.begin() + 1, rows.end());
  std::set<std::vector<std::string>> expected = {
      Row({"plan.txt", "", "10", kDate}),  // show: the name only
      Row({dl + "other.txt\">other.txt</a>", "", "10", kDate}),
      Row({dl + "mine.txt\">mine.txt</a>", "", "10", kDate,
           "<input type=\"checkbox\" name=\"delete.mine.txt\" value=\"ok\">",
           "<input type=\"radio\" name=\"copymove\" value=\"mine.txt\">"})};
  // secret.txt (hide) is not listed
  EXPECT_EQ(rest, expected);
}

// Names on the disk that carry markup, template entries, line breaks or this
// system's own path separator.
TEST_F(Listing, HostileNamesOnDisk) {
  Dir("/h");
  Dir("/h/<b>%dir%");
  File("/h/<script>alert(1)<\\script>.txt", 1);  // a "\" in a name: no link can reach it
  File("/h/#errorcode#", 1);
  File("/h/cr\r\nlf", 1);
  auto out = List(ResolveAccess("C:\\h\\", admin_, XMLFile()));
  std::string text = out.Text();
  for (const char* raw : {"<b>", "<script", "%dir%", "#errorcode#", "\r\nlf", "<\\script"})
    EXPECT_EQ(text.find(raw), std::string::npos) << raw;

  auto rows = Rows(out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1], Row({"<a href=\"qv_admin_light.qvc?type=file&actdir=C%3A\\h\\%3Cb%3E%25dir%25\\\">"
                          "&#60;b&#62;&#37;dir&#37;</a>",
                          "Dir", "", kDate,
                          "<input type=\"checkbox\" name=\"delete.%3Cb%3E%25dir%25\" value=\"ok\">"}));
  std::set<std::vector<std::string>> files(rows.begin() + 2, rows.end());
  std::set<std::vector<std::string>> expected = {
      // Not one component here: shown by name, nothing offered.
      Row({"&#60;script&#62;alert(1)&#60;\\script&#62;.txt", "", "1", kDate}),
      Row({"cr&#13;&#10;lf", "", "1", kDate}),
      Row({"<a href=\"qv_admin_light.qvc?type=file&download=ok&actdir=C%3A\\h\\&filename=%23errorcode%23\">"
           "&#35;errorcode&#35;</a>",
           "", "1", kDate, "<input type=\"checkbox\" name=\"delete.%23errorcode%23\" value=\"ok\">",
           "<input type=\"radio\" name=\"copymove\" value=\"%23errorcode%23\">"})};
  EXPECT_EQ(files, expected);
}

}  // namespace
