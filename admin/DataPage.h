// The machinery of every page with a data table: the template is cut into a
// head, the cell templates of its table and a tail; the page assembles its
// lines from these and sends them through the template filter one by one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Classes.h"

namespace qv {

struct TPagePieces {
  TStringList Head;
  std::vector<std::vector<std::string>> Cells;  // rows x cells; row 0 header, row 1 the row template
  TStringList Tail;
};

// Cuts lines (changed in place) at "<!--datatable-->", "<table", "<tr>", the
// rows x cells "<td".."</td>" cell templates and "</table>". A template that
// lacks any of them raises an Exception.
void SplitTemplate(TStringList& lines, int rows, int cells, TPagePieces& pieces);

// The cell template with its first "%data%" replaced by value (removed when
// value is empty). The text has room for the line end it gets when it is sent.
std::string CellValue(const std::string& cellTemplate, std::string_view value);

// Appends "<tr>", one line per cell, "</tr>". Without values the cells go
// unchanged (the header row); else cell k receives values[k].
void AddTableRow(TStringList& out, const std::vector<std::string>& cellTemplates);
void AddTableRow(TStringList& out, const std::vector<std::string>& cellTemplates,
                 const std::vector<std::string>& values);

// The lines of a data page, appended to out: the head, the header row
// (Cells[0] unchanged), the data rows addRows appends, and the tail.
using TRowWriter = std::function<void(TStringList& out)>;
void AssemblePage(const TPagePieces& pieces, const TRowWriter& addRows, TStringList& out);

// Renders every line of out (stored back in place) and writes it to the
// response; after lines 0, 50, 100, ... the response is flushed and the
// program pauses for 10 ms, so long listings stream to the browser. The
// renderer turns the line it is given into its rendered text.
using TLineRenderer = std::function<void(std::string& line)>;
void SendLines(TStringList& out, const TLineRenderer& render);

// Removes the menu cell that carries marker ("<!--0-->" ...): from the
// nearest "<td" before the marker through the first "</td>" after it. A
// marker without an enclosing cell leaves the text as it is.
void RemoveMenuCell(std::string& text, const std::string& marker);

// Removes the menu cells the account may not use: "<!--0-->" without the
// process-manager right, "<!--1-->" without the server-manager right,
// "<!--2-->" and "<!--3-->" unless the group is "admin".
void ApplyMenuCells(TStringList& lines, bool processRight, bool serverRight, bool isAdmin);

}  // namespace qv
