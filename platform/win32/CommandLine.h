// A command line for CreateProcessW, written so that the child's
// CommandLineToArgvW (and its C library) reads back exactly the arguments
// given. Private to platform/win32/; the platform tests check it.
#pragma once

#include <string>
#include <vector>

namespace qv::platform::win32 {

// One argument by the Windows rules: left as it is when it has no blank, tab,
// line end or quote and is not empty; otherwise quoted, with every quote
// escaped and the backslashes before a quote (or before the closing quote)
// doubled. Backslashes elsewhere stay single: "C:\a b\" is "\"C:\a b\\\"".
std::wstring QuoteArgument(const std::wstring& arg);

// The program's path in quotes (a path holds no quote; the first word is read
// without escapes) and each argument as QuoteArgument writes it.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace qv::platform::win32
