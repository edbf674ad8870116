#pragma once
// Reading the product key's table from the firmware through the activation tool.
#include <windows.h>

#include <string>

#include "flashing/ProductKey.h"

// The activation tool's whole output; false when it cannot be run. The tool is the one in `toolFolder`.
[[nodiscard]] bool RunOa3Validate(const std::wstring& toolFolder, std::string& text);

// The table's bytes in the buffer and their count; 0 when no usable key was read.
size_t ReadOemKeyTable(const std::wstring& toolFolder, BYTE (&buffer)[kKeyBufferBytes]);
