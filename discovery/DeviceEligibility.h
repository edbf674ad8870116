#pragma once
#include <string>

// The base board's manufacturer and product as the firmware reports them; false unless the key
// opened and both values were read.
bool ReadBoardInfo(std::wstring& manufacturer, std::wstring& product);

// True on the maker's tablets only: whole-string match, A to Z case folded.
bool IsSupportedDevice();

// Reads a string value of HKLM\HARDWARE\DESCRIPTION\System\BIOS into a 255-byte buffer.
bool ReadBiosRegistryString(const wchar_t* valueName, std::wstring& value);
