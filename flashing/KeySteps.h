#pragma once
// Reading the product key's table from the firmware through the activation tool.
#include <windows.h>

#include <string>

#include "flashing/ProductKey.h"

// The activation tool's whole output; false when it cannot be run.
[[nodiscard]] bool RunOa3Validate(std::string& text);

// The table's bytes in the buffer and their count; 0 when no usable key was read.
size_t ReadOemKeyTable(BYTE (&buffer)[kKeyBufferBytes]);
