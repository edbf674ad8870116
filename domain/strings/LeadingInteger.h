#pragma once
#include <string>

// The integer at the start of a text, as C's atoi reads it: leading white space skipped, an
// optional sign, then decimal digits up to the first other character; no digits gives 0.
// Values beyond the 32-bit range are held at its ends.
int ParseLeadingInteger(const std::wstring& text);
