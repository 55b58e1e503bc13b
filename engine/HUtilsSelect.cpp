// The selection list of the page components.
#include "engine/HUtils.h"

namespace qv {

THttpSelect::~THttpSelect() = default;

void THttpSelect::SetName(const std::string& name) {
  if (SameText(VariableName, Name)) VariableName = name;
  Name = name;
}

// Sorted is switched on only long enough to order Items, then set back to its former value.
void THttpSelect::Render() {
  if (Sorted) {
    bool keep = Items.Sorted();
    Items.SetSorted(true);  // letter case ignored
    Items.SetSorted(keep);
  }
  // WriteSelectStart creates the list of remembered values, each WriteOption reads it, and
  // WriteSelectEnd drops it, so the three must run in this order.
  WriteSelectStart();
  for (int i = 0; i < Items.Count(); ++i) {
    std::string item = Items[i];
    WriteOption(item);
  }
  WriteSelectEnd();
}

void THttpSelect::WriteSelectStart() {
  // A new list on each render keeps one request's choices out of the next render.
  remembered_ = std::make_unique<TStringList>();
  // A multiple choice arrives as one value per line.
  if (AutoRemember) remembered_->SetText(HttpGetVariable(VariableName, ""));
  std::string tag = "<SELECT NAME=\"" + VariableName + "\"";
  if (MultipleChoice) tag += " MULTIPLE";
  if (NumberShown > 0) tag += " SIZE=" + std::to_string(NumberShown);
  if (Width > 0) tag += " WIDTH=" + std::to_string(Width);
  if (Height > 0) tag += " HEIGHT=" + std::to_string(Height);
  if (Width > 0 || Height > 0) tag += Units == uChar ? " UNITS=EN" : " UNITS=PIXEL";
  if (!CustomOptions.empty()) tag += " " + CustomOptions;
  HttpWriteLn(tag + ">");
}

void THttpSelect::WriteOption(const std::string& item) {
  // "2|Two" gives value "2" and shown text "Two". Without a bar, the whole item is both.
  size_t bar = item.find('|');
  std::string value = bar == std::string::npos ? item : item.substr(0, bar);
  std::string shown = bar == std::string::npos ? item : item.substr(bar + 1);
  bool selected = false, disabled = false;
  std::string error;
  const bool remembered = remembered_ != nullptr && remembered_->Count() > 0;
  // Remembered values win when there are any. Otherwise Selection decides, compared ignoring case.
  if (AutoRemember) selected = remembered && remembered_->IndexOf(value) >= 0;
  if (!AutoRemember || !remembered) selected = SameText(Selection, value);
  // The handler may change the selection, disable the option or attach an error text before the
  // tag is built.
  if (OnCustomiseOption) OnCustomiseOption(shown, selected, disabled, error);

  std::string line = "<OPTION VALUE=\"" + value + "\"";
  if (selected) line += " SELECTED";
  if (disabled) line += " DISABLED";
  if (!error.empty()) line += " ERROR=\"" + error + "\"";
  HttpWriteLn(line + ">" + shown + "</OPTION>");
}

void THttpSelect::WriteSelectEnd() {
  HttpWriteLn("</SELECT>");
  remembered_.reset();
}

}  // namespace qv
