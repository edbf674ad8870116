#pragma once
// The update manifest (update.xml): the map between release dates and version names, the
// device's latest version, and the upgrade path with its image URL, digest and description.
// It is read from disk once; every reader works on that one document, so what the lookup
// learns cannot change between two readings.
#include <windows.h>
#include <msxml2.h>

#include <cstddef>
#include <string>

#include "platform/Holders.h"

// A manifest is a few kilobytes; anything above this is not one and is refused unread.
constexpr size_t kMaxManifestBytes = 1024 * 1024;


// What the manifest offers the installed firmware: the device's latest version, and the upgrade
// path's target with its image URL, digest and description (an absent element reads as empty).
struct ManifestOffer {
    std::wstring latest;
    std::wstring target;
    std::wstring url;
    std::wstring md5;
    std::wstring description;
};

class CManifest {
public:
    // Reads the file; false for a missing, oversized, DTD-carrying, UTF-16 or malformed one.
    // Needs COM on the calling thread, which must also be the one that reads.
    [[nodiscard]] bool Load(const std::wstring& path);
    bool IsLoaded() const { return static_cast<bool>(m_document); }

    // The version of the first map whose date matches (A to Z case folded); the output is set
    // only on success.
    bool FindVersionByDate(const std::wstring& date, std::wstring& version) const;
    // The date of the first map whose version matches; the output is set only on success.
    bool FindDateByVersion(const std::wstring& version, std::wstring& date) const;
    // The offer for the installed version. The description is the Chinese one for a Chinese
    // user when there is one, else the English one. True only for a complete upgrade path; the
    // latest version is filled in whenever the device entry names it, even without a path.
    bool ReadOffer(const std::wstring& installedVersion, bool chineseUser, ManifestOffer& offer) const;

private:
    ComPtr<IXMLDOMDocument2> m_document;
};
