// The dates and times of the pages and files.
#include "engine/Dates.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/Classes.h"  // Trim

namespace qv {

// Civil-date conversions (proleptic Gregorian), days relative to 1970-01-01.
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Treats March as the first month, so January and February count in the previous year and the
  // leap day ends the year. For 1970-03-01: era 4, yoe 370, doy 0, doe 135139, and 584388 + 135139
  // - 719468 gives 59, which is 31 + 28 days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // This is the inverse of DaysFromCivil. Adding 719468 counts days from 0000-03-01, and era uses
  // floor division so that negative days land in the right 400-year cycle.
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
  // Floor division keeps rest in 0..86399999 for dates before the epoch. For ms = -1, days is -1
  // and rest is 86399999, which decodes as 23:59:59.999 of the previous day.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  TDateParts p{};
  CivilFromDays(days - kEpochOffsetDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(rest / 3600000);
  p.minute = static_cast<int>(rest / 60000 % 60);
  p.second = static_cast<int>(rest / 1000 % 60);
  p.millisecond = static_cast<int>(rest % 1000);
  // Unix day 0 gives (0 + 4) % 7 = 4, and adding one yields 5, which is Thursday when Sunday is 1.
  int64_t dow = (days - kEpochOffsetDays + 4) % 7;  // 1970-01-01 was a Thursday
  if (dow < 0) dow += 7;
  p.dayOfWeek = static_cast<int>(dow) + 1;
  return p;
}

// The parts are not range-checked; out-of-range values simply shift the result.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffsetDays;
  return static_cast<double>(days) + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / 86400000.0;
}

namespace {

// Writes value (0 <= value < 10^width) with leading zeros.
char* PutDigits(char* at, int value, int width) {
  // Digits are written right to left, so a value needing more than width digits keeps only its low
  // digits.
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
  // Exactly eight bytes with no terminator; the string is built from the range.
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
  // Three fields means a date alone and six a full date-time. Four or five fields, or any trailing
  // byte (which makes n equal 7), are rejected.
  if (n != 3 && n != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 || se < 0)
    return false;
  out = EncodeDateTime(y, mo, d, h, mi, se);
  return true;
}

}  // namespace qv
