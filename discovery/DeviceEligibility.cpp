/*
 * Reads the base board's two names from the registry and compares both with fixed ones; a failed
 * read counts as an unsupported device.
 */
#include "discovery/DeviceEligibility.h"

#include "discovery/BiosRegistry.h"
#include "strings/AsciiCase.h"

bool ReadBoardInfo(std::wstring& manufacturer, std::wstring& product) {
    return ReadBiosRegistryStrings(L"BaseBoardManufacturer", manufacturer, L"BaseBoardProduct", product);
}

bool IsSupportedDevice() {
    std::wstring manufacturer;
    std::wstring product;
    if (!ReadBoardInfo(manufacturer, product)) return false;
    return EqualsIgnoringAsciiCase(manufacturer, L"MORVANE") && EqualsIgnoringAsciiCase(product, L"vOXA");
}
