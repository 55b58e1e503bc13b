// Loads arbitrary bytes as a document, then runs the path operations on what
// was read: lookups, counts, changes, and a write that must read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/xmlTools.h"

namespace {

void CheckRectangular(const qv::XMLFile& doc) {
  if (!doc.Grid || doc.Grid->RowCount() < 1 || doc.Grid->ColCount() < 1) __builtin_trap();
  for (const auto& row : doc.Grid->Cells)
    if (row.size() != doc.Grid->Cells[0].size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input's first line (up to the first NUL) is a path; the whole input
  // is also the document, so paths that name its elements come up often.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string path = text.substr(0, text.find_first_of(std::string("\0\n", 2)));
  if (path.size() > 200) path.resize(200);

  qv::XMLFile doc;
  doc.LoadFromString(text);
  CheckRectangular(doc);

  const std::vector<int> indexes = {size % 3 ? 1 : 0, static_cast<int>(size % 5) - 1, 2};
  std::vector<std::string> comp = qv::XMLFile::SplitPath(path);
  // Paths built from the grid's own names reach deep into the document.
  std::string gridPath;
  for (int r = 0; r < doc.Grid->RowCount() && r < 8; ++r) {
    const std::string& cell = doc.Grid->GetCell(r, static_cast<int>(size % doc.Grid->ColCount()));
    if (cell.empty()) break;
    gridPath += (r ? "." : "") + cell + (r == 1 ? "[]" : "");
  }
  for (const std::string& p : {path, gridPath}) {
    std::string v = doc.GetValue(p);
    v += doc.GetValueIndexed(p, indexes);
    v += doc.GetValueAt(p, static_cast<int>(size % 4));
    int n = doc.Count(p) + doc.CountIndexed(p, indexes) + doc.CountAt(p, 1);
    if (n < 0) __builtin_trap();
    if (doc.Exists(p) != (doc.Count(p) > 0)) __builtin_trap();
  }
  doc.SetValue(gridPath, path);
  doc.AddValue(path, gridPath);
  doc.AddValue(gridPath, "v\xe9");
  CheckRectangular(doc);
  doc.InsertColumn(static_cast<int>(size % 7));
  doc.DeleteColumn(static_cast<int>(size % 5));
  CheckRectangular(doc);

  // The written text grows with the square of the depth (two blanks of
  // indentation per level on every line), so only shallow documents go round.
  if (doc.Grid->RowCount() <= 256) {
    std::string saved = doc.SaveToString();
    qv::XMLFile again;
    again.LoadFromString(saved);
    CheckRectangular(again);
  }
  (void)qv::XMLFile::EncodeEntities(text);
  return 0;
}
