// Page components of the engine: the template filter (entries, IF blocks and
// conditions), the cookie component with its value scrambling, and the
// selection list.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/HttpEng.h"
#include "engine/HttpLimits.h"

namespace qv {

struct TFilterRunState;  // RequestContext.h

// ---- template filter ------------------------------------------------------------------------

// Called for every entry in an active part of a template. Handled is true on
// entry; the handler writes the replacement through HttpWrite (or the engine's
// Write) or sets Handled to false to let the filter's fallbacks apply.
using THttpEntryEvent = std::function<void(const std::string& entryName, bool& handled)>;
// Called for a bare name inside an IF or ELSEIF condition; Value is false on entry.
using THttpLogicalEntryEvent = std::function<void(const std::string& entryName, bool& value)>;

// Returned by FindEntryEnd when the text after a delimiter is no entry.
constexpr size_t kNoEntryEnd = static_cast<size_t>(-1);

// Where the entry that starts at `start` (the character right after the
// opening delimiter) ends: the index of its closing delimiter, or kNoEntryEnd
// when the text breaks the entry rules, so that it stays plain text.
size_t FindEntryEnd(const std::string& text, size_t start, char delimiter,
                    int maxEntryLength = kDefaultMaxEntryLength);

// True when a filter run over text would meet an entry: a "%" or "#" that
// FindEntryEnd closes. Text without one comes out of the filter as it went in.
bool HasEntry(const std::string& text, int maxEntryLength = kDefaultMaxEntryLength);

// The operators a condition splits at; the first one found outside quotation
// marks and parentheses wins.
enum class TConditionOperator { None, And, Or, Xor, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

struct TSplitCondition {
  TConditionOperator op = TConditionOperator::None;
  std::string left;
  std::string right;
};

// Splits a condition into left part, operator and right part (op None when
// the text holds no operator). Redundant outer parentheses are removed first;
// NOT x comes back as True XOR x.
TSplitCondition SplitCondition(const std::string& text);

// The value of an operand: VAL(x), FORMVAR(name) and SERVERVAR(name) are
// evaluated (the variables come back in quotation marks, as text); anything
// else is returned unchanged.
std::string EvaluateOperand(const std::string& text);

// Base of the filter components: copies a template to the output and
// replaces its entries.
class THttpTextFilterComponent : public THttpComponent {
 public:
  explicit THttpTextFilterComponent(TComponent* owner = nullptr) : THttpComponent(owner) {}
  std::string ClassName() const override { return "THttpTextFilterComponent"; }

  // Writes the template through HttpWrite (so it honours the output capture),
  // replacing every entry and switching IF blocks on and off.
  void FilterText(const std::string& text);
  // The value of an IF or ELSEIF condition.
  bool EvaluateCondition(const std::string& text);

  THttpEntryEvent OnHttpEntry;
  THttpLogicalEntryEvent OnHttpLogicalEntry;
  int MaxEntryLength = kDefaultMaxEntryLength;

 private:
  void ProcessEntry(const std::string& entry, TFilterRunState& state);
  void WriteFallback(const std::string& entry);
};

// A filter over a list of lines.
class THttpMemoFilter : public THttpTextFilterComponent {
 public:
  explicit THttpMemoFilter(TComponent* owner = nullptr) : THttpTextFilterComponent(owner) {}
  std::string ClassName() const override { return "THttpMemoFilter"; }

  // Filters Text, every line followed by CR LF.
  void Render() override;

  // The component owns its lines; assigning copies them.
  TStringList Text;
};

// ---- cookie component -----------------------------------------------------------------------

// Reversible byte scrambling of cookie values for numeric keys (k > 0).
std::string ScrambleText(const std::string& text, long long k);
std::string UnscrambleText(const std::string& text, long long k);

// One named browser cookie, optionally enciphered. Works through GlobalEngine,
// so only while a request runs.
class THttpCookie : public TComponent {
 public:
  explicit THttpCookie(TComponent* owner = nullptr);
  std::string ClassName() const override { return "THttpCookie"; }

  // Renames the component; a cookie name that still follows the old component
  // name (letter case ignored) follows the new one.
  void SetName(const std::string& name);

  // expires: a date-time; 0 gives a cookie without expiry date, a negative
  // value deletes the cookie.
  void SetCookieValue(const std::string& value, TDateTime expires);
  void DeleteCookie() { SetCookieValue("", -1); }
  // The cookie's value, or def when the browser sent none or an empty one.
  std::string GetCookieValue(const std::string& def);

  std::string CookieName;
  std::string Domain;
  std::string Path;
  bool Secure = false;
  bool Encrypted = false;
  std::string EncryptionKey;
  // Out of the page scripts' reach, and kept from requests that other sites'
  // pages make ("Strict", "Lax"; "" sends no SameSite attribute).
  bool HttpOnly = false;
  std::string SameSite;

 private:
  std::string Encipher(const std::string& value) const;
  std::string Decipher(const std::string& value) const;
};

// ---- selection list -------------------------------------------------------------------------

enum TUnits { uPixel, uChar };

// Lets the application change an option as it is written.
using TCustomiseOptionEvent = std::function<void(std::string& showedText, bool& selected, bool& disabled,
                                                 std::string& errorMessage)>;

// An HTML SELECT list from Items ("value|shown" or one text for both).
class THttpSelect : public THttpComponent {
 public:
  explicit THttpSelect(TComponent* owner = nullptr) : THttpComponent(owner) {}
  ~THttpSelect() override;
  std::string ClassName() const override { return "THttpSelect"; }

  // Renames the component; a variable name that still follows the old
  // component name (letter case ignored) follows the new one.
  void SetName(const std::string& name);

  void Render() override;
  void WriteSelectStart();
  void WriteOption(const std::string& item);
  void WriteSelectEnd();

  bool AutoRemember = false;
  std::string CustomOptions;
  TStringList Items;
  bool MultipleChoice = false;
  std::string VariableName;
  std::string Selection;
  int NumberShown = 0;
  int Width = 0;
  int Height = 0;
  bool Sorted = false;
  TUnits Units = uPixel;
  TCustomiseOptionEvent OnCustomiseOption;

 private:
  // The values sent for VariableName, held from WriteSelectStart to WriteSelectEnd.
  std::unique_ptr<TStringList> remembered_;
};

}  // namespace qv
