/*
 * Provides the byte streams, text helpers and string list the engine builds on. TStream's
 * WriteAll, CopyFrom and ReadToEnd loop over the Read and Write of its subclasses. TMemoryStream
 * works over a string with its own position, and TFileStream and THandleStream work over platform
 * handles. The text helpers handle case through UpCase and trim every byte up to blank.
 * TStringList holds lines, optionally kept sorted without regard to case, and reads "name=value"
 * lines through IndexOfName, Values and SetValue.
 */
#include "engine/Classes.h"

#include "engine/HttpLimits.h"
#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv {

// ---- streams -------------------------------------------------------------------

void TStream::WriteAll(const void* buffer, long long count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    // Write may take fewer bytes than asked, so the loop resumes after them; a call that takes
    // none or fails throws rather than spinning.
    long long n = Write(p, count);
    if (n <= 0) throw Exception("Stream write error");
    p += n;
    count -= n;
  }
}

// A count of zero or less copies until the source reads nothing or fails, while a positive count
// stops at that count. The result is the number of bytes copied, which may fall short; a failed
// write throws.
long long TStream::CopyFrom(TStream& source, long long count) {
  char buf[kFileReadChunk];
  long long total = 0;
  for (;;) {
    long long want = sizeof buf;
    if (count > 0) want = std::min<long long>(want, count - total);
    if (want <= 0) break;
    long long n = source.Read(buf, want);
    if (n <= 0) break;
    WriteAll(buf, n);
    total += n;
  }
  return total;
}

// Appends to out without clearing it; on a read error it returns false and keeps what was already
// read.
bool TStream::ReadToEnd(std::string& out) {
  char buf[kFileReadChunk];
  for (;;) {
    long long n = Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

long long TMemoryStream::Read(void* buffer, long long count) {
  // A position seeked past the end gives a negative avail, so nothing is read.
  long long avail = static_cast<long long>(data_.size()) - pos_;
  if (count <= 0 || avail <= 0) return 0;
  long long n = std::min(avail, count);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

long long TMemoryStream::Write(const void* buffer, long long count) {
  if (count <= 0) return 0;
  const size_t at = static_cast<size_t>(pos_);
  // At the end it appends; elsewhere it overwrites in place and grows the string when needed.
  // Writing 2 bytes at position 6 of a 4-byte stream gives 8 bytes, with bytes 4 and 5 zero.
  if (at == data_.size()) {
    data_.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
  } else {
    const size_t end = at + static_cast<size_t>(count);
    if (end > data_.size()) data_.resize(end);
    std::memcpy(&data_[at], buffer, static_cast<size_t>(count));
  }
  pos_ += count;
  return count;
}

bool TMemoryStream::Seek(long long position) {
  if (position < 0) return false;
  pos_ = position;
  return true;
}

long long TMemoryStream::AppendRead(TStream& source, long long count) {
  if (count <= 0) return 0;
  // Away from the end, the bytes go through a temporary string and Write, overwriting at the
  // position.
  if (static_cast<size_t>(pos_) != data_.size()) {
    std::string piece(static_cast<size_t>(count), '\0');
    long long n = source.Read(piece.data(), count);
    if (n > 0) Write(piece.data(), n);
    return n;
  }
  const size_t have = data_.size();
  // At the end, the source reads straight into the grown string, which is then cut back to what
  // arrived; a failed read keeps nothing, but its result is still returned.
  data_.resize(have + static_cast<size_t>(count));
  long long n = source.Read(data_.data() + have, count);
  data_.resize(have + static_cast<size_t>(n > 0 ? n : 0));
  pos_ = static_cast<long long>(data_.size());
  return n;
}

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
  platform::Handle h = platform::InvalidHandle;
  switch (mode) {
    case OpenRead: h = platform::OpenShared(path, platform::OpenMode::Read); break;
    case Create: h = platform::CreateFileHandle(path); break;
    case OpenReadWrite: h = platform::OpenShared(path, platform::OpenMode::ReadWrite); break;
    case Append: h = platform::OpenAppend(path); break;
  }
  // A failed open throws with the path and the platform's error text; a failed create gets its own
  // wording.
  if (h == platform::InvalidHandle) {
    std::string reason = platform::LastErrorText();
    if (mode == Create) throw Exception("Cannot create file \"" + path + "\". " + reason);
    throw Exception("Cannot open file \"" + path + "\". " + reason);
  }
  fd_ = h;
}

TFileStream::~TFileStream() {
  if (fd_ != platform::InvalidHandle) platform::CloseFile(fd_);
}

long long TFileStream::Read(void* buffer, long long count) {
  if (count <= 0) return 0;
  return platform::ReadHandle(fd_, buffer, static_cast<size_t>(count));
}

long long TFileStream::Write(const void* buffer, long long count) {
  if (count <= 0) return 0;
  return platform::WriteHandle(fd_, buffer, static_cast<size_t>(count));
}

long long TFileStream::Position() const { return platform::TellHandle(fd_); }

long long TFileStream::Size() const { return platform::HandleFileSize(fd_); }

bool TFileStream::Seek(long long position) { return platform::SeekHandle(fd_, position) == position; }

long long THandleStream::Read(void* buffer, long long count) {
  if (count <= 0) return 0;
  return platform::ReadHandle(handle_, buffer, static_cast<size_t>(count));
}

long long THandleStream::Write(const void* buffer, long long count) {
  if (count <= 0) return 0;
  return platform::WriteHandle(handle_, buffer, static_cast<size_t>(count));
}

// ---- text helpers ------------------------------------------------------------------

int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  // Bytes that are equal as they stand are equal in any case: skip them a word
  // at a time (names and joined values often share long beginnings), then
  // compare case-insensitively from the first word that differs.
  size_t i = 0;
  for (uint64_t x, y; i + sizeof x <= n; i += sizeof x) {
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    // i stays at the start of the first word that differs, so the byte loop below finds the exact
    // byte.
    if (x != y) break;
  }
  for (; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(UpCase(a[i])), y = static_cast<unsigned char>(UpCase(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one string is a prefix of the other, ignoring case, the shorter one sorts first: "AB"
  // before "abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string UpperCase(std::string s) {
  for (char& c : s) c = UpCase(c);
  return s;
}

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Covers every byte up to 32, control bytes included; bytes of 128 and above are kept.
static inline bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string TrimLeft(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && IsTrimmed(s[b])) ++b;
  return s.substr(b);
}

std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && IsTrimmed(s[e - 1])) --e;
  return s.substr(0, e);
}

long long StrToInt64Def(const std::string& s, long long def) {
  std::string t = Trim(s);
  if (t.empty()) return def;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  // A sign with no digits, or any non-digit after trimming, gives def: " +42 " gives 42, and "4 2"
  // gives def.
  if (i >= t.size()) return def;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return def;
    unsigned d = static_cast<unsigned>(t[i] - '0');
    // Rejects any digit that would take v past 9223372036854775807, so "-9223372036854775808" also
    // gives def.
    if (v > (9223372036854775807ULL - d) / 10) return def;
    v = v * 10 + d;
  }
  return neg ? -static_cast<long long>(v) : static_cast<long long>(v);
}

int StrToIntDef(const std::string& s, int def) {
  long long v = StrToInt64Def(s, def);
  // A number outside int range gives def rather than a truncated value.
  if (v < -2147483648LL || v > 2147483647LL) return def;
  return static_cast<int>(v);
}

std::string StringReplace(const std::string& s, const std::string& from, const std::string& to, bool all) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  for (;;) {
    // Matching is case-sensitive and does not overlap: replacing "aa" in "aaa" makes one
    // replacement.
    size_t f = s.find(from, pos);
    if (f == std::string::npos) break;
    out.append(s, pos, f - pos);
    out += to;
    pos = f + from.size();
    if (!all) break;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// ---- string list ----------------------------------------------------------------------

void TStringList::SetSorted(bool sorted) {
  sorted_ = sorted;
  // Turning sorting on sorts stably, so items that are equal ignoring case keep their order;
  // turning it off leaves the order as it is.
  if (sorted_)
    std::stable_sort(items_.begin(), items_.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

void TStringList::Assign(std::vector<std::string> items) {
  items_ = std::move(items);
  auto less = [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; };
  if (sorted_ && !std::is_sorted(items_.begin(), items_.end(), less))
    std::stable_sort(items_.begin(), items_.end(), less);
}

void TStringList::Put(int i, std::string s) {
  if (sorted_) {
    // In a sorted list the new item moves to its sorted place, so index i may then hold another
    // item.
    Delete(i);
    Add(std::move(s));
  } else {
    items_[static_cast<size_t>(i)] = std::move(s);
  }
}

int TStringList::Add(std::string s) {
  if (!sorted_) {
    items_.push_back(std::move(s));
    return Count() - 1;
  }
  // upper_bound puts a new item after any item equal to it, so duplicates are kept in the order
  // they were added.
  auto it = std::upper_bound(items_.begin(), items_.end(), s,
                             [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  it = items_.insert(it, std::move(s));
  return static_cast<int>(it - items_.begin());
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) {
    Add(s);
    return;
  }
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, s);
}

void TStringList::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)], s)) return i;
  return -1;
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& it = items_[static_cast<size_t>(i)];
    size_t eq = it.find('=');
    if (eq == std::string::npos) continue;
    // The whole part before the first '=' must match, ignoring case: "CONTENT_LENGTH=5" matches
    // "content_length" but not "CONTENT"; the length test skips the compare for names of other
    // lengths.
    if (eq == name.size() && CompareText(it.substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Names(int i) const {
  const std::string& it = items_[static_cast<size_t>(i)];
  size_t eq = it.find('=');
  return eq == std::string::npos ? std::string() : it.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
  const std::string& it = items_[static_cast<size_t>(i)];
  size_t eq = it.find('=');
  // The value is everything after the first '=', so "A=b=c" gives "b=c".
  return eq == std::string::npos ? std::string() : it.substr(eq + 1);
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value removes the name, so SetValue never stores a name with an empty value.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i >= 0)
    Put(i, name + "=" + value);
  else
    Add(name + "=" + value);
}

std::string TStringList::Text() const {
  std::string out;
  size_t size = 0;
  // Every item, the last one included, gets CR LF; the size is summed first so out is allocated
  // once.
  for (const auto& s : items_) size += s.size() + 2;
  out.reserve(size);
  for (const auto& s : items_) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  items_.clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t start = i;
    while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
    std::string line = text.substr(start, i - start);
    // CR, LF and CR LF each end a line, and "\n\r" counts as two breaks, which gives an empty
    // item. A break at the very end adds no empty item, so SetText of Text() gives back items that
    // hold no CR or LF.
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    if (sorted_)
      Add(line);
    else
      items_.push_back(std::move(line));
  }
}

}  // namespace qv
