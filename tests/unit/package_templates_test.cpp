// The shipped page templates against the machinery that reads them: every
// data template cuts into the rows and cells its page asks for, every menu
// cell goes away whole, and the template filter finds no entries in them
// but the application's own (a stray "#...#" or "%...%" in markup would be
// rewritten on every page).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/DataPage.h"
#include "engine/HUtils.h"
#include "tests/unit/hutils_request.h"

namespace qv {
namespace {

const std::string kShtml = std::string(QV_SOURCE_DIR) + "/package/qv_admin_light/shtml/";

std::string ReadTemplate(const std::string& name) {
  std::ifstream in(kShtml + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TStringList TemplateLines(const std::string& name) {
  TStringList lines;
  lines.SetText(ReadTemplate(name));
  return lines;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The menu of a page, from its nav element to the end of it.
std::string Menu(const std::string& text) {
  size_t from = text.find("<nav");
  size_t to = text.find("</nav>");
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  if (from == std::string::npos || to == std::string::npos) return "";
  return text.substr(from, to - from);
}

struct DataTemplate {
  std::string file;
  int rows;
  int cells;
};

const std::vector<DataTemplate> kDataTemplates = {
    {"filemanager.shtml", 2, 6},  {"processmanager.shtml", 2, 3},      {"shortcut.shtml", 3, 4},
    {"usermanager.shtml", 2, 5},  {"groupmanager.shtml", 2, 6},        {"groupmanager_access.shtml", 2, 5},
};

const std::vector<std::string> kMenuTemplates = {
    "filemanager.shtml", "processmanager.shtml", "passchange.shtml",  "shortcut.shtml",
    "servermanager.shtml", "servermanager_confirm.shtml", "usermanager.shtml",
    "groupmanager.shtml", "groupmanager_access.shtml"};

TEST(PackageTemplates, DataTemplatesCutIntoTheirCells) {
  for (const DataTemplate& t : kDataTemplates) {
    SCOPED_TRACE(t.file);
    TStringList lines = TemplateLines(t.file);
    TPagePieces pieces;
    ASSERT_NO_THROW(SplitTemplate(lines, t.rows, t.cells, pieces));
    ASSERT_EQ(static_cast<int>(pieces.Cells.size()), t.rows);
    for (int r = 0; r < t.rows; ++r) {
      ASSERT_EQ(static_cast<int>(pieces.Cells[r].size()), t.cells);
      for (int k = 0; k < t.cells; ++k) {
        const std::string& cell = pieces.Cells[r][k];
        SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(k) + ": " + cell);
        EXPECT_EQ(cell.rfind("<td", 0), 0u);
        EXPECT_EQ(cell.substr(cell.size() - 5), "</td>");
        EXPECT_EQ(Occurrences(cell, "<td"), 1) << "one cell, not two";
        // The header row is written as it stands; every cell of the row
        // template receives its value; the new-shortcut row only in its
        // action cell, which must close the select the page opens.
        int want = r == 0 ? 0 : r == 1 ? 1 : (k == 0 ? 1 : 0);
        EXPECT_EQ(Occurrences(cell, "%data%"), want);
        if (r == 2 && k == 0) {
          EXPECT_NE(cell.find("%data%</select>"), std::string::npos);
        }
      }
    }
    // The head ends in the table and the tail starts at its end, so no
    // designer's sample row reaches the page.
    std::string head = pieces.Head.Text();
    EXPECT_NE(head.find("<table class=\"data"), std::string::npos);
    ASSERT_GT(pieces.Tail.Count(), 0);
    EXPECT_EQ(pieces.Tail[0].rfind("</table>", 0), 0u);
    EXPECT_EQ(pieces.Tail.Text().find("<tr"), std::string::npos);
  }
  // The group page names its access buttons after the group in cell 1.
  TStringList lines = TemplateLines("groupmanager.shtml");
  TPagePieces pieces;
  SplitTemplate(lines, 2, 6, pieces);
  EXPECT_NE(pieces.Cells[1][1].find("name=\"%data%.access\""), std::string::npos);
}

TEST(PackageTemplates, MenuCellsGoAwayWhole) {
  const std::vector<std::string> restricted = {"type=process", "type=server", "type=user", "type=group"};
  for (const std::string& file : kMenuTemplates) {
    SCOPED_TRACE(file);
    std::string text = ReadTemplate(file);
    for (const char* marker : {"<!--0-->", "<!--1-->", "<!--2-->", "<!--3-->"}) {
      EXPECT_EQ(Occurrences(text, marker), 1) << marker;
    }
    TStringList lines = TemplateLines(file);
    ApplyMenuCells(lines, false, false, false);
    std::string after = Menu(lines.Text());
    for (const std::string& link : restricted) {
      EXPECT_EQ(after.find("qv_admin_light.qvc?" + link + "\""), std::string::npos) << link;
    }
    for (const char* kept : {"type=file", "type=shortcut", "type=passchange", "type=logout"}) {
      EXPECT_NE(after.find(std::string("qv_admin_light.qvc?") + kept + "\""), std::string::npos) << kept;
    }
    EXPECT_EQ(Occurrences(after, "<td"), Occurrences(after, "</td>"));
    for (const char* marker : {"<!--0-->", "<!--1-->", "<!--2-->", "<!--3-->"}) {
      EXPECT_EQ(after.find(marker), std::string::npos) << marker;
    }

    // Process manager allowed only: its cell stays, the others go.
    TStringList some = TemplateLines(file);
    ApplyMenuCells(some, true, false, false);
    std::string partial = Menu(some.Text());
    EXPECT_NE(partial.find("qv_admin_light.qvc?type=process\""), std::string::npos);
    EXPECT_EQ(partial.find("qv_admin_light.qvc?type=server\""), std::string::npos);

    // The data pages still cut after the menu lost its cells.
    for (const DataTemplate& t : kDataTemplates) {
      if (t.file != file) continue;
      TPagePieces pieces;
      EXPECT_NO_THROW(SplitTemplate(lines, t.rows, t.cells, pieces));
    }
  }
}

// A filter over one text whose entry handler writes every entry back as the
// program writes an entry it does not know, and records the names.
class TRecordingFilter : public THttpTextFilterComponent {
 public:
  std::string text;
  std::set<std::string> names;
  TRecordingFilter() {
    OnHttpEntry = [this](const std::string& name, bool&) {
      names.insert(name);
      HttpWrite("%" + name + "%");
    };
  }
  void Render() override { FilterText(text); }
};

TEST(PackageTemplates, TheFilterFindsOnlyTheApplicationsEntries) {
  const std::set<std::string> known = {"dir", "actdir", "shortcutoptions", "command", "groupname",
                                       "errorcode", "data"};
  std::vector<std::string> all = kMenuTemplates;
  all.push_back("login.shtml");
  all.push_back("disabled.shtml");
  for (const std::string& file : all) {
    SCOPED_TRACE(file);
    TRecordingFilter filter;
    filter.text = ReadTemplate(file);
    std::string rendered;
    testing::RunRequest({}, [&] { rendered = filter.RenderToText(); });
    for (const std::string& name : filter.names) EXPECT_TRUE(known.count(name)) << "entry " << name;
    // Written back unchanged: no "#...#" in the markup turned into an entry.
    size_t diff = 0;
    while (diff < rendered.size() && diff < filter.text.size() && rendered[diff] == filter.text[diff]) ++diff;
    EXPECT_TRUE(rendered == filter.text) << "changed at byte " << diff << ": "
                                         << filter.text.substr(diff > 20 ? diff - 20 : 0, 60);
  }
}

}  // namespace
}  // namespace qv
