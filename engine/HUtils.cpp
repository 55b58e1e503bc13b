// The template filter of the page components: entries, IF blocks and
// conditions. The cookie component is in HUtilsCookie.cpp, the selection list
// in HUtilsSelect.cpp.
#include "engine/HUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/RequestContext.h"

namespace qv {

namespace {

// What the filter's fallbacks use to tell "no such variable" from an empty one.
const char* const kNotAvailable = "#1NOT_AVAILABLE#1";

inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

inline int Wrap(int index, int count) {
  int r = index % count;
  return r < 0 ? r + count : r;
}

// Compares the bytes of s at pos with an upper-case ASCII word, ignoring case.
bool HasWordAt(const std::string& s, size_t pos, const char* word) {
  size_t n = std::strlen(word);
  if (pos + n > s.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (UpCase(s[pos + i]) != word[i]) return false;
  }
  return true;
}

bool StartsWithWord(const std::string& s, const char* word) { return HasWordAt(s, 0, word); }

// Characters an entry name may always contain: letters, digits, the listed
// punctuation and every byte from 127 up.
// Built by the compiler: every request runs the filter, and a table built at
// start-up would cost each of them the loop.
struct EntryCharTable {
  bool plain[256] = {};
  constexpr EntryCharTable() {
    for (int c = 0; c < 256; ++c)
      plain[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 127;
    for (const char* p = "$.:;=?@[\\]^_`{|}~"; *p; ++p) plain[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr EntryCharTable kEntryChars;

// The entry text so far (start..i, the blank at i included) opens an IF or
// ELSEIF, whose conditions may hold blanks.
bool OpensCondition(const std::string& text, size_t start, size_t i) {
  size_t len = i - start + 1;
  if (len >= 3 && (HasWordAt(text, start, "IF ") || HasWordAt(text, start, "IF("))) return true;
  if (len >= 7 && (HasWordAt(text, start, "ELSEIF ") || HasWordAt(text, start, "ELSEIF("))) return true;
  return false;
}

// The text between index b and e (exclusive) has balanced parentheses outside
// quotation marks: never more closings than openings, as many of each at the end.
bool BalancedParentheses(const std::string& s, size_t b, size_t e) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = b; i < e; ++i) {
    char c = s[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth < 0) return false;
      }
    }
  }
  return depth == 0;
}

// Length of s without its trailing blanks and control characters.
size_t TrimmedEnd(const std::string& s, size_t end) {
  while (end > 0 && IsBlankOrControl(s[end - 1])) --end;
  return end;
}

// A text of at least two characters that begins with a quotation mark loses
// its first and last characters.
std::string Unquote(const std::string& s) {
  if (s.size() > 1 && s[0] == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The text between a function prefix ("VAL(" and the like) and the last
// character of the operand.
std::string Argument(const std::string& text, size_t prefix) {
  if (text.size() <= prefix + 1) return std::string();
  return text.substr(prefix, text.size() - prefix - 1);
}

// Decimal conversion for numeric comparisons. A text that is not a complete
// decimal number counts as 0, so a stray form value cannot end the request.
double ToNumber(const std::string& text) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  double v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || std::isnan(v)) return 0;
  return v;
}

// Restores the filter's level or run index however the scope is left: an
// exception from a handler that the application catches must not leave the
// indexes pointing at another run's IF state.
class IndexRestore {
 public:
  explicit IndexRestore(int& index) : index_(index), saved_(index) {}
  ~IndexRestore() { index_ = saved_; }
  IndexRestore(const IndexRestore&) = delete;
  IndexRestore& operator=(const IndexRestore&) = delete;

 private:
  int& index_;
  int saved_;
};

inline bool IsActive(const TFilterRunState& st) {
  // IF blocks nested deeper than the state holds are dropped as a whole.
  return st.depth < kFilterDepths && st.active[static_cast<size_t>(st.depth)];
}

}  // namespace

// ---- entries ----------------------------------------------------------------------------------

size_t FindEntryEnd(const std::string& text, size_t start, char delimiter, int maxEntryLength) {
  if (start >= text.size() || maxEntryLength < 0) return kNoEntryEnd;
  const size_t rest = text.size() - start;
  // An argument list may make the entry longer (or, past that length,
  // shorter): the limit is kMaxEntryLengthWithArguments when a "(" stands
  // among the first maxEntryLength - 1 characters. The text after most
  // delimiters ends or breaks its entry well within maxEntryLength, so that
  // is looked at only when the scan gets there.
  const size_t lookAhead = std::min(rest, maxEntryLength > 0 ? static_cast<size_t>(maxEntryLength - 1) : size_t{0});
  const auto withArguments = [&] {
    return lookAhead > 0 && std::memchr(text.data() + start, '(', lookAhead) != nullptr;
  };
  const size_t argumentsLimit = static_cast<size_t>(kMaxEntryLengthWithArguments);
  size_t limit = static_cast<size_t>(maxEntryLength);
  bool limitKnown = limit >= argumentsLimit;
  if (limitKnown && withArguments()) limit = argumentsLimit;

  int openings = 0, closings = 0;
  bool quoted = false;
  size_t end = start + std::min(rest, limit + 1);
  for (size_t i = start;; ++i) {
    if (i == end) {
      if (limitKnown || end == text.size() || !withArguments()) return kNoEntryEnd;
      limitKnown = true;
      end = start + std::min(rest, argumentsLimit + 1);
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == static_cast<unsigned char>(delimiter) && !quoted)
      return (i > start && openings == closings) ? i : kNoEntryEnd;
    if (c < 32) return kNoEntryEnd;
    if (kEntryChars.plain[c]) continue;
    switch (c) {
      case '"':
        if (openings == 0) return kNoEntryEnd;
        quoted = !quoted;
        break;
      case '(':
        if (!quoted) ++openings;
        break;
      case ')':
        if (quoted) break;
        if (openings == 0) return kNoEntryEnd;
        ++closings;
        break;
      case ',':
        if (!quoted && openings == 0) return kNoEntryEnd;
        break;
      case '<':
      case '>':
        if (openings == 0) return kNoEntryEnd;
        break;
      case ' ':
        if (!quoted && openings == 0 && !OpensCondition(text, start, i)) return kNoEntryEnd;
        break;
      default:  // ! # % & ' * + - / (and the other delimiter)
        if (!quoted) return kNoEntryEnd;
        break;
    }
  }
}

// ---- conditions -------------------------------------------------------------------------------

TSplitCondition SplitCondition(const std::string& text) {
  TSplitCondition result;
  std::string t = Trim(text);
  while (t.size() >= 2 && t.front() == '(' && t.back() == ')' && BalancedParentheses(t, 1, t.size() - 1))
    t = t.substr(1, t.size() - 2);

  auto split = [&](TConditionOperator op, size_t leftEnd, size_t rightBegin) {
    result.op = op;
    result.left = Trim(t.substr(0, leftEnd));
    result.right = Trim(t.substr(rightBegin));
    return result;
  };

  bool quoted = false;
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (depth == 0) {
      if (c == ' ' || c == '(') {
        const size_t e = TrimmedEnd(t, i);
        auto joinedBy = [&](const char* word) {  // " WORD" or ")WORD" ends the text before
          size_t n = std::strlen(word);
          return e >= n + 1 && (t[e - n - 1] == ' ' || t[e - n - 1] == ')') && HasWordAt(t, e - n, word);
        };
        if (joinedBy("OR")) return split(TConditionOperator::Or, e - 2, i);
        if (joinedBy("AND")) return split(TConditionOperator::And, e - 3, i);
        if (joinedBy("XOR")) return split(TConditionOperator::Xor, e - 3, i);
        if ((e >= 3 && HasWordAt(t, e - 3, "NOT")) || (e >= 4 && t[e - 1] == '(' && HasWordAt(t, e - 4, "NOT"))) {
          // NOT x is evaluated as True XOR x.
          result.op = TConditionOperator::Xor;
          result.left = "True";
          result.right = Trim(t.substr(i));
          return result;
        }
      }
      if (c == '<') {
        char next = i + 1 < t.size() ? t[i + 1] : '\0';
        if (next == '>') return split(TConditionOperator::NotEqual, i, i + 2);
        if (next == '=') return split(TConditionOperator::LessEqual, i, i + 2);
        return split(TConditionOperator::Less, i, i + 1);
      }
      if (c == '=') return split(TConditionOperator::Equal, i, i + 1);
      if (c == '>') {
        if (i + 1 < t.size() && t[i + 1] == '=') return split(TConditionOperator::GreaterEqual, i, i + 2);
        return split(TConditionOperator::Greater, i, i + 1);
      }
    }
    if (c == '(')
      ++depth;
    else if (c == ')')
      --depth;
  }
  // No operator: the condition itself, without its redundant parentheses.
  result.left = t;
  return result;
}

std::string EvaluateOperand(const std::string& text) {
  if (text.size() <= 2) return text;
  if (StartsWithWord(text, "VAL(")) return Unquote(EvaluateOperand(Argument(text, 4)));
  if (StartsWithWord(text, "FORMVAR(")) {
    std::string name = Unquote(EvaluateOperand(Argument(text, 8)));
    return "\"" + HttpGetVariable(name, "") + "\"";
  }
  if (StartsWithWord(text, "SERVERVAR(")) {
    std::string name = Unquote(EvaluateOperand(Argument(text, 10)));
    return "\"" + HttpGetServerVariable(name) + "\"";
  }
  return text;
}

bool THttpTextFilterComponent::EvaluateCondition(const std::string& text) {
  TSplitCondition sc = SplitCondition(text);
  switch (sc.op) {
    case TConditionOperator::And:
      return EvaluateCondition(sc.left) && EvaluateCondition(sc.right);
    case TConditionOperator::Or:
      return EvaluateCondition(sc.left) || EvaluateCondition(sc.right);
    case TConditionOperator::Xor:
      return EvaluateCondition(sc.left) != EvaluateCondition(sc.right);
    case TConditionOperator::None: {
      // Only a bare name goes to the application; without a handler even
      // "True" is false.
      const std::string& name = sc.left;
      if (!OnHttpLogicalEntry || name.find_first_of("\"()") != std::string::npos) return false;
      if (SameText(name, "False")) return false;
      if (SameText(name, "True")) return true;
      bool value = false;
      OnHttpLogicalEntry(name, value);
      return value;
    }
    default:
      break;
  }

  std::string left = EvaluateOperand(sc.left), right = EvaluateOperand(sc.right);
  bool numeric = false;
  for (std::string* operand : {&left, &right}) {
    if (operand->empty()) continue;
    if ((*operand)[0] == '"')
      *operand = operand->size() >= 2 ? operand->substr(1, operand->size() - 2) : std::string();
    else
      numeric = true;
  }

  int cmp;
  if (numeric) {
    double a = ToNumber(left), b = ToNumber(right);
    cmp = a < b ? -1 : (a > b ? 1 : 0);
  } else if (sc.op == TConditionOperator::Equal || sc.op == TConditionOperator::NotEqual) {
    cmp = SameText(left, right) ? 0 : 1;
  } else {
    cmp = left.compare(right);  // byte order, case-sensitive
  }
  switch (sc.op) {
    case TConditionOperator::Equal: return cmp == 0;
    case TConditionOperator::NotEqual: return cmp != 0;
    case TConditionOperator::Less: return cmp < 0;
    case TConditionOperator::LessEqual: return cmp <= 0;
    case TConditionOperator::Greater: return cmp > 0;
    case TConditionOperator::GreaterEqual: return cmp >= 0;
    default: return false;
  }
}

bool HasEntry(const std::string& text, int maxEntryLength) {
  // As the filter goes: a delimiter that opens no entry is plain text, and
  // the search goes on right after it. Each kind is looked for again only
  // once the search has passed the last one found.
  const char* const data = text.data();
  const size_t n = text.size();
  auto find = [data, n](char c, size_t from) {
    const void* at = from < n ? std::memchr(data + from, c, n - from) : nullptr;
    return at ? static_cast<size_t>(static_cast<const char*>(at) - data) : n;
  };
  size_t nextPercent = find('%', 0), nextHash = find('#', 0);
  for (;;) {
    const size_t p = nextPercent < nextHash ? nextPercent : nextHash;
    if (p >= n) return false;
    if (FindEntryEnd(text, p + 1, data[p], maxEntryLength) != kNoEntryEnd) return true;
    if (p == nextPercent) nextPercent = find('%', p + 1);
    else nextHash = find('#', p + 1);
  }
}

// ---- the filter -------------------------------------------------------------------------------

void THttpTextFilterComponent::FilterText(const std::string& text) {
  RequestContext& ctx = CurrentRequest();
  IndexRestore restoreRun(ctx.filterRun);
  ctx.filterRun = Wrap(ctx.filterRun + 1, kFilterRuns);
  TFilterRunState& st =
      ctx.filterState[static_cast<size_t>(Wrap(ctx.filterLevel, kFilterLevels))][static_cast<size_t>(ctx.filterRun)];
  st.depth = 0;
  st.active[0] = true;
  st.open[0] = true;

  const char* const data = text.data();
  const size_t n = text.size();
  // The next "%" and the next "#" at or after pos (n when there is none),
  // each looked for again only once the scan has passed it.
  size_t nextPercent = 0, nextHash = 0;
  auto find = [data, n](char c, size_t from) {
    const void* at = from < n ? std::memchr(data + from, c, n - from) : nullptr;
    return at ? static_cast<size_t>(static_cast<const char*>(at) - data) : n;
  };
  nextPercent = find('%', 0);
  nextHash = find('#', 0);
  size_t pos = 0;
  for (;;) {
    if (nextPercent < pos) nextPercent = find('%', pos);
    if (nextHash < pos) nextHash = find('#', pos);
    const size_t p = nextPercent < nextHash ? nextPercent : nextHash;
    if (p >= n) break;
    if (IsActive(st) && p > pos) HttpWriteBuffer(data + pos, static_cast<long long>(p - pos));
    const char delimiter = data[p];
    pos = p + 1;
    size_t close = FindEntryEnd(text, pos, delimiter, MaxEntryLength);
    if (close == kNoEntryEnd) {
      if (IsActive(st)) HttpWriteBuffer(&data[p], 1);
      continue;
    }
    std::string entry = Trim(text.substr(pos, close - pos));
    pos = close + 1;
    ProcessEntry(entry, st);
  }
  if (IsActive(st) && pos < n) HttpWriteBuffer(data + pos, static_cast<long long>(n - pos));
}

void THttpTextFilterComponent::ProcessEntry(const std::string& entry, TFilterRunState& st) {
  if (StartsWithWord(entry, "IF ") || StartsWithWord(entry, "IF(")) {
    const bool enclosingActive = IsActive(st);
    ++st.depth;
    if (st.depth >= kFilterDepths) return;  // too deep: the whole block is dropped
    const size_t d = static_cast<size_t>(st.depth);
    st.open[d] = true;
    if (enclosingActive) {
      bool r = EvaluateCondition(Trim(entry.substr(2)));
      st.active[d] = r;
      st.open[d] = !r;
    } else {
      st.active[d] = false;
    }
    return;
  }

  const bool isElseIf = StartsWithWord(entry, "ELSEIF ") || StartsWithWord(entry, "ELSEIF(");
  if (isElseIf || StartsWithWord(entry, "ELSE")) {
    // Without an open IF there is no branch to switch: the entry is ignored.
    if (st.depth == 0 || st.depth >= kFilterDepths) return;
    const size_t d = static_cast<size_t>(st.depth);
    if (st.open[d] && st.active[d - 1]) {
      bool r = isElseIf ? EvaluateCondition(Trim(entry.substr(6))) : true;
      st.active[d] = r;
      st.open[d] = !r;
    } else {
      st.active[d] = false;
    }
    return;
  }

  if (SameText(entry, "ENDIF")) {
    if (st.depth < kFilterDepths) {
      st.active[static_cast<size_t>(st.depth)] = true;
      st.open[static_cast<size_t>(st.depth)] = true;
    }
    if (st.depth > 0) --st.depth;
    return;
  }

  if (!IsActive(st)) return;
  size_t paren = entry.find('(');
  std::string name = paren == std::string::npos ? entry : Trim(entry.substr(0, paren));
  bool handled = false;
  if (OnHttpEntry) {
    handled = true;
    OnHttpEntry(name, handled);
  }
  if (!handled) WriteFallback(entry);
}

void THttpTextFilterComponent::WriteFallback(const std::string& entry) {
  std::string server = HttpGetServerVariable(entry);
  if (!server.empty() && server != kNotAvailable) {
    HttpWrite(server);
    return;
  }
  if (entry == "RANDOM_HIDDEN_INPUT") {
    TDateParts t = DecodeDateTime(platform::Now());
    HttpWrite("<INPUT TYPE=\"HIDDEN\" NAME=\"RANDOM_HIDDEN_INPUT\" VALUE=\"" +
              std::to_string(t.hour * 3600 + t.minute * 60 + t.second) + "\">");
    return;
  }
  std::string value = HttpGetVariable(entry, kNotAvailable);
  if (value != kNotAvailable) {
    HttpWrite(value);
    return;
  }
  if (entry == "TIME")
    HttpWrite(TimeToStr(platform::Now()));
  else if (entry == "DATE")
    HttpWrite(DateToStr(platform::Now()));
}

void THttpMemoFilter::Render() {
  RequestContext& ctx = CurrentRequest();
  IndexRestore restoreLevel(ctx.filterLevel);
  ctx.filterLevel = Wrap(ctx.filterLevel + 1, kFilterLevels);
  FilterText(Text.Text());
}

}  // namespace qv
