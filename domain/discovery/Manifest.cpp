/*
 * Loads an update manifest into one XML document and answers questions about it by walking its
 * nodes. Load parses a file directly, while LoadSigned parses only bytes whose detached signature
 * has verified. The const readers then share m_document and return false while it is null. Date
 * and version lookups scan the map elements; offers start at the device entry, go through its
 * version children and end in the wrapper that holds the release details.
 */
#include "domain/discovery/Manifest.h"

#include "domain/discovery/ManifestSignature.h"
#include "domain/discovery/SignedStamp.h"
#include "domain/strings/AsciiCase.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "platform/XmlDocument.h"

namespace {
// The manifest comes from the network: no UTF-16 (our files are UTF-8), no DTD, bounded size.
// White space between elements is dropped, so an indented manifest reads like a compact one.
const XmlLoadOptions kManifestOptions{kMaxManifestBytes, false, true};

// For an index past the end, get_item returns S_FALSE, which FAILED would not catch; hence the
// test for S_OK and for a node.
bool Item(IXMLDOMNodeList* list, long index, ComPtr<IXMLDOMNode>& node) {
    return list->get_item(index, node.Put()) == S_OK && node;
}

// A failed or negative length becomes 0, so the callers' loops do not run and the list reads as
// empty.
long Length(IXMLDOMNodeList* list) {
    long count = 0;
    if (FAILED(list->get_length(&count)) || count < 0) return 0;
    return count;
}

bool FirstChild(IXMLDOMNode* node, ComPtr<IXMLDOMNode>& child) {
    return node->get_firstChild(child.Put()) == S_OK && child;
}

// Moves the holder on in place. When there is no further sibling, node still holds the last child
// and the false ends the caller's for loop.
bool NextSibling(ComPtr<IXMLDOMNode>& node) {
    ComPtr<IXMLDOMNode> next;
    if (node->get_nextSibling(next.Put()) != S_OK || !next) return false;
    node = next;
    return true;
}

bool NameIs(IXMLDOMNode* node, const wchar_t* name) { return EqualsIgnoringAsciiCase(XmlNodeName(node), name); }

// The first map whose key attribute equals the key and that also has the value attribute.
bool FindInMap(IXMLDOMDocument* document, const wchar_t* keyAttribute, const std::wstring& key,
               const wchar_t* valueAttribute, std::wstring& value) {
    if (document == nullptr) return false;
    ComPtr<IXMLDOMNodeList> maps;
    if (!XmlElementsByTagName(document, L"map", maps)) return false;
    const long count = Length(maps.Get());
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> map;
        if (!Item(maps.Get(), i, map)) continue;
        std::wstring mapKey;
        if (!XmlAttribute(map.Get(), keyAttribute, mapKey) || !EqualsIgnoringAsciiCase(mapKey, key)) continue;
        std::wstring mapValue;
        // A matching key without the value attribute does not end the search: a later map with the
        // same key may still supply it.
        if (!XmlAttribute(map.Get(), valueAttribute, mapValue)) continue;
        value = mapValue;
        return true;
    }
    return false;
}
}  // namespace

bool CManifest::Load(const std::wstring& path, XmlLoadFailure* failure) {
    return LoadXmlFile(path, kManifestOptions, m_document, failure);
}

bool CManifest::LoadSigned(const std::wstring& path, const std::wstring& signaturePath,
                           const std::wstring& publicKeyHex) {
    // Dropped first, so a signed load that fails leaves no earlier manifest behind for the
    // readers, and IsLoaded turns false.
    m_document.Reset();
    FileBytes manifest;
    FileBytes signature;
    // The signature is read under the manifest's cap, then must be exactly one signature long.
    if (!ReadWholeFile(path, kMaxManifestBytes, manifest) || !ReadWholeFile(signaturePath, kMaxManifestBytes, signature))
        return false;
    if (!IsManifestSignatureValid(manifest.data.get(), manifest.size, signature.data.get(), signature.size,
                                  publicKeyHex))
        return false;
    // Parses the buffer that was just verified and does not open the path again: the file could
    // have changed since, and then the document would not be what the signature covers.
    return LoadXmlBytes(manifest.data.get(), manifest.size, kManifestOptions, m_document);
}

bool CManifest::FindVersionByDate(const std::wstring& date, std::wstring& version) const {
    return FindInMap(m_document.Get(), L"date", date, L"ver", version);
}

bool CManifest::FindDateByVersion(const std::wstring& version, std::wstring& date) const {
    return FindInMap(m_document.Get(), L"ver", version, L"date", date);
}

bool CManifest::ReadRootAttribute(const wchar_t* name, std::wstring& value) const {
    ComPtr<IXMLDOMElement> root;
    ComPtr<IXMLDOMNode> node;
    // The root arrives as an IXMLDOMElement, but XmlAttribute is given a node, hence the
    // QueryInterface.
    if (!m_document || m_document->get_documentElement(root.Put()) != S_OK || !root ||
        FAILED(root->QueryInterface(IID_IXMLDOMNode, node.PutVoid())))
        return false;
    return XmlAttribute(node.Get(), name, value);
}

bool CManifest::ReadSignedStamp(std::wstring& stamp) const { return ReadRootAttribute(kSignedStampAttribute, stamp); }

bool CManifest::ReadSignedExpiry(std::wstring& expires) const { return ReadRootAttribute(kSignedExpiryAttribute, expires); }

namespace {
// The wrapper (first child) of a matching version entry: image URL, digests, rollout share and description.
// False when the entry is incomplete.
bool ReadReleaseInfo(IXMLDOMNode* versionElement, bool chineseUser, ManifestOffer& offer) {
    // The wrapper is taken by position, whatever its name, so it must be the first node inside the
    // version element.
    ComPtr<IXMLDOMNode> wrapper;
    if (!FirstChild(versionElement, wrapper)) return false;
    // Lets the descriptions come in either order: for a Chinese user, en then zh ends with zh, and
    // zh then en stays zh because the flag blocks the English branch.
    bool chineseChosen = false;
    ComPtr<IXMLDOMNode> child;
    // Unknown elements are skipped, and of a repeated url, digest or rollout the last one counts.
    for (bool more = FirstChild(wrapper.Get(), child); more; more = NextSibling(child)) {
        if (NameIs(child.Get(), L"url")) {
            offer.url = XmlNodeText(child.Get());
        } else if (NameIs(child.Get(), L"md5")) {
            offer.md5 = XmlNodeText(child.Get());
        } else if (NameIs(child.Get(), L"sha256")) {
            offer.sha256 = XmlNodeText(child.Get());
        } else if (NameIs(child.Get(), L"rollout")) {
            // A share nobody can read could reach every tablet: the release is not offered at all.
            if (!ParseRolloutShare(XmlNodeText(child.Get()), offer.rollout)) return false;
        } else if (NameIs(child.Get(), L"description")) {
            std::wstring language;
            if (!XmlAttribute(child.Get(), L"language", language)) return false;
            if (chineseUser && EqualsIgnoringAsciiCase(language, kChineseDescription)) {
                offer.description = XmlNodeText(child.Get());
                chineseChosen = true;
            } else if (!chineseChosen && EqualsIgnoringAsciiCase(language, kEnglishDescription)) {
                offer.description = XmlNodeText(child.Get());
            }
        }
    }
    // An absent element is no failure: its field keeps the default, which is empty text or a share
    // of 100.
    return true;
}

// The first version child whose current matches decides; without its target or its wrapper
// there is no offer.
bool ReadVersionEntry(IXMLDOMNode* device, const std::wstring& installed, bool chineseUser, ManifestOffer& offer) {
    ComPtr<IXMLDOMNode> child;
    for (bool more = FirstChild(device, child); more; more = NextSibling(child)) {
        if (!NameIs(child.Get(), L"version")) continue;
        std::wstring current;
        // An entry without current is passed over, whereas a matching one without dest ends the
        // search with false.
        if (!XmlAttribute(child.Get(), L"current", current)) continue;
        if (!EqualsIgnoringAsciiCase(current, installed)) continue;
        return XmlAttribute(child.Get(), L"dest", offer.target) && ReadReleaseInfo(child.Get(), chineseUser, offer);
    }
    return false;
}
}  // namespace

namespace {
// The last device is the entry; every device must name its latest version.
bool DeviceEntry(IXMLDOMDocument2* document, ComPtr<IXMLDOMNode>& entry, std::wstring& latest) {
    ComPtr<IXMLDOMNodeList> devices;
    if (document == nullptr || !XmlElementsByTagName(document, L"device", devices)) return false;
    const long count = Length(devices.Get());
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> device;
        if (!Item(devices.Get(), i, device)) return false;
        // Overwritten on each pass, so on success latest belongs to the same last device as entry.
        // One device without the attribute fails the call, even when others have it.
        if (!XmlAttribute(device.Get(), L"latestversion", latest)) return false;
        entry = device;
    }
    // With no device in the list the loop never ran and entry is still null.
    return static_cast<bool>(entry);
}
}  // namespace

bool CManifest::ReadReleaseTo(const std::wstring& target, bool chineseUser, ManifestOffer& offer) const {
    offer = ManifestOffer();
    ComPtr<IXMLDOMNode> entry;
    std::wstring latest;
    if (!DeviceEntry(m_document.Get(), entry, latest)) return false;
    ComPtr<IXMLDOMNode> child;
    for (bool more = FirstChild(entry.Get(), child); more; more = NextSibling(child)) {
        std::wstring dest;
        if (!NameIs(child.Get(), L"version") || !XmlAttribute(child.Get(), L"dest", dest) ||
            !EqualsIgnoringAsciiCase(dest, target))
            continue;
        // Each candidate is collected in a fresh offer, so fields from a rejected entry neither
        // mix with the next one nor reach the caller. The target takes the manifest's spelling,
        // not the caller's.
        ManifestOffer path;
        path.target = dest;
        // A share nobody can read is no release, here too.
        if (!ReadReleaseInfo(child.Get(), chineseUser, path) || path.url.empty() || path.md5.empty()) continue;
        path.latest = latest;
        offer = path;
        return true;
    }
    return false;
}

bool CManifest::ReadOffer(const std::wstring& installedVersion, bool chineseUser, ManifestOffer& offer) const {
    offer = ManifestOffer();
    ComPtr<IXMLDOMNode> entry;
    std::wstring latest;
    if (!DeviceEntry(m_document.Get(), entry, latest)) return false;
    offer.latest = latest;
    // Built apart from offer, because ReadVersionEntry may have filled in the target or URL before
    // it fails; the caller then sees latest alone.
    ManifestOffer path;
    if (!ReadVersionEntry(entry.Get(), installedVersion, chineseUser, path)) return false;
    // The next assignment replaces the whole offer, so latest has to be copied into path first or
    // it would be lost.
    path.latest = latest;
    offer = path;
    return true;
}
