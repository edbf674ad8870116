#pragma once
// String tables in tests: texts looked up as the wizard shows them, and tables made from the
// shipped one with some entries pointed at the test's own server or folders.
#include <string>

class CBiosSheet;

// The entry's text as the sheet's table gives it (empty, and a test failure, when it lacks it).
std::wstring Text(const CBiosSheet& sheet, const wchar_t* name);

// A value as a table holds it: quoted, with backslashes and quotes escaped.
std::string TableValue(const std::wstring& text);

// Replaces the raw text (quotes included) of one entry; a test failure when there is none.
void ReplaceTableEntry(std::string& xml, const std::string& name, const std::string& raw);
