#pragma once
// What a test plants as a user of the machine would: links, and folders open to everyone.
#include <string>

// Whether the path is a link to a folder, as the folder's listing shows it.
bool IsFolderLink(const std::wstring& path);
// The Linux path of a Windows path under Wine, empty elsewhere.
std::wstring UnixPath(const std::wstring& path);
// Makes `link` a link to the folder (or file) `target`. Wine 8's CreateSymbolicLinkW makes
// nothing yet reports success; there a Unix link, which Wine shows as a folder link (a link to a
// file as that file), is made with ln.
bool PlantLink(const std::wstring& link, const std::wstring& target, bool toFolder = true);
bool PlantFolderLink(const std::wstring& link, const std::wstring& target);
// Gives everyone full control of the folder, and nobody else anything. Wine shows it as the
// Unix mode 0777: Everyone may write, delete, and delete what is inside.
bool OpenToEveryone(const std::wstring& path);
