/*
 * Picks the table file for a locale, reads it into memory, checks those bytes against the pinned
 * ones and parses them into a list of name and raw text pairs. Lookups search that list only and
 * unescape the value they hand out. Load rewrites the list and the state flags, so it must not
 * overlap a lookup.
 */
#include "domain/strings/StringTable.h"

#include "domain/files/PinnedFiles.h"
#include "domain/strings/AsciiCase.h"
#include "domain/strings/UnescapeValue.h"
#include "platform/FileBytes.h"
#include "platform/XmlDocument.h"

namespace {
// Far above any real table; a larger file is not one of ours.
constexpr size_t kMaxTableBytes = 4 * 1024 * 1024;

// Looks up the ProgID's registration only; no parser object is created here.
bool ParserCanBeCreated() {
    CLSID clsid = {};
    return SUCCEEDED(::CLSIDFromProgID(kMsxmlProgId, &clsid));
}
}  // namespace

const wchar_t* StringTableFileFor(LCID userLcid) { return userLcid == kChineseLcid ? L"zh.xml" : L"default.xml"; }

void CStringTable::Load(const std::wstring& fileName) {
    // Cleared before anything can fail, so an early return leaves an empty table and IsLoaded()
    // false.
    m_xmlDoc.Reset();
    m_stringNodes.Reset();
    m_entries.clear();
    m_tableLoaded = false;
    m_changed = false;
    m_parserAvailable = ParserCanBeCreated();

    // The bytes that are checked are the bytes that are parsed.
    FileBytes bytes;
    if (!ReadWholeFile(fileName, kMaxTableBytes, bytes)) return;
    // Only kDiffers stops the load; with another result the bytes go on to the parser.
    if (CheckPinnedBytes(fileName, bytes.data.get(), bytes.size) == PinnedCheck::kDiffers) {
        m_changed = true;
        return;
    }
    const XmlLoadOptions options{kMaxTableBytes, true, false};
    ComPtr<IXMLDOMDocument2> document;
    if (!LoadXmlBytes(bytes.data.get(), bytes.size, options, document)) return;

    ComPtr<IXMLDOMNodeList> nodes;
    if (!XmlElementsByTagName(document.Get(), L"string", nodes)) return;

    long count = 0;
    nodes->get_length(&count);
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> node;
        if (nodes->get_item(i, node.Put()) != S_OK || !node) continue;
        Entry entry;
        // An entry without a name cannot be asked for; lookups pass it by.
        if (!XmlAttribute(node.Get(), L"name", entry.name)) continue;
        entry.rawText = XmlNodeText(node.Get());
        m_entries.push_back(std::move(entry));
    }
    m_xmlDoc = document;
    m_stringNodes = nodes;
    m_tableLoaded = true;
}

bool CStringTable::Lookup(const std::wstring& name, std::wstring& out) const {
    for (const Entry& entry : m_entries) {
        if (!EqualsIgnoringAsciiCase(entry.name, name)) continue;
        // The copy is unescaped, never the entry, which keeps lookups free of writes to shared
        // state.
        out = entry.rawText;
        UnescapeValue(out);
        return true;
    }
    return false;
}
