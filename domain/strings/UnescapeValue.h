#pragma once
#include <string>

// Turns a string-table entry's raw text into its value, in place: only text between double
// quotes counts, a backslash inside quotes keeps the next character, and \n is a line feed.
void UnescapeValue(std::wstring& text);
