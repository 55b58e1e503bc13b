// The process manager's list of running processes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Classes.h"

namespace qv {

// A process id as the page shows it: upper-case hexadecimal, at least four
// digits (4 is "0004", 420 is "01A4", 70000 is "11170").
std::string ProcessIdText(uint32_t id);

// The processes of one snapshot, in its order: names[i] is the program name
// of the process whose id (ProcessIdText) is ids[i]. Without a snapshot both
// lists stay empty.
void ProcessList(TStringList& names, TStringList& ids);

}  // namespace qv
