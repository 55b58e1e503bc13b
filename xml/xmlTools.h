// The XML document store: the small XML files that hold configuration, groups,
// accounts and sessions, read and changed through dotted element paths such as
// "conf.logintime" or "groups.group[].id".
//
// A document is not a tree of nodes but an outline table (XMLGrid): every
// column is one leaf element in document order, every row one nesting depth.
// A column holds the names from some depth down to its leaf and, in the row
// below the leaf's name, the leaf's text. A name is written only in the first
// column of its element's subtree; empty cells above a column's first name
// mean "same ancestors as the column to the left". An element with empty
// content is a leaf whose value cell holds a single blank.
//
//   <list><item><id>a</id><flag>allow</flag></item><item><id>b</id></item></list>
//
//   row 0:  list
//   row 1:  item              item
//   row 2:  id     flag       id
//   row 3:  a      allow      b
//
// The syntax read and written is deliberately small: elements and text, no
// attributes, no entity decoding.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv {

// A rectangular table of byte strings. Every row has the length of row 0.
// Indexes are 0-based; out-of-range reads give "" and out-of-range writes are
// ignored.
class XMLGrid {
 public:
  // Cells[row][col]
  std::vector<std::vector<std::string>> Cells;

  int ColCount() const;
  // Makes one row first when the grid has none; then sets every row's length
  // (new cells empty, cut cells lost). Negative counts count as 0.
  void SetColCount(int n);
  int RowCount() const;
  // Sets the number of rows; new rows get the length of row 0.
  void SetRowCount(int n);
  const std::string& GetCell(int row, int col) const;
  void SetCell(int row, int col, const std::string& value);
};

// One document. Created empty (no document); New or Load gives it one, Close
// drops it. None of the lookups or changes raises an error for a missing path:
// reads give "", 0 or false and SetValue changes nothing. The empty path ""
// names no element: reads give "", 0 or false and changes do nothing. Without a document
// (before New/Load or after Close) every read gives "", 0 or false and every
// change is ignored.
class XMLFile {
 public:
  XMLFile();
  ~XMLFile();
  XMLFile(const XMLFile&) = delete;
  XMLFile& operator=(const XMLFile&) = delete;
  XMLFile(XMLFile&&) noexcept;
  XMLFile& operator=(XMLFile&&) noexcept;

  // The document; null when the object holds none.
  std::unique_ptr<XMLGrid> Grid;
  // True while the object holds a document (after New or Load, before Close).
  bool HasDocument() const { return Grid != nullptr; }

  // A fresh empty document: 1 row, 1 column, the cell empty.
  void New();
  // Parses the file (a Windows-form relative or drive path) into a fresh
  // document. A missing file gives the empty document. A file that exists but
  // cannot be read throws Exception and leaves the document as it was. Input
  // outside the accepted syntax never fails: it gives a best-effort grid.
  void Load(const std::string& FileName);
  // Writes the document, replacing the file: the text goes to a temporary file
  // in the same directory that is then renamed over the target, so readers and
  // concurrent savers only ever see a whole file. Throws Exception with the
  // system's error when the file cannot be written; the file and the document
  // are then unchanged. Throws too when the object holds no document.
  void Save(const std::string& FileName) const;
  // Drops the document.
  void Close();

  // Trimmed value of the first element at Path, or "". For an element with
  // children this is the name of its first child.
  std::string GetValue(const std::string& Path) const;
  // The same, with each "[]" component taking its 0-based position among its
  // siblings from Indexes, left to right (0 once Indexes is used up).
  std::string GetValueIndexed(const std::string& Path, const std::vector<int>& Indexes) const;
  std::string GetValueAt(const std::string& Path, int Index) const;
  // Replaces the value of the element at Path ("" is stored as " ", an empty
  // element); does nothing when Path does not exist.
  void SetValue(const std::string& Path, const std::string& Value);
  // Adds the element path with Value: the missing tail of the path becomes a
  // new branch after the deepest matched element; an empty matched element
  // receives it in place; an existing path with a value gets a new sibling of
  // its last element right after the first match.
  void AddValue(const std::string& Path, const std::string& Value);
  // Number of elements named like Path's last component under the parent of
  // the first match, counted from that match on; 0 when Path does not exist.
  int Count(const std::string& Path) const;
  int CountIndexed(const std::string& Path, const std::vector<int>& Indexes) const;
  int CountAt(const std::string& Path, int Index) const;
  bool Exists(const std::string& Path) const;

  // ---- the machinery behind the operations above (public for the tests) ----

  // Components cut at every "."; "a..b" gives a, "", b; ".a" gives "", a; a
  // trailing dot adds nothing; "" gives no component.
  static std::vector<std::string> SplitPath(const std::string& Path);
  // Walks the grid along Comp: Level is the number of components matched,
  // Col the column reached (the value of a full match is the cell (N, Col)).
  void FindPath(const std::vector<std::string>& Comp, int& Level, int& Col) const;
  // The same with "[]" selectors taking their positions from Indexes. On
  // return Comp holds the component names with "[]" removed.
  void FindPathIndexed(std::vector<std::string>& Comp, const std::vector<int>& Indexes, int& Level,
                       int& Col) const;
  // Inserts an empty column at At (0..ColCount); other positions are ignored.
  void InsertColumn(int At);
  // Removes column At; the only column of a table is emptied instead, so that
  // a table with rows always has a column.
  void DeleteColumn(int At);
  // Latin-1 characters from 160 on as character entities; everything below
  // 160 (markup characters included) as it is.
  static std::string EncodeEntities(const std::string& Value);

  // The document as it is written by Save: lines ended by CR LF.
  std::string SaveToString() const;
  // Parses text as Load parses a file's content.
  void LoadFromString(const std::string& Content);

 private:
  int CountFound(const std::vector<std::string>& Comp, int Level, int Col) const;
};

}  // namespace qv
