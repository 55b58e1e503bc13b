/*
 * Win32 last page: one static label per line of the model's finish text, filled in by Show.
 */
#include "installer/Wizard.h"
#include "installer/win32/Pages.h"

namespace qv::installer::win32 {

void FinishPage::Create() {
  // The label count is fixed here from the lines the model gives at creation; labels are 30 pixels
  // apart.
  const size_t count = Model().FinishLines().size();
  for (size_t i = 0; i < count; ++i) {
    // The heading and the login stand out.
    const bool bold = i == 0 || i == 5;
    Add(L"STATIC", "", SS_LEFT, kMargin, kPageTop + static_cast<int>(i) * 30, kPageWidth, 24,
        kFinishLabel1 + static_cast<int>(i), bold ? context_.fonts->bold : nullptr);
  }
}

void FinishPage::Show() {
  const Lines texts = Model().FinishLines();
  // Only as many lines as there are both labels and texts are set.
  for (size_t i = 0; i < controls_.size() && i < texts.size(); ++i) SetText(controls_[i], texts[i]);
}

}  // namespace qv::installer::win32
