/*
 * Latin-1 and UTF-16 conversion for Win32 controls, plus the control creation every page uses.
 */
#include "installer/win32/Controls.h"

namespace qv::installer::win32 {

std::wstring Widen(const std::string& latin1) {
  std::wstring out(latin1.size(), L'\0');
  // Each byte becomes the code point of the same value, which is how Latin-1 maps into Unicode;
  // 0xE9 stays 0xE9.
  for (size_t i = 0; i < latin1.size(); ++i) out[i] = static_cast<unsigned char>(latin1[i]);
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out(text.size(), '\0');
  // Code points up to 0xFF keep their value; any higher one, such as 0x20AC, becomes '?'.
  for (size_t i = 0; i < text.size(); ++i) out[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  return out;
}

std::string TextOf(HWND control) {
  // One extra slot for the terminator; the string is then cut to the count actually copied.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

void SetText(HWND control, const std::string& latin1) { ::SetWindowTextW(control, Widen(latin1).c_str()); }

std::string MemoText(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // CR LF goes between lines only, none after the last; no lines give an empty string.
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

void Page::SetVisible(bool visible) {
  for (HWND control : controls_) ::ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
}

HWND Page::Add(const wchar_t* kind, const std::string& text, DWORD style, int x, int y, int w, int h, int id,
               HFONT font, DWORD exStyle) {
  // WS_CHILD without WS_VISIBLE, so every added control starts hidden until SetVisible; the id
  // travels in the menu argument, which is how WM_COMMAND reports it.
  HWND control = ::CreateWindowExW(exStyle, kind, Widen(text).c_str(), WS_CHILD | style, x, y, w, h, context_.window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), context_.instance, nullptr);
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : context_.fonts->normal), FALSE);
  controls_.push_back(control);
  return control;
}

}  // namespace qv::installer::win32
