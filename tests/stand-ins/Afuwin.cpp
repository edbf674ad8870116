// Stand-in firmware update tool, built as afuwin.exe and AFUWINx64.exe: "afuwin  /a<key file>"
// puts the key file's bytes into the firmware's MSDM table (the tablet's "msdm" value). The key
// file's path is relative to the current folder.
#include <windows.h>

#include "stand-ins/StandInTool.h"
#include "support/TempFolder.h"

int main() {
    StandInTool tool;
    tool.Record("afuwin.args", Narrow(::GetCommandLineW()));
    tool.Record("afuwin.name", Narrow(tool.FileName()));
    tool.Record("afuwin.ran", "1");
    Print("Firmware update tool (stand-in) 1.0\r\n");
    const std::vector<std::wstring> arguments = tool.Arguments();
    if (arguments.size() != 2 || arguments[1].compare(0, 2, L"/a") != 0) {
        Print("Error: usage: afuwin /a<key file>\r\n");
        return 1;
    }
    const std::wstring keyPath = arguments[1].substr(2);
    const std::string key = ReadFileBytes(keyPath);
    if (!FileExists(keyPath)) {
        Print("Error: the key file cannot be read.\r\n");
        return 1;
    }
    Print("Reading flash... done\r\n");
    if (tool.HasMode("injectfail")) {
        Print("Error: 0x3A - the key region is write-protected.\r\n");
        return 1;
    }
    // Ways a run can fail without the word the old check looked for.
    if (tool.HasMode("failedexit")) {
        Print("FAILED: key region is write-protected\r\n");
        return 1;
    }
    if (tool.HasMode("crash")) ::ExitProcess(0xC0000005);
    if (tool.HasMode("utf16")) {
        const wchar_t text[] = L"Error: the key region is locked.\r\n";
        Print(std::string(reinterpret_cast<const char*>(text), sizeof(text) - sizeof(wchar_t)));
        return 0;
    }
    if (tool.HasMode("nulbyte")) {
        const char text[] = "Updating the OEM activation key...\0 error: the key region is locked.\r\n";
        Print(std::string(text, sizeof(text) - 1));
        return 0;
    }
    if (tool.HasMode("wrongkey")) {
        Print("Updating the OEM activation key... done\r\nProgram ended successfully.\r\n");
        tool.Record("msdm", HexOfBytes(key.substr(0, key.size() - 29) + "ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ"));
        return 0;
    }
    Print("Updating the OEM activation key (" + std::to_string(key.size()) + " bytes)... done\r\n");
    if (tool.HasMode("capsonly")) Print("ERROR CHECK: none found\r\n");
    // As some tools do: the key in plain text.
    if (tool.HasMode("showkey") && key.size() >= 29) Print("OEM key: " + key.substr(key.size() - 29) + "\r\n");
    tool.Record("msdm", HexOfBytes(key));
    if (tool.HasMode("errorszero")) Print("Errors: 0\r\n");
    Print("Program ended successfully.\r\n");
    return 0;
}
