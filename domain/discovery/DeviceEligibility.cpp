/*
 * Reads the two base board strings from the firmware's registry key and compares both with one
 * fixed pair, so a board that cannot be read counts as unsupported.
 */
#include "domain/discovery/DeviceEligibility.h"

#include "domain/discovery/BiosRegistry.h"
#include "domain/strings/AsciiCase.h"

bool ReadBoardInfo(std::wstring& manufacturer, std::wstring& product) {
    return ReadBiosRegistryStrings(L"BaseBoardManufacturer", manufacturer, L"BaseBoardProduct", product);
}

bool IsSupportedDevice() {
    std::wstring manufacturer;
    std::wstring product;
    if (!ReadBoardInfo(manufacturer, product)) return false;
    return EqualsIgnoringAsciiCase(manufacturer, L"MORVANE") && EqualsIgnoringAsciiCase(product, L"vOXA");
}
