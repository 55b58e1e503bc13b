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

// The pause after every flushed portion of a listing, in milliseconds, unless
// conf.xml's conf.listingpause says otherwise.
constexpr unsigned kDefaultListingPauseMs = 10;

// The lines of a data page, appended to out: the head, the header row
// (Cells[0] unchanged), the data rows addRows appends, and the tail.
using TRowWriter = std::function<void(TStringList& out)>;
void AssemblePage(const TPagePieces& pieces, const TRowWriter& addRows, TStringList& out);

// Renders every line of out (stored back in place) and writes it to the
// response; after lines 0, 50, 100, ... the response is flushed and the
// program pauses for pauseMs (none at 0), so long listings stream to the
// browser. The renderer turns the line it is given into its rendered text.
using TLineRenderer = std::function<void(std::string& line)>;
void SendLines(TStringList& out, const TLineRenderer& render, unsigned pauseMs = kDefaultListingPauseMs);

// A page rendered line by line into text, then sent as SendLines sends it:
// the same bytes, flushed after the lines 0, 50, 100, ... with the pause
// after each flush. For long listings: the page never exists as a list of
// lines; the rendering runs in long stretches, the text going out, in its
// portions, whenever about 1 MiB of it waits at a flush point; and what
// happens between two pauses is a write and a flush, so the work the pauses
// interrupt is small.
// Put renders a caller's buffer and takes its text: a caller that clears and
// refills one buffer allocates nothing per line.
class TPageText {
 public:
  TPageText(const TLineRenderer& render, unsigned pauseMs) : render_(render), pauseMs_(pauseMs) {}
  void Add(std::string line) { Put(line); }
  void Put(std::string& line);
  // The lines added so far.
  int Count() const { return count_; }
  // Writes the rest of the page to the response in its portions.
  void Send();

 private:
  // Where a flush follows: after the first `end` bytes of chunk `chunk`.
  struct TFlushMark {
    size_t chunk, end;
  };
  void WriteUpTo(const TFlushMark& mark, size_t& chunk, size_t& from);
  static void WriteText(const std::string& text, size_t from, size_t end);
  void SendFlushed();

  const TLineRenderer& render_;
  unsigned pauseMs_;
  int count_ = 0;
  // The text in chunks of 256 KiB: it grows without copying what it holds,
  // and chunks already sent (spare_) serve again.
  std::vector<std::string> chunks_, spare_;
  size_t buffered_ = 0;
  std::vector<TFlushMark> flushAt_;
};

// A data page whose lines are rendered into a TPageText as they are made:
// the head, the header row, the rows addRows adds, the tail.
using TPageRowWriter = std::function<void(TPageText& out)>;
void AssemblePage(const TPagePieces& pieces, const TPageRowWriter& addRows, TPageText& out);

// Removes the menu cell that carries marker ("<!--0-->" ...): from the
// nearest "<td" before the marker through the first "</td>" after it. A
// marker without an enclosing cell leaves the text as it is.
void RemoveMenuCell(std::string& text, const std::string& marker);

// Removes the menu cells the account may not use: "<!--0-->" without the
// process-manager right, "<!--1-->" without the server-manager right,
// "<!--2-->" and "<!--3-->" unless the group is "admin".
void ApplyMenuCells(TStringList& lines, bool processRight, bool serverRight, bool isAdmin);

}  // namespace qv
