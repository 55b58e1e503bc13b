#include "admin/DataPage.h"

#include <algorithm>

#include "engine/HttpEng.h"
#include "platform/Platform.h"

namespace qv {

namespace {

// A long listing goes out in portions: every kListingFlushLines lines the
// output is flushed and the process pauses (kDefaultListingPauseMs unless
// configured), so that the browser shows the page as it grows.
constexpr int kListingFlushLines = 50;

bool Has(const std::string& line, const char* what) { return line.find(what) != std::string::npos; }

[[noreturn]] void Malformed(const char* missing) {
  throw Exception(std::string("Page template is incomplete: no ") + missing + " where the data table needs it");
}

}  // namespace

void SplitTemplate(TStringList& lines, int rows, int cells, TPagePieces& pieces) {
  pieces.Head.Clear();
  pieces.Tail.Clear();
  pieces.Cells.assign(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(cells)));
  const int n = lines.Count();
  int cur = 0;

  // Head: everything up to the marker, then up to "<table", then up to "<tr>".
  for (const char* stop : {"<!--datatable-->", "<table", "<tr>"}) {
    while (cur < n && !Has(lines[cur], stop)) pieces.Head.Add(lines[cur++]);
    if (cur >= n) Malformed(stop);
  }
  pieces.Head.Add(lines[cur].substr(0, lines[cur].find("<tr>")));

  // Cells: each starts at a "<td" and ends at the first "</td>" of a later line.
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < cells; ++k) {
      while (cur < n && !Has(lines[cur], "<td")) ++cur;
      if (cur >= n) Malformed("\"<td\"");
      std::string cell = lines[cur].substr(lines[cur].find("<td"));
      ++cur;
      while (cur < n && !Has(lines[cur], "</td>")) {
        cell += " " + Trim(lines[cur]);
        ++cur;
      }
      if (cur >= n) Malformed("\"</td>\"");
      const std::string& line = lines[cur];
      size_t end = line.find("</td>") + 5;
      cell += " " + Trim(line.substr(0, end));
      lines.Put(cur, line.substr(end));
      pieces.Cells[static_cast<size_t>(r)][static_cast<size_t>(k)] = cell;
    }
  }

  // Tail: from "</table>" to the end; rows of the template after the cells read are dropped.
  while (cur < n && !Has(lines[cur], "</table>")) ++cur;
  if (cur >= n) Malformed("\"</table>\"");
  pieces.Tail.Add(lines[cur].substr(lines[cur].find("</table>")));
  for (++cur; cur < n; ++cur) pieces.Tail.Add(lines[cur]);
}

std::string CellValue(const std::string& cellTemplate, std::string_view value) {
  static const std::string kData = "%data%";
  const size_t at = cellTemplate.find(kData);
  if (at == std::string::npos) return cellTemplate;
  std::string out;
  out.reserve(cellTemplate.size() - kData.size() + value.size() + 2);
  out.append(cellTemplate, 0, at).append(value).append(cellTemplate, at + kData.size(), std::string::npos);
  return out;
}

void AddTableRow(TStringList& out, const std::vector<std::string>& cellTemplates) {
  out.Add("<tr>");
  for (const auto& c : cellTemplates) out.Add(c);
  out.Add("</tr>");
}

void AddTableRow(TStringList& out, const std::vector<std::string>& cellTemplates,
                 const std::vector<std::string>& values) {
  out.Add("<tr>");
  for (size_t k = 0; k < cellTemplates.size(); ++k)
    out.Add(CellValue(cellTemplates[k], k < values.size() ? values[k] : std::string()));
  out.Add("</tr>");
}

void AssemblePage(const TPagePieces& pieces, const TRowWriter& addRows, TStringList& out) {
  for (const std::string& line : pieces.Head.Items()) out.Add(line);
  AddTableRow(out, pieces.Cells[0]);
  addRows(out);
  for (const std::string& line : pieces.Tail.Items()) out.Add(line);
}

namespace {

// After line i has been written: the flush and the pause of every 50th line.
void AfterLine(int i, unsigned pauseMs) {
  if (i % kListingFlushLines != 0) return;
  GlobalEngine->Flush();
  if (pauseMs > 0) platform::Sleep(pauseMs);
}

}  // namespace

void SendLines(TStringList& out, const TLineRenderer& render, unsigned pauseMs) {
  for (int i = 0; i < out.Count(); ++i) {
    std::string line = out.Extract(i);
    render(line);
    out.Put(i, std::move(line));
    GlobalEngine->Write(out[i]);
    AfterLine(i, pauseMs);
  }
}

namespace {

constexpr size_t kPageChunkBytes = 256 * 1024;
// Rendered text is sent once this much waits at a flush point: a page of
// any length then holds about this much, and the rendering still runs in
// long stretches between the pauses, not a slice after each.
constexpr size_t kPageSendAheadBytes = 1024 * 1024;

}  // namespace

void TPageText::Put(std::string& line) {
  render_(line);
  if (chunks_.empty() || chunks_.back().size() + line.size() > kPageChunkBytes) {
    if (!spare_.empty() && spare_.back().capacity() >= line.size()) {
      chunks_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    } else {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max(kPageChunkBytes, line.size()));
    }
  }
  chunks_.back().append(line);
  buffered_ += line.size();
  if (count_++ % kListingFlushLines == 0) {
    flushAt_.push_back({chunks_.size() - 1, chunks_.back().size()});
    if (buffered_ >= kPageSendAheadBytes) SendFlushed();
  }
}

// Writes the text from (chunk, from) up to mark, the last piece flushed, and
// leaves (chunk, from) there. The bytes go out straight from the chunks: after
// a pause the caches are cold, and every copy then costs.
void TPageText::WriteUpTo(const TFlushMark& mark, size_t& chunk, size_t& from) {
  for (; chunk < mark.chunk; ++chunk, from = 0) WriteText(chunks_[chunk], from, std::string::npos);
  const std::string& text = chunks_[chunk];
  GlobalEngine->WriteFlushed(text.data() + from, static_cast<long long>(mark.end - from));
  from = mark.end;
}

void TPageText::WriteText(const std::string& text, size_t from, size_t end) {
  end = std::min(end, text.size());
  if (end > from) GlobalEngine->WriteBuffer(text.data() + from, static_cast<long long>(end - from));
}

// Sends the text up to the last flush point, each portion flushed and
// followed by the pause; the text after it stays for later.
void TPageText::SendFlushed() {
  if (flushAt_.empty()) return;
  size_t chunk = 0, from = 0;
  for (const TFlushMark& mark : flushAt_) {
    WriteUpTo(mark, chunk, from);
    if (pauseMs_ > 0) platform::Sleep(pauseMs_);
  }
  flushAt_.clear();
  // What follows the last flush point starts the text again; the chunks sent
  // serve the text to come.
  std::string rest = chunks_[chunk].substr(from);
  for (size_t k = chunk + 1; k < chunks_.size(); ++k) rest += chunks_[k];
  for (std::string& c : chunks_) {
    c.clear();
    spare_.push_back(std::move(c));
  }
  chunks_.clear();
  buffered_ = 0;
  if (!rest.empty()) {
    chunks_.push_back(std::move(rest));
    buffered_ = chunks_.back().size();
  }
}

void TPageText::Send() {
  SendFlushed();
  for (const std::string& c : chunks_) WriteText(c, 0, std::string::npos);
  chunks_.clear();
  spare_.clear();
  buffered_ = 0;
  count_ = 0;
}

void AssemblePage(const TPagePieces& pieces, const TPageRowWriter& addRows, TPageText& out) {
  for (const std::string& line : pieces.Head.Items()) out.Add(line);
  out.Add("<tr>");
  for (const std::string& cell : pieces.Cells[0]) out.Add(cell);
  out.Add("</tr>");
  addRows(out);
  for (const std::string& line : pieces.Tail.Items()) out.Add(line);
}

void RemoveMenuCell(std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return;
  size_t start = std::string::npos;
  for (size_t p = at + 1; p-- > 0;) {
    if (p + 3 <= text.size() && LowerCase(text.substr(p, 3)) == "<td") {
      start = p;
      break;
    }
  }
  if (start == std::string::npos) return;
  size_t end = LowerCase(text).find("</td>", start);
  if (end == std::string::npos) return;
  text.erase(start, end + 5 - start);
}

void ApplyMenuCells(TStringList& lines, bool processRight, bool serverRight, bool isAdmin) {
  std::string text = lines.Text();
  if (!processRight) RemoveMenuCell(text, "<!--0-->");
  if (!serverRight) RemoveMenuCell(text, "<!--1-->");
  if (!isAdmin) {
    RemoveMenuCell(text, "<!--2-->");
    RemoveMenuCell(text, "<!--3-->");
  }
  lines.SetText(text);
}

}  // namespace qv
