#pragma once
// The update manifest (update.xml): the map between release dates and version names, the
// device's latest version, and the upgrade path with its image URL, digest and description.
// It is read from disk once; every reader works on that one document, so what the lookup
// learns cannot change between two readings.
#include <windows.h>
#include <msxml2.h>

#include <cstddef>
#include <string>

#include "domain/discovery/Rollout.h"
#include "platform/Holders.h"
#include "platform/XmlDocument.h"

// A manifest is a few kilobytes; anything above this is not one and is refused unread.
constexpr size_t kMaxManifestBytes = 1024 * 1024;

// The description languages the wizard shows: Chinese to a Chinese user when there is one, else English.
constexpr wchar_t kChineseDescription[] = L"zh";
constexpr wchar_t kEnglishDescription[] = L"en";


// What the manifest offers the installed firmware: the device's latest version, and the upgrade
// path's target with its image URL, digests and description (an absent element reads as empty).
struct ManifestOffer {
    std::wstring latest;
    std::wstring target;
    std::wstring url;
    std::wstring md5;
    std::wstring description;
    std::wstring sha256;  // optional: when given, the image must match it as well as the MD5
    int rollout = kFullRollout;  // the share of tablets it goes to, in per cent (<rollout>)
};

class CManifest {
public:
    // Reads the file; false for a missing, oversized, DTD-carrying, UTF-16 or malformed one (the
    // reason goes to `failure` when given). Needs COM on the calling thread, which must also be
    // the one that reads.
    [[nodiscard]] bool Load(const std::wstring& path, XmlLoadFailure* failure = nullptr);
    // The same, and only when the signature file holds a valid signature of the very bytes that
    // are read, with the public key given as 128 hexadecimal digits.
    [[nodiscard]] bool LoadSigned(const std::wstring& path, const std::wstring& signaturePath,
                                  const std::wstring& publicKeyHex);
    bool IsLoaded() const { return static_cast<bool>(m_document); }
    // The document as read, for the publisher tool's checks; null before a successful load.
    IXMLDOMDocument2* Document() const { return m_document.Get(); }

    // The version of the first map whose date matches (A to Z case folded); the output is set
    // only on success.
    bool FindVersionByDate(const std::wstring& date, std::wstring& version) const;
    // The date of the first map whose version matches; the output is set only on success.
    bool FindDateByVersion(const std::wstring& version, std::wstring& date) const;
    // The signing time as written on the root element (see SignedStamp.h); false when it has none.
    bool ReadSignedStamp(std::wstring& stamp) const;
    // The expiry sign writes beside it (same form); false when it has none.
    bool ReadSignedExpiry(std::wstring& expires) const;
    // The offer for the installed version. The description is the Chinese one for a Chinese
    // user when there is one, else the English one. True only for a complete upgrade path; the
    // latest version is filled in whenever the device entry names it, even without a path. A
    // rollout share that is not a whole number 0 to 100 makes the path unusable.
    bool ReadOffer(const std::wstring& installedVersion, bool chineseUser, ManifestOffer& offer) const;
    // The release of the first upgrade path to `target`, from whichever version, whatever its
    // rollout share: what finishes a flash whose record names only its target. False when no
    // path to it has a URL and an MD5.
    bool ReadReleaseTo(const std::wstring& target, bool chineseUser, ManifestOffer& offer) const;

private:
    bool ReadRootAttribute(const wchar_t* name, std::wstring& value) const;

    ComPtr<IXMLDOMDocument2> m_document;
};
