#pragma once
// Reading the product key's table from the firmware through the activation tool.
#include <windows.h>

#include <string>

#include "domain/flashing/ProductKey.h"
#include "domain/flashing/ToolRun.h"

// The activation tool's whole output; the tool is the one in `toolFolder`, ended when it runs
// longer than kActivationToolLimitMs.
[[nodiscard]] ToolRunResult RunOa3Validate(const std::wstring& toolFolder, std::string& text);

struct KeyTableRead {
    ToolRunResult run;
    size_t count = 0;  // the table's bytes in the buffer; 0 when no usable key was read
};
KeyTableRead ReadOemKeyTable(const std::wstring& toolFolder, BYTE (&buffer)[kKeyBufferBytes]);
