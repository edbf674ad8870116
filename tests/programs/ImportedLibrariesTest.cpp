// The program runs elevated, often from a folder its user can write. Windows' loader takes a
// statically imported DLL from the program's folder first unless it is a known DLL (or comes
// through the side-by-side manifest), so the program file may import only those; everything else
// is loaded from the system folder by name at run time.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {
// The DLL names in a PE file's import directory, read from the file's bytes.
std::vector<std::string> ImportedDlls(const std::string& file) {
    std::vector<std::string> names;
    auto at = [&file](size_t offset, size_t size) { return offset + size <= file.size() ? file.data() + offset : nullptr; };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(at(static_cast<size_t>(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS)));
    if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE) return names;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    auto fileOffset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
                return rva - s.VirtualAddress + s.PointerToRawData;
        }
        return file.size();
    };
    for (size_t offset = fileOffset(imports.VirtualAddress);; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (descriptor == nullptr || descriptor->Name == 0) break;
        const char* name = at(fileOffset(descriptor->Name), 1);
        if (name == nullptr) break;
        std::string lower(name, strnlen(name, file.size() - fileOffset(descriptor->Name)));
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(tolower(c)); });
        names.push_back(lower);
    }
    return names;
}

TEST(ImportedLibraries, OnlyKnownOrSideBySideDlls) {
    const std::set<std::string> allowed = {
        "kernel32.dll", "user32.dll", "gdi32.dll",  "advapi32.dll", "shell32.dll", "ole32.dll",
        "oleaut32.dll", "shlwapi.dll", "msvcrt.dll", "comctl32.dll"};
    const std::vector<std::string> imported = ImportedDlls(ReadFileBytes(TestProgramFolder() + L"\\..\\BiosUpgrade.exe"));
    ASSERT_FALSE(imported.empty()) << "the program file's import directory could not be read";
    for (const std::string& dll : imported) EXPECT_TRUE(allowed.count(dll)) << dll << " would be looked for beside the program";
}

// The publisher is a console tool on the shared code alone: no property sheet, no wizard text.
TEST(ImportedLibraries, ThePublisherCarriesNothingOfTheWizard) {
    const std::string file = ReadFileBytes(TestProgramFolder() + L"\\..\\BiosPublish.exe");
    const std::vector<std::string> imported = ImportedDlls(file);
    ASSERT_FALSE(imported.empty()) << "the publisher's import directory could not be read";
    EXPECT_EQ(std::count(imported.begin(), imported.end(), "comctl32.dll"), 0);
    // Texts only the wizard shows, as UTF-16 in the file.
    for (const std::wstring& text : {std::wstring(L"The BIOS upgrade wizard will close"), std::wstring(L"DariviVADU")}) {
        const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        EXPECT_EQ(file.find(bytes), std::string::npos) << Narrow(text);
    }
    // The same texts are found in the wizard, so their absence above means something.
    const std::string wizard = ReadFileBytes(TestProgramFolder() + L"\\..\\BiosUpgrade.exe");
    const std::wstring shown = L"The BIOS upgrade wizard will close";
    EXPECT_NE(wizard.find(std::string(reinterpret_cast<const char*>(shown.data()), shown.size() * sizeof(wchar_t))),
              std::string::npos);
}
}  // namespace
