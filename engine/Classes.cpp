#include "engine/Classes.h"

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
    long long n = Write(p, count);
    if (n <= 0) throw Exception("Stream write error");
    p += n;
    count -= n;
  }
}

long long TStream::CopyFrom(TStream& source, long long count) {
  char buf[65536];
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

long long TMemoryStream::Read(void* buffer, long long count) {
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

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
  platform::Handle h = platform::InvalidHandle;
  switch (mode) {
    case OpenRead: h = platform::OpenShared(path, platform::OpenMode::Read); break;
    case Create: h = platform::CreateFileHandle(path); break;
    case OpenReadWrite: h = platform::OpenShared(path, platform::OpenMode::ReadWrite); break;
    case Append: h = platform::OpenAppend(path); break;
  }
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

static inline unsigned char Up(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Up(static_cast<unsigned char>(a[i])), y = Up(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string UpperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(Up(static_cast<unsigned char>(c)));
  return s;
}

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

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
  if (i >= t.size()) return def;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return def;
    unsigned d = static_cast<unsigned>(t[i] - '0');
    if (v > (9223372036854775807ULL - d) / 10) return def;
    v = v * 10 + d;
  }
  return neg ? -static_cast<long long>(v) : static_cast<long long>(v);
}

int StrToIntDef(const std::string& s, int def) {
  long long v = StrToInt64Def(s, def);
  if (v < -2147483648LL || v > 2147483647LL) return def;
  return static_cast<int>(v);
}

std::string StringReplace(const std::string& s, const std::string& from, const std::string& to, bool all) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  for (;;) {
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
  return eq == std::string::npos ? std::string() : it.substr(eq + 1);
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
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
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    if (sorted_)
      Add(line);
    else
      items_.push_back(std::move(line));
  }
}

// ---- dates ------------------------------------------------------------------------------

// Civil-date conversions (proleptic Gregorian), days relative to 1970-01-01.
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

static constexpr int64_t kEpochOffsetDays = 25569;  // 1899-12-30 .. 1970-01-01

TDateParts DecodeDateTime(TDateTime t) {
  // Round to milliseconds, then split.
  double msTotal = std::floor(t * 86400000.0 + 0.5);
  int64_t ms = static_cast<int64_t>(msTotal);
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  TDateParts p{};
  CivilFromDays(days - kEpochOffsetDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(rest / 3600000);
  p.minute = static_cast<int>(rest / 60000 % 60);
  p.second = static_cast<int>(rest / 1000 % 60);
  p.millisecond = static_cast<int>(rest % 1000);
  int64_t dow = (days - kEpochOffsetDays + 4) % 7;  // 1970-01-01 was a Thursday
  if (dow < 0) dow += 7;
  p.dayOfWeek = static_cast<int>(dow) + 1;
  return p;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffsetDays;
  return static_cast<double>(days) + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / 86400000.0;
}

namespace {

// Writes value (0 <= value < 10^width) with leading zeros.
char* PutDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

}  // namespace

std::string DateToStr(TDateTime t) {
  TDateParts p = DecodeDateTime(t);
  char buf[32];
  // Listings format thousands of dates: the usual years without a format call.
  if (p.year < 0 || p.year > 9999) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
  }
  char* at = PutDigits(buf, p.year, 4);
  *at++ = '-';
  at = PutDigits(at, p.month, 2);
  *at++ = '-';
  at = PutDigits(at, p.day, 2);
  return std::string(buf, at);
}

std::string TimeToStr(TDateTime t) {
  TDateParts p = DecodeDateTime(t);
  char buf[8];
  char* at = PutDigits(buf, p.hour, 2);
  *at++ = ':';
  at = PutDigits(at, p.minute, 2);
  *at++ = ':';
  at = PutDigits(at, p.second, 2);
  return std::string(buf, at);
}

std::string DateTimeToStr(TDateTime t) { return DateToStr(t) + " " + TimeToStr(t); }

bool TryStrToDateTime(const std::string& s, TDateTime& out) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  char tail;
  std::string t = Trim(s);
  int n = std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail);
  if (n != 3 && n != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 || se < 0)
    return false;
  out = EncodeDateTime(y, mo, d, h, mi, se);
  return true;
}

}  // namespace qv
