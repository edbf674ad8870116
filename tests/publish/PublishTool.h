#pragma once
// BiosPublish.exe started as the maker starts it, and the files its tests give it.
#include <windows.h>

#include <string>
#include <vector>

struct ToolRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<std::string> lines;   // standard output, and standard error unless kept apart
    std::vector<std::string> errors;  // standard error when kept apart
};

// Runs the tool with the arguments; `input`, when given, is its standard input. With
// `separateErrors` the two streams are kept apart.
ToolRun Publish(const std::wstring& arguments, const std::string* input = nullptr, bool separateErrors = false);

// The signing key's passphrase, as a script gives it through a pipe.
inline const std::string kPassphrase = "correct horse battery\n";

std::wstring Quote(const std::wstring& text);
// Bytes of that size that differ with `fill`.
std::string Image(char fill, size_t size);
std::string Md5Of(const std::string& bytes);
std::string Sha256Of(const std::string& bytes);
// A manifest the check finds clean with one path, 1.09 to 1.10, naming the image by both digests.
std::string CleanManifest(const std::string& image);
// The text with the first `from` replaced.
std::string Replaced(std::string text, const std::string& from, const std::string& to);
