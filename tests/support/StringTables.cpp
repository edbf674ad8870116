/*
 * Looks up texts in a sheet's string table and edits the XML source of such tables.
 */
#include "support/StringTables.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"
#include "wizard/sheet/BiosSheet.h"

std::wstring Text(const CBiosSheet& sheet, const wchar_t* name) {
    std::wstring value;
    EXPECT_TRUE(sheet.LookupString(name, value)) << "the table lacks " << Narrow(name);
    return value;
}

std::string TableValue(const std::wstring& text) {
    std::string value;
    for (char c : Narrow(text)) {
        // Comparing single bytes is sound in UTF-8, where the parts of a longer character are all
        // 0x80 or above. C:\a becomes "C:\\a".
        if (c == '\\' || c == '"') value += '\\';
        value += c;
    }
    return "\"" + value + "\"";
}

void ReplaceTableEntry(std::string& xml, const std::string& name, const std::string& raw) {
    const size_t open = xml.find("name=\"" + name + "\">");
    // A failed assertion returns at once, with the XML unchanged.
    ASSERT_NE(open, std::string::npos) << name;
    const size_t start = xml.find('>', open) + 1;
    const size_t end = xml.find("</string>", start);
    ASSERT_NE(end, std::string::npos) << name;
    xml.replace(start, end - start, raw);
}
