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
