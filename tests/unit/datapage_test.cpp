// Cutting data-page templates into head, cells and tail; menu cells.
#include <gtest/gtest.h>

#include "admin/DataPage.h"

using namespace qv;

namespace {

// SetText fills the list, so any kind of line end splits it.
TStringList Lines(const std::string& text) {
  TStringList l;
  l.SetText(text);
  return l;
}

}  // namespace

TEST(SplitTemplate, CutsHeadCellsAndTail) {
  TStringList lines = Lines(
      "<html><body>\n"
      "<h1>%dir%</h1>\n"
      "<!--datatable-->\n"
      "<table class=\"list\">\n"
      "  <tr><th>x</th>\n"
      "  <td class=\"h\">\n"
      "     Name  \n"
      "     more\t\n"
      "  </td><td>\n"
      "  Size</td>\n"
      "  </tr>\n"
      "  <tr>\n"
      "    <td>\n"
      "      %data%</td>\n"
      "    <td>\n"
      "      %data% %data%\n"
      "    </td>\n"
      "  </tr>\n"
      "  <tr><td>\n"
      "    sample row, never sent\n"
      "  </td></tr>\n"
      "</table><p>after</p>\n"
      "</body></html>\n");
  TPagePieces p;
  // The template is cut into two rows of two cells, which is what the Cells indexes below read.
  SplitTemplate(lines, 2, 2, p);
  // Head runs through the marker and the table's opening tag; the line holding the first "<tr"
  // keeps only what stands before it, so the "<th>x</th>" on that line is lost.
  EXPECT_EQ(p.Head.Text(), "<html><body>\r\n<h1>%dir%</h1>\r\n<!--datatable-->\r\n<table class=\"list\">\r\n  \r\n");
  // A cell gathers its lines trimmed; the second cell starts on the line that ended the first.
  EXPECT_EQ(p.Cells[0][0], "<td class=\"h\"> Name more </td>");
  EXPECT_EQ(p.Cells[0][1], "<td> Size</td>");
  // A cell whose closing tag shares a line with its content ends on that line.
  EXPECT_EQ(p.Cells[1][0], "<td> %data%</td>");
  EXPECT_EQ(p.Cells[1][1], "<td> %data% %data% </td>");
  // The sample row after the cells read is dropped; the tail starts at "</table>".
  EXPECT_EQ(p.Tail.Text(), "</table><p>after</p>\r\n</body></html>\r\n");
}

TEST(SplitTemplate, IncompleteTemplatesRaise) {
  const char* broken[] = {
      "<table><tr><td>\nx</td></tr></table>\n",                      // no marker
      "<!--datatable-->\n<p>no table</p>\n",                           // no table
      "<!--datatable-->\n<table><tr>\n<td>\na</td>\n</table>\n",       // too few cells
      "<!--datatable-->\n<table><tr>\n<td>\na</td><td>\nb</td>\n",     // no end of table
      "<!--datatable-->\n<table><tr>\n<td>a</td><td>b</td>\n</table>\n",  // closing tags looked for on later lines only
  };
  // Each broken template must raise Exception; the template text is streamed out to show which one
  // did not.
  for (const char* t : broken) {
    TStringList lines = Lines(t);
    TPagePieces p;
    EXPECT_THROW(SplitTemplate(lines, 1, 2, p), Exception) << t;
  }
}

TEST(DataRows, FirstPlaceholderOnlyAndEmptyValueRemovesIt) {
  // Only the first "%data%" is replaced, and the match is case sensitive, as the "%DATA%" case
  // below shows.
  EXPECT_EQ(CellValue("<td>%data%|%data%</td>", "v"), "<td>v|%data%</td>");
  // An empty value takes the placeholder out entirely.
  EXPECT_EQ(CellValue("<td>%data%</td>", ""), "<td></td>");
  EXPECT_EQ(CellValue("<td>%DATA%</td>", "v"), "<td>%DATA%</td>");
  TStringList out;
  // Without values the cells are copied unchanged; a row is written as "<tr>", one line per cell,
  // then "</tr>".
  AddTableRow(out, {"<td>h1</td>", "<td>h2</td>"});
  AddTableRow(out, {"<td>%data%</td>", "<td>%data%</td>"}, {"a", ""});
  EXPECT_EQ(out.Text(), "<tr>\r\n<td>h1</td>\r\n<td>h2</td>\r\n</tr>\r\n<tr>\r\n<td>a</td>\r\n<td></td>\r\n</tr>\r\n");
}

TEST(AssemblePage, HeadHeaderRowDataRowsTail) {
  TPagePieces p;
  // Head's text has no line end, yet the output still ends that line with CR LF.
  p.Head = Lines("<table>");
  p.Cells = {{"<th>Name</th>"}, {"<td>%data%</td>"}};
  p.Tail = Lines("</table>\n</body>");
  TStringList out;
  // AssemblePage writes the head, then a header row from Cells[0], then whatever rows the callback
  // adds, then the tail; the data cells are left for the callback to fill.
  AssemblePage(p, [&p](TStringList& rows) { AddTableRow(rows, p.Cells[1], {"a.txt"}); }, out);
  EXPECT_EQ(out.Text(),
            "<table>\r\n<tr>\r\n<th>Name</th>\r\n</tr>\r\n<tr>\r\n<td>a.txt</td>\r\n</tr>\r\n</table>\r\n</body>\r\n");
}

TEST(MenuCells, RemovedWholeByRights) {
  const std::string menu =
      "<table><tr>\n"
      "<td><a href=\"?type=file\">Files</a></td>\n"
      "<TD class=\"m\"><a href=\"?type=process\">Processes</a><!--0--></TD>\n"
      "<td>\n<a href=\"?type=server\">Server</a><!--1-->\n</td>\n"
      "<td><a href=\"?type=user\"><!--2-->Users</a></td><td><!--3--><a href=\"?type=group\">Groups</a></td>\n"
      "</tr></table>\n";
  // As the cases show, marker 0 goes with the process flag, 1 with server, and 2 and 3 with admin;
  // a false flag removes the whole cell that carries its marker, whether the marker sits inside
  // the link, before it or on a line of its own, and whether the tag is written "<td" or "<TD".
  struct Case {
    bool process, server, admin;
    std::vector<std::string> present, absent;
  } cases[] = {
      {true, true, true, {"Processes", "Server", "Users", "Groups"}, {}},
      {false, true, false, {"Files", "Server"}, {"Processes", "Users", "Groups", "<!--0-->", "<!--2-->", "<!--3-->"}},
      {true, false, false, {"Processes"}, {"Server", "Users", "Groups"}},
  };
  for (const auto& c : cases) {
    TStringList lines = Lines(menu);
    ApplyMenuCells(lines, c.process, c.server, c.admin);
    std::string text = lines.Text();
    for (const auto& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s;
    // The Files cell carries no marker and stays in every case.
    EXPECT_NE(text.find("Files"), std::string::npos);
  }
}

TEST(MenuCells, MarkerOutsideACellLeavesTextAlone) {
  // A marker outside any cell leaves the text untouched.
  std::string text = "<p>no cell <!--2--> here</p>";
  RemoveMenuCell(text, "<!--2-->");
  EXPECT_EQ(text, "<p>no cell <!--2--> here</p>");
  // A cell that is opened but never closed is not removed either.
  std::string open = "<td>never closed <!--2-->";
  RemoveMenuCell(open, "<!--2-->");
  EXPECT_EQ(open, "<td>never closed <!--2-->");
}
