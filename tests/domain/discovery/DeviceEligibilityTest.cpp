/*
 * Checks that a device counts as supported only when the two board values under the BIOS registry
 * key name the expected maker and product, compared without regard to letter case but otherwise
 * exactly. SetBoard writes the values, then IsSupportedDevice or ReadBoardInfo reads them back.
 * Each case opens its own RegistrySandbox before the first write.
 */
#include <gtest/gtest.h>

#include "domain/discovery/DeviceEligibility.h"
#include "support/RegistrySandbox.h"

namespace {
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

// nullptr: the value is not there.
void SetBoard(const wchar_t* manufacturer, const wchar_t* product) {
    // A nullptr is skipped, not deleted, so a missing value depends on a sandbox that starts
    // without it.
    if (manufacturer) WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardManufacturer", manufacturer);
    if (product) WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardProduct", product);
}

TEST(DeviceEligibility, BoardValuesDecide) {
    const std::wstring longName(200, L'x');  // 402 bytes with its terminator
    const struct {
        const char* name;
        const wchar_t* manufacturer;
        const wchar_t* product;
        bool eligible;
    } cases[] = {
        {"as shipped", L"MORVANE", L"vOXA", true},
        {"manufacturer lower, product upper", L"morvane", L"VOXA", true},
        {"mixed case", L"MorVane", L"Voxa", true},
        {"trailing blank after manufacturer", L"MORVANE ", L"vOXA", false},
        {"leading blank", L" MORVANE", L"vOXA", false},
        {"product followed by digits", L"MORVANE", L"vOXA2", false},
        {"product followed by a blank", L"MORVANE", L"vOXA ", false},
        {"product shorter", L"MORVANE", L"vOX", false},
        {"values swapped", L"vOXA", L"MORVANE", false},
        {"other maker", L"ACME", L"vOXA", false},
        {"both missing", nullptr, nullptr, false},
        {"product missing", L"MORVANE", nullptr, false},
        {"manufacturer missing", nullptr, L"vOXA", false},
        {"empty values", L"", L"", false},
        {"over-long product", L"MORVANE", longName.c_str(), false},
    };
    for (const auto& c : cases) {
        // With one sandbox for all rows, the row without a product would still find the vOXA
        // written earlier and come out eligible.
        RegistrySandbox sandbox;
        SetBoard(c.manufacturer, c.product);
        EXPECT_EQ(IsSupportedDevice(), c.eligible) << c.name;
    }
}

TEST(DeviceEligibility, NoBiosKeyAtAll) {
    RegistrySandbox sandbox;
    std::wstring manufacturer = L"before";
    std::wstring product = L"before";
    EXPECT_FALSE(ReadBoardInfo(manufacturer, product));
    EXPECT_FALSE(IsSupportedDevice());
}

// Values come back exactly as stored, up to the 255-byte buffer (126 characters and the
// terminator); one character more no longer fits.
TEST(DeviceEligibility, BoardValuesReadAsStored) {
    // With two-byte characters, 126 and the terminator make 254 bytes; 127 and the terminator make
    // 256.
    const std::wstring fits(126, L'm');
    const std::wstring tooLong(127, L'm');
    const struct {
        const char* name;
        std::wstring manufacturer;
        bool read;
    } cases[] = {
        {"case and blanks kept", L" Morvane  ", true},
        {"126 characters", fits, true},
        {"127 characters", tooLong, false},
    };
    for (const auto& c : cases) {
        RegistrySandbox sandbox;
        SetBoard(c.manufacturer.c_str(), L"vOXA");
        std::wstring manufacturer;
        std::wstring product;
        EXPECT_EQ(ReadBoardInfo(manufacturer, product), c.read) << c.name;
        // What the strings hold after a refused read is left open here.
        if (c.read) {
            EXPECT_EQ(manufacturer, c.manufacturer) << c.name;
            EXPECT_EQ(product, L"vOXA") << c.name;
        }
    }
}

TEST(DeviceEligibility, NumberInsteadOfTextIsNotABoardName) {
    RegistrySandbox sandbox;
    // The product is valid, so only the type of this value can cause the refusal. SetBoard gets
    // nullptr for the manufacturer so that it does not overwrite the number with text.
    WriteRegDword(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardManufacturer", 7);
    SetBoard(nullptr, L"vOXA");
    EXPECT_FALSE(IsSupportedDevice());
}
}  // namespace
