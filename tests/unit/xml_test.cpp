// The XML document store: the outline grid, path lookups, changes, the writer's
// exact text and the parser's reading of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/xmlTools.h"

using qv::XMLFile;
using qv::XMLGrid;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The list/item document in the writer's own format.
const char* const kListXml =
    "<?xml version=\"1.0\"?>\r\n"
    "\r\n"
    "<list>\r\n"
    "  <item>\r\n"
    "    <id>a</id>\r\n"
    "    <flag>allow</flag>\r\n"
    "  </item>\r\n"
    "  <item>\r\n"
    "    <id>b</id>\r\n"
    "  </item>\r\n"
    "</list>\r\n";

const Rows kListGrid = {
    {"list", "", ""},
    {"item", "", "item"},
    {"id", "flag", "id"},
    {"a", "allow", "b"},
};

XMLFile FromText(const std::string& text) {
  XMLFile doc;
  doc.LoadFromString(text);
  return doc;
}

}  // namespace

TEST(XMLGrid, SizesAndOutOfRangeCells) {
  XMLGrid g;
  EXPECT_EQ(g.RowCount(), 0);
  EXPECT_EQ(g.ColCount(), 0);
  g.SetColCount(2);  // makes the first row
  EXPECT_EQ(g.RowCount(), 1);
  EXPECT_EQ(g.ColCount(), 2);
  g.SetRowCount(3);  // new rows take row 0's width
  for (const auto& row : g.Cells) EXPECT_EQ(row.size(), 2u);
  g.SetCell(2, 1, "x");
  EXPECT_EQ(g.GetCell(2, 1), "x");
  for (auto [r, c] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {1000, 1000}}) {
    g.SetCell(r, c, "lost");
    EXPECT_EQ(g.GetCell(r, c), "") << r << "," << c;
  }
  EXPECT_EQ(g.RowCount(), 3);
  EXPECT_EQ(g.ColCount(), 2);
  g.SetColCount(1);  // cut cells are lost
  g.SetColCount(2);
  EXPECT_EQ(g.GetCell(2, 1), "");
  g.SetRowCount(0);
  EXPECT_EQ(g.ColCount(), 0);
}

TEST(XMLFile, ParsesTheOutlineGridAndWritesItBack) {
  XMLFile doc = FromText(kListXml);
  ASSERT_TRUE(doc.Grid);
  EXPECT_EQ(doc.Grid->Cells, kListGrid);
  EXPECT_EQ(doc.SaveToString(), kListXml);

  // The same document on one line, without prolog, and with other line ends.
  const char* variants[] = {
      "<list><item><id>a</id><flag>allow</flag></item><item><id>b</id></item></list>",
      "<list>\n\t<item>\n<id>a</id><flag>allow</flag>\n</item>\r<item><id> b </id></item>\n</list>\n",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<list><item><id>a</id><flag>allow</flag></item>"
      "<item><id>b</id></item></list>",
  };
  for (const char* v : variants) EXPECT_EQ(FromText(v).Grid->Cells, kListGrid) << v;
}

TEST(XMLFile, PathLookupsOnTheListDocument) {
  XMLFile doc = FromText(kListXml);
  struct Case {
    const char* path;
    std::vector<int> indexes;
    const char* value;  // GetValueIndexed
    int count;          // CountIndexed
  } cases[] = {
      {"list.item[].id", {1}, "b", 1},
      {"list.item[].id", {0}, "a", 1},
      {"list.item[].flag", {0}, "allow", 1},
      {"list.item[].flag", {1}, "", 0},  // the second item has no flag
      {"list.item[].id", {2}, "", 0},    // beyond the last occurrence
      {"list.item[].id", {}, "a", 1},    // Indexes used up: 0
      {"list.item[]", {0}, "id", 2},     // an element with children gives its first child's name
      {"list.item[]", {1}, "id", 1},
      {"list.item", {}, "id", 2},
      {"list", {}, "item", 1},
      {"list.item.id", {}, "a", 1},
      {"list.item[0].id", {}, "", 0},    // brackets with content are a literal name
      {"list.nothing", {}, "", 0},
      {"List", {}, "", 0},               // exact, case-sensitive
      {"", {}, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.GetValueIndexed(c.path, c.indexes), c.value) << c.path;
    EXPECT_EQ(doc.CountIndexed(c.path, c.indexes), c.count) << c.path;
  }
  EXPECT_EQ(doc.GetValueAt("list.item[].id", 1), "b");
  EXPECT_EQ(doc.CountAt("list.item[].id", 0), 1);
  EXPECT_EQ(doc.Count("list.item"), 2);
  EXPECT_EQ(doc.GetValue("list.item.flag"), "allow");
  EXPECT_TRUE(doc.Exists("list.item.flag"));
  // Without indexes "[]" means nothing: group[] names no element.
  EXPECT_EQ(doc.GetValue("list.item[].id"), "");
  EXPECT_FALSE(doc.Exists("list.item[]"));
  EXPECT_EQ(doc.Count("list.item[]"), 0);
}

TEST(XMLFile, SplitPath) {
  struct Case {
    const char* path;
    std::vector<std::string> comp;
  } cases[] = {
      {"a.b.c", {"a", "b", "c"}}, {"a..b", {"a", "", "b"}}, {".a", {"", "a"}},
      {"a.", {"a"}},              {"", {}},                 {".", {""}},
      {"g[].x[2]", {"g[]", "x[2]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(XMLFile::SplitPath(c.path), c.comp) << c.path;
}

TEST(XMLFile, SetValue) {
  XMLFile doc = FromText(kListXml);
  doc.SetValue("list.item.flag", "deny");
  EXPECT_EQ(doc.GetValue("list.item.flag"), "deny");
  doc.SetValue("list.item.id", "  padded  ");  // stored as given, read trimmed
  EXPECT_EQ(doc.Grid->GetCell(3, 0), "  padded  ");
  EXPECT_EQ(doc.GetValue("list.item.id"), "padded");

  // An empty value makes an empty element: " " in the grid, <flag></flag> in
  // the file, "" when read, and the element still exists.
  doc.SetValue("list.item.flag", "");
  EXPECT_EQ(doc.Grid->GetCell(3, 1), " ");
  EXPECT_EQ(doc.GetValue("list.item.flag"), "");
  EXPECT_TRUE(doc.Exists("list.item.flag"));
  EXPECT_NE(doc.SaveToString().find("\r\n    <flag></flag>\r\n"), std::string::npos);

  // Missing paths create nothing.
  Rows before = doc.Grid->Cells;
  for (const char* path : {"list.item.nothing", "list.other", "other", "list.item[].id", ""})
    doc.SetValue(path, "x");
  EXPECT_EQ(doc.Grid->Cells, before);
}

TEST(XMLFile, AddValue) {
  struct Case {
    const char* name;
    const char* start;  // nullptr: New()
    std::vector<std::pair<const char*, const char*>> adds;
    Rows grid;
  } cases[] = {
      {"two leaves under a new root", nullptr, {{"x.y", "1"}, {"x.z", "2"}}, {{"x", ""}, {"y", "z"}, {"1", "2"}}},
      {"empty value", nullptr, {{"x.y", ""}}, {{"x"}, {"y"}, {" "}}},
      {"blank element is filled in place", "<a><b></b></a>", {{"a.b", "v"}}, {{"a"}, {"b"}, {"v"}}},
      {"blank element receives a branch", "<a></a>", {{"a.b.c", "v"}}, {{"a"}, {"b"}, {"c"}, {"v"}}},
      {"existing path: sibling right after the first match",
       kListXml,
       {{"list.item.id", "c"}},
       {{"list", "", "", ""}, {"item", "", "", "item"}, {"id", "id", "flag", "id"}, {"a", "c", "allow", "b"}}},
      {"new branch after the deepest matched element's last column",
       kListXml,
       {{"list.other.x", "1"}},
       {{"list", "", "", ""}, {"item", "", "item", "other"}, {"id", "flag", "id", "x"}, {"a", "allow", "b", "1"}}},
      {"path deeper than the grid grows it",
       "<r><a>1</a></r>",
       {{"r.b.c.d", "2"}},
       {{"r", ""}, {"a", "b"}, {"1", "c"}, {"", "d"}, {"", "2"}}},
      {"empty path adds nothing", "<r><a>1</a></r>", {{"", "2"}}, {{"r"}, {"a"}, {"1"}}},
  };
  for (const auto& c : cases) {
    XMLFile doc;
    if (c.start)
      doc.LoadFromString(c.start);
    else
      doc.New();
    for (const auto& [path, value] : c.adds) doc.AddValue(path, value);
    EXPECT_EQ(doc.Grid->Cells, c.grid) << c.name;
  }

  XMLFile doc;
  doc.New();
  doc.AddValue("x.y", "1");
  doc.AddValue("x.z", "2");
  EXPECT_EQ(doc.SaveToString(),
            "<?xml version=\"1.0\"?>\r\n\r\n<x>\r\n  <y>1</y>\r\n  <z>2</z>\r\n</x>\r\n");
  EXPECT_EQ(doc.Count("x.y"), 1);
}

// The built-in account is built by adding four values to a new document; the
// result is the shipped account file, byte for byte.
TEST(XMLFile, AddedDocumentIsWrittenInTheFileFormat) {
  XMLFile doc;
  doc.New();
  doc.AddValue("user.password", "1206768995-864622227-896035978-1675934480");
  doc.AddValue("user.group", "admin");
  doc.AddValue("user.shortcuts.cut.name", "Windows Temp-dir");
  doc.AddValue("user.shortcuts.cut.command", "changedir:C:\\windows\\temp\\");
  EXPECT_EQ(doc.SaveToString(),
            "<?xml version=\"1.0\"?>\r\n"
            "\r\n"
            "<user>\r\n"
            "  <password>1206768995-864622227-896035978-1675934480</password>\r\n"
            "  <group>admin</group>\r\n"
            "  <shortcuts>\r\n"
            "    <cut>\r\n"
            "      <name>Windows Temp-dir</name>\r\n"
            "      <command>changedir:C:\\windows\\temp\\</command>\r\n"
            "    </cut>\r\n"
            "  </shortcuts>\r\n"
            "</user>\r\n");
  EXPECT_EQ(doc.GetValueAt("user.shortcuts.cut[].command", 0), "changedir:C:\\windows\\temp\\");
  EXPECT_EQ(doc.CountAt("user.shortcuts.cut[]", 0), 1);
}

TEST(XMLFile, EncodeEntities) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {'"', "\""},   {'&', "&"},          {'<', "<"},          {'>', ">"},         {0x01, "\x01"},
      {127, "\x7f"}, {159, "\x9f"},       {160, "&nbsp;"},     {161, "&#161;"},    {169, "&copy;"},
      {174, "&reg;"}, {191, "&#191;"},    {192, "&Agrave;"},   {198, "&AElig;"},   {208, "&ETH;"},
      {214, "&Ouml;"}, {215, "&#215;"},   {216, "&Oslash;"},   {222, "&THORN;"},   {223, "&szlig;"},
      {224, "&agrave;"}, {233, "&eacute;"}, {240, "&eth;"},    {246, "&ouml;"},    {247, "&#247;"},
      {248, "&oslash;"}, {254, "&thorn;"}, {255, "&yuml;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XMLFile::EncodeEntities(std::string(1, static_cast<char>(c.code))), c.text) << c.code;
  // Every letter 192..255 gets a named or numbered entity.
  for (int code = 192; code <= 255; ++code) {
    std::string e = XMLFile::EncodeEntities(std::string(1, static_cast<char>(code)));
    EXPECT_TRUE(e.size() > 3 && e.front() == '&' && e.back() == ';') << code;
  }
  EXPECT_EQ(XMLFile::EncodeEntities(""), "");
}

// Nothing is decoded on reading, so a Latin-1 value comes back as its entity
// text, and saving that again changes nothing.
TEST(XMLFile, Latin1ValuesReadBackAsEntityText) {
  XMLFile doc;
  doc.New();
  doc.AddValue("g.name", "Caf\xE9 \xA9 & \"x\"");
  std::string first = doc.SaveToString();
  EXPECT_NE(first.find("<name>Caf&eacute; &copy; & \"x\"</name>"), std::string::npos) << first;
  XMLFile again = FromText(first);
  EXPECT_EQ(again.GetValue("g.name"), "Caf&eacute; &copy; & \"x\"");
  EXPECT_EQ(again.SaveToString(), first);
}

TEST(XMLFile, PrologLine) {
  struct Case {
    const char* text;
    const char* enabled;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\r\n<conf><enabled>true</enabled></conf>", "true"},
      {"<conf><enabled>true</enabled></conf>", "true"},
      {"<?xml version=\"1.0\"?>\n\n\n<conf>\n<enabled>true</enabled>\n</conf>\n", "true"},
      // Only the first line that holds "<?xml" goes, wherever it is.
      {"<conf>\n<?xml junk\n<enabled>true</enabled></conf>", "true"},
      // The prolog on the only line stays and swallows the document.
      {"<?xml version=\"1.0\"?><conf><enabled>true</enabled></conf>", ""},
      {"<?xml version=\"1.0\"?><conf><enabled>true</enabled></conf>\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FromText(c.text).GetValue("conf.enabled"), c.enabled) << c.text;
}

namespace {

void ExpectRectangular(const XMLFile& doc, const std::string& what) {
  ASSERT_TRUE(doc.Grid) << what;
  ASSERT_GE(doc.Grid->RowCount(), 1) << what;
  ASSERT_GE(doc.Grid->ColCount(), 1) << what;
  for (const auto& row : doc.Grid->Cells) ASSERT_EQ(row.size(), doc.Grid->Cells[0].size()) << what;
}

}  // namespace

// Input outside the accepted syntax is read as far as it goes: the load ends,
// the grid is a proper table, and the result can be queried and written.
TEST(XMLFile, InputOutsideTheSyntaxGivesABestEffortDocument) {
  struct Case {
    const char* name;
    std::string text;
    const char* path;   // looked up after loading
    const char* value;  // nullptr: any value
  } cases[] = {
      {"empty", "", "a", ""},
      {"blank lines", "\r\n\r\n  \t\r\n", "a", ""},
      {"text only", "just text", "a", ""},
      {"root never closed", "<conf><enabled>true</enabled>", "conf.enabled", "true"},
      {"child never closed", "<conf><enabled>true</conf>", "conf.enabled", nullptr},
      {"attributes", "<conf v=\"1\"><enabled>true</enabled></conf>", "conf.enabled", nullptr},
      {"comment", "<conf><!-- note --><enabled>true</enabled></conf>", "conf.enabled", nullptr},
      {"self-closing", "<conf><flag/><enabled>true</enabled></conf>", "conf.enabled", nullptr},
      {"mixed content", "<conf>text<enabled>true</enabled>more</conf>", "conf.enabled", nullptr},
      {"same name nested", "<a><a><a>x</a></a></a>", "a.a.a", nullptr},
      {"no closing bracket", "<conf", "conf", nullptr},
      {"lone brackets", "<<>><</>></", "a", nullptr},
      {"closing tag first", "</a><a>1</a>", "a", nullptr},
      {"empty name", "<>x</>", "", ""},
      {"prolog only", "<?xml version=\"1.0\"?>", "a", ""},
      {"binary", [] {
         const char bytes[] = "\0<\xff\x01>\0</\xff\x01>\x80<\0>";
         return std::string(bytes, sizeof bytes - 1);
       }(), "a", nullptr},
      {"deep unclosed nest", std::string(30000, '<') + ">", "a", nullptr},
      {"many unclosed tags", [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "<e" + std::to_string(i % 7) + ">";
         return s;
       }(), "e0.e1.e2", "e3"},
  };
  for (const auto& c : cases) {
    XMLFile doc;
    doc.LoadFromString(c.text);
    ExpectRectangular(doc, c.name);
    std::string value = doc.GetValue(c.path);
    if (c.value) {
      EXPECT_EQ(value, c.value) << c.name;
    }
    doc.Count(c.path);
    doc.GetValueAt(c.path, 1);
    doc.AddValue(c.path, "v");
    XMLFile again;
    again.LoadFromString(doc.SaveToString());
    ExpectRectangular(again, c.name);
  }
}

// A damaged file that would unfold into a huge table (a deep nest holding many
// siblings) is read only up to a bounded size instead of taking the memory.
TEST(XMLFile, ParsedGridStaysBounded) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "<d>";
  for (int i = 0; i < 4000; ++i) text += "<s>x</s>";
  XMLFile doc;
  doc.LoadFromString(text);
  ExpectRectangular(doc, "deep and wide");
  EXPECT_EQ(doc.Grid->RowCount(), 4002);  // the nest, the siblings' names, their values
  EXPECT_LE(static_cast<long long>(doc.Grid->RowCount()) * doc.Grid->ColCount(), 1LL << 21);
  EXPECT_GT(doc.Grid->ColCount(), 100);  // read as far as the bound allows
}

TEST(XMLFile, InsertAndDeleteColumns) {
  XMLFile doc;
  doc.LoadFromString("<r><a>1</a><b>2</b></r>");
  ASSERT_EQ(doc.Grid->Cells, (Rows{{"r", ""}, {"a", "b"}, {"1", "2"}}));
  doc.InsertColumn(1);
  doc.InsertColumn(3);  // after the last
  doc.InsertColumn(0);
  doc.InsertColumn(6);  // outside: ignored
  doc.InsertColumn(-1);
  EXPECT_EQ(doc.Grid->Cells, (Rows{{"", "r", "", "", ""}, {"", "a", "", "b", ""}, {"", "1", "", "2", ""}}));
  doc.DeleteColumn(4);  // the last is dropped
  doc.DeleteColumn(2);
  doc.DeleteColumn(0);
  doc.DeleteColumn(2);  // outside: ignored
  EXPECT_EQ(doc.Grid->Cells, (Rows{{"r", ""}, {"a", "b"}, {"1", "2"}}));
  doc.DeleteColumn(1);
  doc.DeleteColumn(0);  // the only column is emptied, not removed
  EXPECT_EQ(doc.Grid->Cells, (Rows{{""}, {""}, {""}}));
}
