#pragma once
// What a failed test leaves for whoever reads its output later, when the test's own folders are
// gone: the run logs and the stand-in tools' records, printed into the test's output and copied to
// build/<arch>/Testing/kept/<suite>.<test>/ (the path is printed too).
#include <string>

// When the running test has failed so far: keeps the file, or a folder's files but the tools'
// programs and images, under the heading `what`.
void KeepIfFailed(const std::string& what, const std::wstring& path);
// Keeps text as the file `name`, for the test `test` ("Suite.Name").
void KeepText(const std::string& test, const std::string& what, const std::wstring& name, const std::string& text);
// The running test's name, "Suite.Name"; empty outside a test.
std::string RunningTestName();
