#pragma once
// The update manifest (update.xml): the map between release dates and version names, the
// device's latest version, and the upgrade path with its image URL, digest and description.
// Every reader loads the file into its own document and releases it before returning.
#include <cstddef>
#include <string>

// A manifest is a few kilobytes; anything above this is not one and is refused unread.
constexpr size_t kMaxManifestBytes = 1024 * 1024;

// The version of the first map whose date matches (A to Z case folded); the output is set only
// on success.
bool FindVersionByDate(const std::wstring& manifestPath, const std::wstring& date, std::wstring& version);
// The date of the first map whose version matches; the output is set only on success.
bool FindDateByVersion(const std::wstring& manifestPath, const std::wstring& version, std::wstring& date);

// What the manifest offers the installed firmware: the device's latest version, and the upgrade
// path's target with its image URL, digest and description (an absent element reads as empty).
struct ManifestOffer {
    std::wstring latest;
    std::wstring target;
    std::wstring url;
    std::wstring md5;
    std::wstring description;
};

// Reads the offer for the installed version. The description is the Chinese one for a Chinese
// user when there is one, else the English one. True only for a complete upgrade path; the
// latest version is filled in whenever the device entry names it, even without a path.
bool ReadOffer(const std::wstring& manifestPath, const std::wstring& installedVersion, bool chineseUser,
               ManifestOffer& offer);
