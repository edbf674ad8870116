#pragma once
// The update manifest (update.xml): the map between release dates and version names, the
// device's latest version, and the upgrade path with its image URL, digest and description.
// Every reader loads the file into its own document and releases it before returning.
#include <windows.h>
#include <msxml2.h>

#include <cstddef>
#include <string>

// A manifest is a few kilobytes; anything above this is not one and is refused unread.
constexpr size_t kMaxManifestBytes = 1024 * 1024;

// The version of the first map whose date matches (A to Z case folded); the output is set only
// on success.
bool FindVersionByDate(const std::wstring& manifestPath, const std::wstring& date, std::wstring& version);
// The date of the first map whose version matches; the output is set only on success.
bool FindDateByVersion(const std::wstring& manifestPath, const std::wstring& version, std::wstring& date);

// Reads the wrapper (first child) of a matching version entry into the update state's image URL,
// digest and description. False, with nothing written, when the entry is incomplete.
bool ReadReleaseInfo(IXMLDOMDocument* document, IXMLDOMNode* versionElement);
