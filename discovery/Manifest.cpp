/*
 * Looks up versions, dates and upgrade paths by parsing the manifest file and walking its
 * elements. The map elements tie a release date to a version and are searched in both directions
 * by FindInMap. An offer is read from the outside in: ReadDeviceOffer picks the device,
 * ReadVersionEntry the path that starts at the installed version, and ReadReleaseInfo the image's
 * URL, digest and description. Each public lookup by path parses the file anew, and the offer's
 * details end up in the shared sheet and the page. The installed version must be in the sheet
 * before an offer is read.
 */
#include "discovery/Manifest.h"

#include "app/BiosSheet.h"
#include "discovery/LookupPage.h"
#include "platform/Holders.h"
#include "platform/XmlDocument.h"
#include "strings/AsciiCase.h"

namespace {
// The manifest comes from the network: no UTF-16 (our files are UTF-8), no DTD, bounded size.
// White space between elements is dropped, so an indented manifest reads like a compact one.
const XmlLoadOptions kManifestOptions{kMaxManifestBytes, false, true};

// Goes through one set of options, so the limits above hold for each lookup.
bool LoadManifest(const std::wstring& path, ComPtr<IXMLDOMDocument2>& document) {
    return LoadXmlFile(path, kManifestOptions, document);
}

// Every element of that exact name, at any depth, in document order.
bool ElementsByTagName(IXMLDOMDocument* document, const wchar_t* tag, ComPtr<IXMLDOMNodeList>& elements) {
    BSTR name = ::SysAllocString(tag);
    if (name == nullptr) return false;
    // The call only borrows the name, so it is freed right after, whether the search succeeded or
    // not.
    const HRESULT result = document->getElementsByTagName(name, elements.Put());
    ::SysFreeString(name);
    return SUCCEEDED(result) && elements;
}

bool Item(IXMLDOMNodeList* list, long index, ComPtr<IXMLDOMNode>& node) {
    // Compared with S_OK and not tested with SUCCEEDED, because MSXML answers S_FALSE, a success
    // code, when there is no node at that index. The child and sibling helpers below do the same.
    return list->get_item(index, node.Put()) == S_OK && node;
}

long Length(IXMLDOMNodeList* list) {
    long count = 0;
    // A failed count reads as zero, so the callers' loops simply do not run.
    if (FAILED(list->get_length(&count)) || count < 0) return 0;
    return count;
}

bool FirstChild(IXMLDOMNode* node, ComPtr<IXMLDOMNode>& child) {
    return node->get_firstChild(child.Put()) == S_OK && child;
}

bool NextSibling(ComPtr<IXMLDOMNode>& node) {
    // Held apart from the current node, which therefore stays valid and unchanged when there is no
    // further sibling.
    ComPtr<IXMLDOMNode> next;
    if (node->get_nextSibling(next.Put()) != S_OK || !next) return false;
    node = next;
    return true;
}

// Child elements match in either case, so URL is taken for url, while ElementsByTagName above
// wants the exact spelling.
bool NameIs(IXMLDOMNode* node, const wchar_t* name) { return EqualsIgnoringAsciiCase(XmlNodeName(node), name); }

// The first map whose key attribute equals the key and that also has the value attribute.
bool FindInMap(const std::wstring& manifestPath, const wchar_t* keyAttribute, const std::wstring& key,
               const wchar_t* valueAttribute, std::wstring& value) {
    ComPtr<IXMLDOMDocument2> document;
    if (!LoadManifest(manifestPath, document)) return false;
    ComPtr<IXMLDOMNodeList> maps;
    if (!ElementsByTagName(document.Get(), L"map", maps)) return false;
    const long count = Length(maps.Get());
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> map;
        if (!Item(maps.Get(), i, map)) continue;
        std::wstring mapKey;
        if (!XmlAttribute(map.Get(), keyAttribute, mapKey) || !EqualsIgnoringAsciiCase(mapKey, key)) continue;
        std::wstring mapValue;
        // A matching map without the wanted attribute does not end the search. If the first map
        // for a date has no ver and the second has ver "1.2", the result is "1.2".
        if (!XmlAttribute(map.Get(), valueAttribute, mapValue)) continue;
        value = mapValue;
        return true;
    }
    return false;
}
}  // namespace

bool FindVersionByDate(const std::wstring& manifestPath, const std::wstring& date, std::wstring& version) {
    return FindInMap(manifestPath, L"date", date, L"ver", version);
}

bool FindDateByVersion(const std::wstring& manifestPath, const std::wstring& version, std::wstring& date) {
    return FindInMap(manifestPath, L"ver", version, L"date", date);
}

bool ReadReleaseInfo(IXMLDOMDocument* /*document*/, IXMLDOMNode* versionElement) {
    if (versionElement == nullptr || g_pBiosSheet == nullptr) return false;
    CBiosSheet& sheet = *g_pBiosSheet;
    ComPtr<IXMLDOMNode> wrapper;
    // The wrapper is the first child, whatever its name. This relies on white space being dropped
    // at load; otherwise the indentation would be that first child.
    if (!FirstChild(versionElement, wrapper)) return false;

    // Collected apart and stored together, so an incomplete entry leaves no half of an offer.
    // Fields whose element is absent keep what they held.
    std::wstring url = sheet.m_romUrl;
    std::wstring md5 = sheet.m_romMd5;
    std::wstring description = sheet.m_description;
    const bool chineseUser = sheet.m_userLcid == sheet.m_chineseLcid;
    // Makes the result independent of the order of the descriptions. For a Chinese user, en then
    // zh ends with zh because it overwrites; zh then en also does, because the flag blocks en.
    // Other users get en only.
    bool chineseChosen = false;

    ComPtr<IXMLDOMNode> child;
    for (bool more = FirstChild(wrapper.Get(), child); more; more = NextSibling(child)) {
        if (NameIs(child.Get(), L"url")) {
            url = XmlNodeText(child.Get());
        } else if (NameIs(child.Get(), L"md5")) {
            md5 = XmlNodeText(child.Get());
        } else if (NameIs(child.Get(), L"description")) {
            std::wstring language;
            // A description without a language rejects the whole entry, and the sheet is still
            // untouched at this point.
            if (!XmlAttribute(child.Get(), L"language", language)) return false;
            if (chineseUser && EqualsIgnoringAsciiCase(language, L"zh")) {
                description = XmlNodeText(child.Get());
                chineseChosen = true;
            } else if (!chineseChosen && EqualsIgnoringAsciiCase(language, L"en")) {
                description = XmlNodeText(child.Get());
            }
        }
    }
    sheet.m_romUrl = url;
    sheet.m_romMd5 = md5;
    sheet.m_description = description;
    return true;
}

bool CLookupPage::ReadDeviceOffer(const std::wstring& manifestPath, std::wstring& latestVersion) {
    ComPtr<IXMLDOMDocument2> document;
    if (!LoadManifest(manifestPath, document)) return false;
    ComPtr<IXMLDOMNodeList> devices;
    if (!ElementsByTagName(document.Get(), L"device", devices)) return false;

    // The last device is the entry; every device must name its latest version.
    ComPtr<IXMLDOMNode> entry;
    std::wstring latest;
    const long count = Length(devices.Get());
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> device;
        if (!Item(devices.Get(), i, device)) return false;
        // One device without the attribute fails the whole read, before the caller's output is
        // touched. With devices naming "1.1" and "1.2", the second becomes the entry and "1.2" the
        // latest version.
        if (!XmlAttribute(device.Get(), L"latestversion", latest)) return false;
        entry = device;
    }
    if (!entry) return false;
    // Set before the path is searched, so the caller gets the latest version even when this
    // returns false.
    latestVersion = latest;
    return ReadVersionEntry(document.Get(), entry.Get());
}

bool CLookupPage::ReadVersionEntry(IXMLDOMDocument* document, IXMLDOMNode* device) {
    if (device == nullptr || g_pBiosSheet == nullptr) return false;
    const std::wstring& installed = g_pBiosSheet->m_installedBiosVersion;
    ComPtr<IXMLDOMNode> child;
    for (bool more = FirstChild(device, child); more; more = NextSibling(child)) {
        if (!NameIs(child.Get(), L"version")) continue;
        std::wstring current;
        if (!XmlAttribute(child.Get(), L"current", current)) continue;
        if (!EqualsIgnoringAsciiCase(current, installed)) continue;

        // The first match decides; without its target or its wrapper there is no offer.
        std::wstring dest;
        // Checked before ReadReleaseInfo writes to the sheet, so a path without a target changes
        // nothing there.
        if (!XmlAttribute(child.Get(), L"dest", dest)) return false;
        if (!ReadReleaseInfo(document, child.Get())) return false;
        // Set only after the release details were stored, so the target and its image change
        // together.
        m_destVersion = dest;
        return true;
    }
    return false;
}
