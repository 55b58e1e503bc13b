// Dates and times of the pages and files: the system short date
// "YYYY-MM-DD", the long time "HH:MM:SS" and their parts.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

using platform::TDateTime;

// Short date "YYYY-MM-DD", long time "HH:MM:SS", date-time "date time".
std::string DateToStr(TDateTime t);
std::string TimeToStr(TDateTime t);
std::string DateTimeToStr(TDateTime t);
// Parses DateTimeToStr's form (a date alone means midnight); false when malformed.
bool TryStrToDateTime(const std::string& s, TDateTime& out);
// Broken-down parts of a date-time.
struct TDateParts {
  int year, month, day, hour, minute, second, millisecond, dayOfWeek;  // dayOfWeek 1 = Sunday
};
TDateParts DecodeDateTime(TDateTime t);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

}  // namespace qv
