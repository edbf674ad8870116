#pragma once
// The string table: every "string" element of one XML file, looked up by its "name" attribute.
#include <windows.h>
#include <msxml2.h>

#include <string>
#include <vector>

#include "platform/Holders.h"

class CStringTable {
public:
    // Loads and parses the file, replacing a table loaded before. IsLoaded() tells the outcome.
    void Load(const std::wstring& fileName);
    bool IsLoaded() const { return m_tableLoaded; }
    // Whether the last load found a file that differs from the one the release pinned (not loaded).
    bool ChangedFromRelease() const { return m_changed; }
    // Whether the XML parser could be created at the last load.
    bool ParserAvailable() const { return m_parserAvailable; }

    // The value of the first entry whose name equals `name` (A to Z case folded); false, and
    // `out` untouched, when no entry has it. Safe from several threads at once.
    bool Lookup(const std::wstring& name, std::wstring& out) const;

private:
    struct Entry {
        std::wstring name;
        std::wstring rawText;
    };

    ComPtr<IXMLDOMDocument2> m_xmlDoc;
    ComPtr<IXMLDOMNodeList> m_stringNodes;
    bool m_tableLoaded = false;
    bool m_changed = false;
    bool m_parserAvailable = true;
    // The entries as read at load time, in document order; lookups never touch the DOM, so
    // the worker and the user-interface thread can read at the same time.
    std::vector<Entry> m_entries;
};

// Chinese (PRC): the one locale with a table of its own.
constexpr LCID kChineseLcid = 2052;

// The table file for a user locale: "zh.xml" for Chinese (PRC), else "default.xml".
const wchar_t* StringTableFileFor(LCID userLcid);
