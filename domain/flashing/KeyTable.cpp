/*
 * Runs the activation tool, collects its text and has ExtractMsdmBytes() turn the hex dump in it
 * into bytes in the caller's buffer.
 */
#include "domain/flashing/KeyTable.h"

#include "domain/files/RunLog.h"

ToolRunResult RunOa3Validate(const std::wstring& toolFolder, std::string& text) {
    return CollectToolOutputWithin(ToolPath(toolFolder, L"oa3tool.exe"), L"oa3tool.exe /validate", toolFolder, text,
                                   kActivationToolLimitMs);
}

KeyTableRead ReadOemKeyTable(const std::wstring& toolFolder, BYTE (&buffer)[kKeyBufferBytes]) {
    KeyTableRead read;
    std::string text;
    read.run = RunOa3Validate(toolFolder, text);
    // The output holds the key itself: only how the tool ended is logged.
    if (read.run.started)
        WriteRunLog(read.run.timedOut ? L"oa3tool.exe /validate did not end in time and was ended"
                                      : L"oa3tool.exe /validate ended with exit code " + std::to_wstring(read.run.exitCode));
    // A run ended at the limit may have printed only part of the dump, so count stays 0. The
    // extraction must come before the text is zeroed.
    if (read.run.started && !read.run.timedOut) read.count = ExtractMsdmBytes(buffer, text);
    ::SecureZeroMemory(&text[0], text.size());
    return read;
}
