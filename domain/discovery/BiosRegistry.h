#pragma once
// The firmware's own description of the machine: HKLM\HARDWARE\DESCRIPTION\System\BIOS.
#include <string>

// A string value of that key, read into a 255-byte buffer; false when the key or the value is
// missing or the value is not a string.
[[nodiscard]] bool ReadBiosRegistryString(const wchar_t* valueName, std::wstring& value);

// Both board values from one opening of the key; false unless both were read.
[[nodiscard]] bool ReadBiosRegistryStrings(const wchar_t* firstName, std::wstring& first, const wchar_t* secondName,
                                           std::wstring& second);
