#include "xml/xmlTools.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/Classes.h"
#include "platform/Files.h"

namespace qv {

// ---- XMLGrid ----------------------------------------------------------------------

namespace {
const std::string kEmpty;
}

int XMLGrid::ColCount() const { return Cells.empty() ? 0 : static_cast<int>(Cells[0].size()); }

void XMLGrid::SetColCount(int n) {
  if (n < 0) n = 0;
  if (Cells.empty()) Cells.emplace_back();
  for (auto& row : Cells) row.resize(static_cast<size_t>(n));
}

int XMLGrid::RowCount() const { return static_cast<int>(Cells.size()); }

void XMLGrid::SetRowCount(int n) {
  if (n < 0) n = 0;
  Cells.resize(static_cast<size_t>(n));
  if (Cells.empty()) return;
  size_t width = Cells[0].size();
  for (auto& row : Cells)
    if (row.size() != width) row.resize(width);
}

const std::string& XMLGrid::GetCell(int row, int col) const {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= Cells.size()) return kEmpty;
  const auto& r = Cells[static_cast<size_t>(row)];
  if (static_cast<size_t>(col) >= r.size()) return kEmpty;
  return r[static_cast<size_t>(col)];
}

void XMLGrid::SetCell(int row, int col, const std::string& value) {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= Cells.size()) return;
  auto& r = Cells[static_cast<size_t>(row)];
  if (static_cast<size_t>(col) >= r.size()) return;
  r[static_cast<size_t>(col)] = value;
}

// ---- parsing ------------------------------------------------------------------------

namespace {

// The parser never builds a grid larger than this many cells: a document is a
// few dozen elements, and a damaged or hostile file must not take the
// process's memory (a deep nest followed by many siblings would otherwise make
// a table of depth x width cells).
constexpr size_t kMaxCells = size_t(1) << 21;

bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

// Finds closing tags "</name>" without scanning: every element's search for its
// closing tag would otherwise read the whole rest of its text, which makes a
// deep nest quadratic. A closing tag for a name (which never contains ">")
// always ends at the first ">" after its "</", so each "</" in the text is
// filed under the hash of the characters up to that ">"; a lookup is one hash
// of the element's name and a binary search, confirmed by comparing the
// characters. The hash is taken from the ">" backwards, so the "</"s that share
// one ">" (as in "</a</b>") share its computation: only the characters of
// closing tags are hashed, each once.
class ClosingTags {
 public:
  explicit ClosingTags(std::string_view text) : text_(text) {
    const size_t n = text.size();
    std::vector<size_t> run;  // the "</"s waiting for the ">" that ends them
    size_t gt = 0;
    bool haveGt = false;
    for (size_t i = Next('<', 0); i != std::string_view::npos; i = Next('<', i + 1)) {
      if (i + 1 >= n || text[i + 1] != '/') continue;
      if (!haveGt || gt < i) {
        if (haveGt) File(run, gt);
        gt = Next('>', i + 2);
        haveGt = gt != std::string_view::npos;
        if (!haveGt) break;  // no ">" from here on: no more closing tags
      }
      run.push_back(i);
    }
    if (haveGt) File(run, gt);
    // The entries of one key in the order of their positions; the lookups
    // search them by position.
    std::sort(entries_.begin(), entries_.end());
  }

  size_t Count() const { return entries_.size(); }

  // Position of the first "</" + text[nameBegin, nameEnd) + ">" that starts at
  // or after `from` and ends at or before `to`, or npos.
  size_t Find(size_t nameBegin, size_t nameEnd, size_t from, size_t to) const {
    const size_t len = nameEnd - nameBegin;
    uint64_t h = 0;
    for (size_t j = nameEnd; j-- > nameBegin;) h = Step(h, text_[j]);
    const std::string_view name = text_.substr(nameBegin, len);
    for (auto p = std::lower_bound(entries_.begin(), entries_.end(), Entry{h, len, from});
         p != entries_.end() && p->hash == h && p->length == len; ++p) {
      if (p->pos + len + 3 > to) break;
      if (text_.compare(p->pos + 2, len, name) == 0) return p->pos;
    }
    return std::string_view::npos;
  }

 private:
  static constexpr uint64_t kMod = (uint64_t(1) << 61) - 1;
  static constexpr uint64_t kBase = 1000003;
  // a * b mod 2^61-1 for a, b < 2^61: 2^61 = 1 folds the high part of the
  // 122-bit product onto the low one. Where the compiler has no 128-bit
  // integer the product is assembled in two 64-bit words from 32-bit halves.
  static uint64_t Mul(uint64_t a, uint64_t b) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 Wide;
    const Wide p = static_cast<Wide>(a) * b;
    const uint64_t r = (static_cast<uint64_t>(p) & kMod) + static_cast<uint64_t>(p >> 61);
#else
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
    const uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t lo = aLo * bLo;
    const uint64_t mid = aHi * bLo + aLo * bHi;  // each term < 2^61: no overflow
    const uint64_t low = lo + (mid << 32);
    const uint64_t high = aHi * bHi + (mid >> 32) + (low < lo ? 1 : 0);
    const uint64_t r = (low & kMod) + ((high << 3) | (low >> 61));
#endif
    return r >= kMod ? r - kMod : r;
  }
  // The hash of c followed by the characters hashed into h so far.
  static uint64_t Step(uint64_t h, char c) {
    uint64_t r = Mul(h, kBase) + static_cast<unsigned char>(c) + 1u;
    return r >= kMod ? r - kMod : r;
  }

  size_t Next(char c, size_t from) const {
    if (from >= text_.size()) return std::string_view::npos;
    const void* p = std::memchr(text_.data() + from, c, text_.size() - from);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - text_.data()) : std::string_view::npos;
  }

  // Files the "</"s of `run` (ascending), all ended by the ">" at gt, and
  // empties the run.
  void File(std::vector<size_t>& run, size_t gt) {
    uint64_t h = 0;
    size_t j = gt;
    for (size_t k = run.size(); k-- > 0;) {
      const size_t nameBegin = run[k] + 2;
      while (j > nameBegin) h = Step(h, text_[--j]);
      entries_.push_back(Entry{h, gt - nameBegin, run[k]});
    }
    run.clear();
  }

  struct Entry {
    uint64_t hash;
    size_t length;
    size_t pos;
    bool operator<(const Entry& o) const {
      if (hash != o.hash) return hash < o.hash;
      if (length != o.length) return length < o.length;
      return pos < o.pos;
    }
  };

  std::string_view text_;
  std::vector<Entry> entries_;
};

// A piece of the joined text: [b, e).
struct Span {
  size_t b = 0, e = 0;
};

// The outline parser. The text is never copied: the current text and the rest
// kept for each level are spans of the one joined text, and the cells are
// noted as spans too. The table is built once at the end, at its final size,
// instead of growing a column at a time.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), tags_(text) {
    // An element notes its name and usually its text: about two cells per
    // closing tag.
    cells_.reserve(2 * tags_.Count() + 2);
  }

  void Run() {
    int level = 0, col = 0;
    bool emptyPending = false;
    Span cur{0, text_.size()};
    while (level >= 0) {
      size_t lt = Find('<', cur.b, cur.e);
      if (lt != std::string::npos) {
        if (!Grow(level, col)) return;
        // The name runs to the first ">" after the "<"; without one the rest
        // of the text is the name and the element is empty.
        size_t gt = Find('>', lt + 1, cur.e);
        size_t nameEnd = gt == std::string::npos ? cur.e : gt;
        Set(level, col, text_.substr(lt + 1, nameEnd - lt - 1));
        Span content{cur.e, cur.e}, after{cur.e, cur.e};
        if (gt != std::string::npos) {
          size_t close = tags_.Find(lt + 1, gt, gt + 1, cur.e);
          if (close == std::string::npos) {
            content = {gt + 1, cur.e};  // never closed: it holds everything up to its parent's end
          } else {
            content = {gt + 1, close};
            after = {close + (gt - lt - 1) + 3, cur.e};
          }
        }
        levels_[static_cast<size_t>(level)].rest = after;
        cur = content;
        if (IsBlank(cur)) emptyPending = true;
        ++level;
      } else if (!IsBlank(cur)) {
        if (!Grow(level, col)) return;
        Set(level, col, Trimmed(cur));
        ++col;
        --level;
        if (level >= 0) cur = levels_[static_cast<size_t>(level)].rest;
      } else {
        if (emptyPending) {
          if (!Grow(level, col)) return;
          Set(level, col, " ");
          emptyPending = false;
        }
        --level;
        if (level >= 0) {
          if (levels_[static_cast<size_t>(level)].filledCol == col) ++col;
          cur = levels_[static_cast<size_t>(level)].rest;
        }
      }
    }
  }

  // The table read: rows x columns (at least 1 x 1), the noted cells set.
  void Fill(XMLGrid& grid) const {
    grid.Cells.clear();
    grid.Cells.reserve(rows_);
    for (size_t r = 0; r < rows_; ++r) grid.Cells.emplace_back(cols_);
    for (const Cell& c : cells_) grid.Cells[c.row][c.col].assign(c.value.data(), c.value.size());
  }

 private:
  struct Level {
    Span rest;           // the text after this level's current element
    int filledCol = -1;  // the column whose cell at this level holds a name or text
  };
  struct Cell {
    size_t row, col;
    std::string_view value;
  };

  size_t Find(char c, size_t b, size_t e) const {
    if (b >= e) return std::string::npos;
    const void* p = std::memchr(text_.data() + b, c, e - b);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - text_.data()) : std::string::npos;
  }
  bool IsBlank(Span s) const {
    for (size_t i = s.b; i < s.e; ++i)
      if (!IsBlankChar(text_[i])) return false;
    return true;
  }
  std::string_view Trimmed(Span s) const {
    while (s.b < s.e && IsBlankChar(text_[s.b])) ++s.b;
    while (s.e > s.b && IsBlankChar(text_[s.e - 1])) --s.e;
    return text_.substr(s.b, s.e - s.b);
  }
  // Grows the table to at least level+1 rows and col+1 columns; false when
  // that would pass the size limit (parsing then stops with what it has).
  bool Grow(int level, int col) {
    size_t rows = std::max(rows_, static_cast<size_t>(level) + 1);
    size_t cols = std::max(cols_, static_cast<size_t>(col) + 1);
    if (rows * cols > kMaxCells) return false;
    rows_ = rows;
    cols_ = cols;
    if (levels_.size() < rows) levels_.resize(rows);
    return true;
  }
  void Set(int level, int col, std::string_view value) {
    Level& l = levels_[static_cast<size_t>(level)];
    if (!value.empty())
      l.filledCol = col;
    else if (l.filledCol == col)
      l.filledCol = -1;
    cells_.push_back(Cell{static_cast<size_t>(level), static_cast<size_t>(col), value});
  }

  std::string_view text_;
  ClosingTags tags_;
  size_t rows_ = 1, cols_ = 1;
  std::vector<Level> levels_ = std::vector<Level>(1);
  std::vector<Cell> cells_;
};

}  // namespace

// ---- XMLFile ------------------------------------------------------------------------

XMLFile::XMLFile() = default;
XMLFile::~XMLFile() = default;
XMLFile::XMLFile(XMLFile&&) noexcept = default;
XMLFile& XMLFile::operator=(XMLFile&&) noexcept = default;

void XMLFile::New() {
  Grid = std::make_unique<XMLGrid>();
  Grid->SetColCount(1);
}

void XMLFile::Close() { Grid.reset(); }

void XMLFile::Load(const std::string& FileName) {
  if (!platform::FileExists(FileName)) {
    // Two empty lines: an empty text, hence the empty document.
    LoadFromString("\r\n\r\n");
    return;
  }
  std::string content;
  {
    TFileStream in(FileName, TFileStream::OpenRead);
    if (!in.ReadToEnd(content)) throw Exception("Read error on file \"" + FileName + "\"");
  }
  LoadFromString(content);
}

namespace {

// The text the parser reads: the lines' contents joined without their breaks
// (CR LF, CR or LF). The prolog sits on a line of its own and is left out; on
// the only line it stays (and the document does not read correctly), as files
// have always been read.
std::string JoinLines(const std::string& content) {
  const size_t n = content.size();
  size_t skipBegin = n, skipEnd = n;
  const size_t prolog = content.find("<?xml");
  if (prolog != std::string::npos) {
    size_t b = content.find_last_of("\r\n", prolog);
    b = b == std::string::npos ? 0 : b + 1;
    size_t e = content.find_first_of("\r\n", prolog);
    if (e == std::string::npos) e = n;
    size_t next = e;
    if (next < n && content[next] == '\r') ++next;
    if (next < n && content[next] == '\n') ++next;
    if (next < n) {  // another line follows
      skipBegin = b;
      skipEnd = e;
    }
  }
  // A line at a time: strcspn finds the next break (or a NUL, which is
  // content; content.c_str() ends with one, so it never reads past the text).
  std::string text(n, '\0');
  char* out = text.data();
  auto copy = [&out, &content](size_t from, size_t to) {
    const char* p = content.c_str() + from;
    const char* const end = content.c_str() + to;
    while (p < end) {
      const size_t k = std::min(std::strcspn(p, "\r\n"), static_cast<size_t>(end - p));
      std::memcpy(out, p, k);
      out += k;
      p += k;
      if (p == end) break;
      if (*p == '\0') *out++ = '\0';
      ++p;
    }
  };
  copy(0, skipBegin);
  copy(skipEnd, n);
  const size_t size = static_cast<size_t>(out - text.data());
  text.resize(size);
  return text;
}

}  // namespace

void XMLFile::LoadFromString(const std::string& Content) {
  const std::string text = JoinLines(Content);
  Parser parser(text);
  parser.Run();
  auto grid = std::make_unique<XMLGrid>();
  parser.Fill(*grid);
  Grid = std::move(grid);
}

// ---- writing --------------------------------------------------------------------------

namespace {

// Names of the Latin-1 letters 192..255 (215 and 247 are written by number).
const char* const kLetterEntities[64] = {
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",
    "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   nullptr,  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave",
    "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",
    "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",
    nullptr,  "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The lines of the document being written, with the insertion point between
// the two stacks: `before` holds the lines above it in order, `after` the
// lines below it in reverse order. Moving the point moves lines from one stack
// to the other, so the writer's inserts cost nothing however long the list.
class LineCursor {
 public:
  void InsertAndAdvance(std::string line) { before_.push_back(std::move(line)); }
  void InsertHere(std::string line) { after_.push_back(std::move(line)); }
  void Move(long long delta) {
    for (; delta > 0 && !after_.empty(); --delta) {
      before_.push_back(std::move(after_.back()));
      after_.pop_back();
    }
    for (; delta < 0 && !before_.empty(); ++delta) {
      after_.push_back(std::move(before_.back()));
      before_.pop_back();
    }
  }
  std::string Text() const {
    std::string out;
    for (const auto& l : before_) out.append(l).append("\r\n");
    for (auto it = after_.rbegin(); it != after_.rend(); ++it) out.append(*it).append("\r\n");
    return out;
  }

 private:
  std::vector<std::string> before_, after_;
};

}  // namespace

std::string XMLFile::EncodeEntities(const std::string& Value) {
  std::string out;
  out.reserve(Value.size());
  for (char ch : Value) {
    unsigned c = static_cast<unsigned char>(ch);
    if (c < 160) {
      out += ch;
    } else if (c == 160) {
      out += "&nbsp;";
    } else if (c == 169) {
      out += "&copy;";
    } else if (c == 174) {
      out += "&reg;";
    } else if (c < 192 || !kLetterEntities[c - 192]) {
      out += "&#" + std::to_string(c) + ";";
    } else {
      out += '&';
      out += kLetterEntities[c - 192];
      out += ';';
    }
  }
  return out;
}

std::string XMLFile::SaveToString() const {
  if (!Grid) throw Exception("XMLFile: no document to save");
  const XMLGrid& g = *Grid;
  LineCursor lines;
  lines.InsertAndAdvance("<?xml version=\"1.0\"?>");
  lines.InsertAndAdvance("");
  int col = 0, row = 0;
  const int cols = g.ColCount(), rows = g.RowCount();
  while (col < cols) {
    const std::string& v = g.GetCell(row, col);
    std::string indent(static_cast<size_t>(row) * 2, ' ');
    if (!v.empty() && g.GetCell(row + 2, col).empty()) {
      lines.InsertAndAdvance(indent + "<" + v + ">" + EncodeEntities(Trim(g.GetCell(row + 1, col))) + "</" + v + ">");
      lines.Move(row);
      row = 0;
      ++col;
    } else if (!v.empty()) {
      lines.InsertAndAdvance(indent + "<" + v + ">");
      lines.InsertHere(indent + "</" + v + ">");
      ++row;
    } else {
      if (row < rows - 1) {
        ++row;
      } else {
        row = 0;
        ++col;
      }
      lines.Move(-1);
    }
  }
  return lines.Text();
}

void XMLFile::Save(const std::string& FileName) const {
  std::string text = SaveToString();
  std::string error;
  if (!platform::WriteFileAtomic(FileName, text, &error))
    throw Exception("Cannot create file \"" + FileName + "\". " + error);
}

// ---- paths ----------------------------------------------------------------------------

std::vector<std::string> XMLFile::SplitPath(const std::string& Path) {
  std::vector<std::string> comp;
  size_t pos = 0;
  while (pos < Path.size()) {
    size_t dot = Path.find('.', pos);
    if (dot == std::string::npos) dot = Path.size();
    comp.push_back(Path.substr(pos, dot - pos));
    pos = dot + 1;
  }
  return comp;
}

void XMLFile::FindPath(const std::vector<std::string>& Comp, int& Level, int& Col) const {
  Level = 0;
  Col = 0;
  if (!Grid) return;
  const XMLGrid& g = *Grid;
  const int n = static_cast<int>(Comp.size()), cols = g.ColCount();
  while (Col < cols && Level < n) {
    if (g.GetCell(Level, Col) == Comp[static_cast<size_t>(Level)]) {
      ++Level;
      continue;
    }
    // A name anywhere above in the next column starts another element: the
    // one matched so far ends here.
    bool boundary = false;
    for (int r = 0; r < Level && !boundary; ++r) boundary = !g.GetCell(r, Col + 1).empty();
    if (boundary) break;
    ++Col;
  }
  if (Col == cols) --Col;
}

void XMLFile::FindPathIndexed(std::vector<std::string>& Comp, const std::vector<int>& Indexes, int& Level,
                              int& Col) const {
  std::vector<int> sel(Comp.size(), 0);
  size_t next = 0;
  for (size_t i = 0; i < Comp.size(); ++i) {
    std::string& c = Comp[i];
    if (c.size() >= 2 && c.compare(c.size() - 2, 2, "[]") == 0) {
      c.resize(c.size() - 2);
      sel[i] = next < Indexes.size() ? Indexes[next++] : 0;
    }
  }
  Level = 0;
  Col = 0;
  if (!Grid) return;
  const XMLGrid& g = *Grid;
  const int n = static_cast<int>(Comp.size()), cols = g.ColCount();
  int skip = 0;
  while (Col < cols && Level < n) {
    if (g.GetCell(Level, Col) == Comp[static_cast<size_t>(Level)]) {
      if (sel[static_cast<size_t>(Level)] > skip) {
        ++Col;
        ++skip;
      } else {
        ++Level;
        skip = 0;
      }
    } else if (Level > 0 && !g.GetCell(Level - 1, Col + 1).empty()) {
      break;
    } else {
      ++Col;
    }
  }
  if (Col == cols) --Col;
}

std::string XMLFile::GetValue(const std::string& Path) const {
  auto comp = SplitPath(Path);
  int level, col;
  FindPath(comp, level, col);
  if (comp.empty() || level != static_cast<int>(comp.size())) return "";
  return Trim(Grid->GetCell(level, col));
}

std::string XMLFile::GetValueIndexed(const std::string& Path, const std::vector<int>& Indexes) const {
  auto comp = SplitPath(Path);
  int level, col;
  FindPathIndexed(comp, Indexes, level, col);
  if (comp.empty() || level != static_cast<int>(comp.size())) return "";
  return Trim(Grid->GetCell(level, col));
}

std::string XMLFile::GetValueAt(const std::string& Path, int Index) const { return GetValueIndexed(Path, {Index}); }

bool XMLFile::Exists(const std::string& Path) const {
  auto comp = SplitPath(Path);
  int level, col;
  FindPath(comp, level, col);
  return !comp.empty() && level == static_cast<int>(comp.size());
}

int XMLFile::CountFound(const std::vector<std::string>& Comp, int Level, int Col) const {
  const int n = static_cast<int>(Comp.size());
  if (n == 0 || Level != n) return 0;
  const XMLGrid& g = *Grid;
  int result = 1;
  for (int c = Col + 1; c < g.ColCount(); ++c) {
    if (n >= 2 && !g.GetCell(n - 2, c).empty()) break;
    if (g.GetCell(n - 1, c) == Comp[static_cast<size_t>(n - 1)]) ++result;
  }
  return result;
}

int XMLFile::Count(const std::string& Path) const {
  auto comp = SplitPath(Path);
  int level, col;
  FindPath(comp, level, col);
  return CountFound(comp, level, col);
}

int XMLFile::CountIndexed(const std::string& Path, const std::vector<int>& Indexes) const {
  auto comp = SplitPath(Path);
  int level, col;
  FindPathIndexed(comp, Indexes, level, col);
  return CountFound(comp, level, col);
}

int XMLFile::CountAt(const std::string& Path, int Index) const { return CountIndexed(Path, {Index}); }

void XMLFile::SetValue(const std::string& Path, const std::string& Value) {
  auto comp = SplitPath(Path);
  int level, col;
  FindPath(comp, level, col);
  if (comp.empty() || level != static_cast<int>(comp.size())) return;
  Grid->SetCell(level, col, Value.empty() ? " " : Value);
}

void XMLFile::AddValue(const std::string& Path, const std::string& Value) {
  auto comp = SplitPath(Path);
  if (!Grid || comp.empty()) return;
  XMLGrid& g = *Grid;
  const std::string value = Value.empty() ? " " : Value;
  const int n = static_cast<int>(comp.size());

  if (g.GetCell(0, 0).empty() && g.ColCount() == 1 && g.RowCount() == 1) {
    if (n > g.RowCount() - 1) g.SetRowCount(n + 1);
    for (int i = 0; i < n; ++i) g.SetCell(i, 0, comp[static_cast<size_t>(i)]);
    g.SetCell(n, 0, value);
    return;
  }

  int level, col;
  FindPath(comp, level, col);
  if (n > g.RowCount() - 1) g.SetRowCount(n + 1);
  // An empty matched element takes the branch in its own column; otherwise
  // the branch goes into a new column after it.
  bool blank = true;
  for (int r = level; r < g.RowCount() && blank; ++r) {
    const std::string& cell = g.GetCell(r, col);
    blank = cell.empty() || cell == " ";
  }
  if (!blank) {
    InsertColumn(col + 1);
    ++col;
  }
  if (n > level) {
    for (int i = level; i < n; ++i) g.SetCell(i, col, comp[static_cast<size_t>(i)]);
  } else {
    g.SetCell(n - 1, col, comp[static_cast<size_t>(n - 1)]);
  }
  g.SetCell(n, col, value);
}

void XMLFile::InsertColumn(int At) {
  if (!Grid || At < 0 || At > Grid->ColCount()) return;
  for (auto& row : Grid->Cells) row.insert(row.begin() + At, std::string());
}

void XMLFile::DeleteColumn(int At) {
  if (!Grid || At < 0 || At >= Grid->ColCount()) return;
  // A table with rows keeps at least one column: the only column is emptied.
  if (Grid->ColCount() == 1) {
    for (auto& row : Grid->Cells) row[0].clear();
    return;
  }
  for (auto& row : Grid->Cells) row.erase(row.begin() + At);
}

}  // namespace qv
