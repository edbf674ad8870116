#include "flashing/KeySteps.h"

#include "flashing/ToolRun.h"

bool RunOa3Validate(const std::wstring& toolFolder, std::string& text) {
    return CollectToolOutput(ToolPath(toolFolder, L"oa3tool.exe"), L"oa3tool.exe /validate", toolFolder, text);
}

size_t ReadOemKeyTable(const std::wstring& toolFolder, BYTE (&buffer)[kKeyBufferBytes]) {
    std::string text;
    if (!RunOa3Validate(toolFolder, text)) return 0;
    return ExtractMsdmBytes(buffer, text);
}
