#pragma once
// The run log's copy in a file that the program's caller names (/log:PATH), as deployment tools
// collect logs from a path of their own. The program runs as administrator and the path may lie in
// a folder others can write to, so the file is only ever created or appended to, and a link, a
// folder or a device standing at the path, or a file with other names (hard links), is refused.
#include <string>

// Checks the path (creating an empty file when there is none) and sends every later entry there
// too; false, with `why` saying why, when the path is refused (nothing is sent there then). An
// empty path stops the copy.
[[nodiscard]] bool SetRunLogCopy(const std::wstring& path, std::wstring& why);
// The path entries go to as well; empty when there is none.
std::wstring RunLogCopyPath();

// Appends an entry's bytes to the copy, checked again at each opening: a link planted meanwhile
// gets nothing. Called by the run log.
void AppendToRunLogCopy(const std::string& entry);
