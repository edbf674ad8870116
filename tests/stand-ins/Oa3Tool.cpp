// Stand-in activation tool: "oa3tool.exe /validate" prints the firmware's MSDM table (the tablet's
// "msdm" value) as a hexadecimal dump between the two markers the key backup looks for.
#include <windows.h>

#include "stand-ins/StandInTool.h"
#include "support/TempFolder.h"

namespace {
// Two-digit tokens, each followed by one blank, 16 a line: after a token the key scan skips
// one character and at any other character two, so " \r\n" keeps it in step.
std::string HexDump(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string dump;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        dump += kDigits[byte >> 4];
        dump += kDigits[byte & 0x0F];
        dump += ' ';
        if (i % 16 == 15 || i + 1 == bytes.size()) dump += "\r\n";
    }
    return dump;
}
}  // namespace

int main() {
    StandInTool tool;
    tool.Record("oa3tool.args", Narrow(::GetCommandLineW()));
    Print("OEM activation tool (stand-in) 1.0\r\n");
    Print("Checking the firmware tables...\r\n");
    const std::string table = BytesOfHex(tool.Value("msdm"));
    if (table.empty() || tool.HasMode("nokey")) {
        Print("OA key is NULL\r\n");
        Print("Validation finished.\r\n");
        return 1;
    }
    Print("MSDM table found, length " + std::to_string(table.size()) + " bytes.\r\n");
    Print("The ACPI MSDM table in hex:\r\n");
    Print(HexDump(table));
    Print("ACPI MSDM table payload:\r\n");
    Print("  Version: 1\r\n  Data type: 1\r\n  Data length: 29\r\n");
    Print("Validation passed.\r\n");
    return 0;
}
