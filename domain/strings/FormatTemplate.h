#pragma once
#include <initializer_list>
#include <string>

// Fills a printf-style template from the string table with string arguments. Only "%s" (the next
// argument, or nothing when the arguments have run out) and "%%" (a percent sign) are understood;
// any other "%" sequence is printed as it stands. A wrong template gives a wrong text, never a
// crash.
std::wstring FormatTemplate(const std::wstring& pattern, std::initializer_list<std::wstring> arguments);
