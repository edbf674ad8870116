#pragma once
#include <string>

// The base board's manufacturer and product as the firmware reports them; false unless the key
// opened and both values were read.
[[nodiscard]] bool ReadBoardInfo(std::wstring& manufacturer, std::wstring& product);

// True on the maker's tablets only: whole-string match, A to Z case folded.
[[nodiscard]] bool IsSupportedDevice();
