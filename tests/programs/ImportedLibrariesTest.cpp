// The program runs elevated, often from a folder its user can write. Windows' loader takes a
// statically imported DLL from the program's folder first unless it is a known DLL (or comes
// through the side-by-side manifest), so the program file may import only those; everything else
// is loaded from the system folder by name at run time.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {
// A PE file's headers and sections, read from its bytes (kept by the caller); valid() is false for
// anything else.
class PeFile {
public:
    explicit PeFile(const std::string& file) : file_(file) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(At(0, sizeof(IMAGE_DOS_HEADER)));
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS*>(At(static_cast<size_t>(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS)));
        if (nt_ == nullptr || nt_->Signature != IMAGE_NT_SIGNATURE) nt_ = nullptr;
    }
    bool valid() const { return nt_ != nullptr; }
    const IMAGE_NT_HEADERS& headers() const { return *nt_; }

    const char* At(size_t offset, size_t size) const {
        return offset <= file_.size() && size <= file_.size() - offset ? file_.data() + offset : nullptr;
    }
    const IMAGE_SECTION_HEADER* Sections() const { return IMAGE_FIRST_SECTION(nt_); }
    WORD SectionCount() const { return nt_->FileHeader.NumberOfSections; }
    // The file offset of an address in the loaded image; past the end when no section holds it.
    size_t FileOffset(DWORD rva) const {
        for (WORD i = 0; i < SectionCount(); ++i) {
            const IMAGE_SECTION_HEADER& s = Sections()[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
                return rva - s.VirtualAddress + s.PointerToRawData;
        }
        return file_.size();
    }
    std::string StringAt(size_t offset) const {
        const char* text = At(offset, 1);
        return text == nullptr ? std::string() : std::string(text, strnlen(text, file_.size() - offset));
    }

private:
    const std::string& file_;
    const IMAGE_NT_HEADERS* nt_ = nullptr;
};

// The DLL names in a PE file's import directory.
std::vector<std::string> ImportedDlls(const std::string& bytes) {
    std::vector<std::string> names;
    const PeFile pe(bytes);
    if (!pe.valid()) return names;
    const IMAGE_DATA_DIRECTORY& imports = pe.headers().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (size_t offset = pe.FileOffset(imports.VirtualAddress);; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pe.At(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (descriptor == nullptr || descriptor->Name == 0) break;
        std::string lower = pe.StringAt(pe.FileOffset(descriptor->Name));
        if (lower.empty()) break;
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

// The linker's symbol table that the build's programs keep (the release strips it): each name with
// its address in the loaded image. A statically linked program imports neither the stack guard
// nor the checked copies, so their names and the calls to them are what shows they are there.
std::map<std::string, DWORD> Symbols(const PeFile& pe) {
    std::map<std::string, DWORD> symbols;
    const IMAGE_FILE_HEADER& header = pe.headers().FileHeader;
    const size_t table = header.PointerToSymbolTable;
    const size_t strings = table + size_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
    for (DWORD i = 0; i < header.NumberOfSymbols; ++i) {
        const auto* symbol = reinterpret_cast<const IMAGE_SYMBOL*>(pe.At(table + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL));
        if (symbol == nullptr) break;
        std::string name = symbol->N.Name.Short != 0
                               ? std::string(reinterpret_cast<const char*>(symbol->N.ShortName),
                                             strnlen(reinterpret_cast<const char*>(symbol->N.ShortName), 8))
                               : pe.StringAt(strings + symbol->N.Name.Long);
        // 32-bit C names carry a leading underscore.
        if (header.Machine == IMAGE_FILE_MACHINE_I386 && !name.empty() && name[0] == '_') name.erase(0, 1);
        if (symbol->SectionNumber > 0 && symbol->SectionNumber <= pe.SectionCount())
            symbols[name] = pe.Sections()[symbol->SectionNumber - 1].VirtualAddress + symbol->Value;
        i += symbol->NumberOfAuxSymbols;
    }
    return symbols;
}

// The direct calls (E8 and a 32-bit displacement) in the program's code to the function at target.
int CallsTo(const PeFile& pe, DWORD target) {
    int calls = 0;
    for (WORD i = 0; i < pe.SectionCount(); ++i) {
        const IMAGE_SECTION_HEADER& s = pe.Sections()[i];
        if (!(s.Characteristics & IMAGE_SCN_MEM_EXECUTE)) continue;
        const char* code = pe.At(s.PointerToRawData, s.SizeOfRawData);
        if (code == nullptr) continue;
        for (DWORD at = 0; at + 5 <= s.SizeOfRawData; ++at) {
            if (static_cast<unsigned char>(code[at]) != 0xE8) continue;
            int32_t displacement = 0;
            memcpy(&displacement, code + at + 1, sizeof(displacement));
            if (s.VirtualAddress + at + 5 + static_cast<DWORD>(displacement) == target) ++calls;
        }
    }
    return calls;
}

enum class Hardening { kDynamicBase, kNxCompat, kHighEntropyVa, kStackProtector, kFortifiedCopies };

struct HardeningCase {
    const wchar_t* program;
    Hardening property;
    const char* name;
};

void PrintTo(const HardeningCase& c, std::ostream* out) { *out << c.name; }

// Both programs run as administrator on files from the network: each is built so that an overflow
// is hard to turn into running code.
class HardenedProgram : public ::testing::TestWithParam<HardeningCase> {};

TEST_P(HardenedProgram, CarriesTheProtection) {
    const std::string bytes = ReadFileBytes(TestProgramFolder() + L"\\..\\" + GetParam().program);
    const PeFile pe(bytes);
    ASSERT_TRUE(pe.valid()) << "not a PE file";
    const WORD characteristics = pe.headers().OptionalHeader.DllCharacteristics;
    const std::map<std::string, DWORD> symbols = Symbols(pe);
    switch (GetParam().property) {
        case Hardening::kDynamicBase:
            EXPECT_TRUE(characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) << "loaded at a fixed base";
            // Without relocations Windows cannot move it, whatever the flag says.
            EXPECT_FALSE(pe.headers().FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
            break;
        case Hardening::kNxCompat:
            EXPECT_TRUE(characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) << "its data may run as code";
            break;
        case Hardening::kHighEntropyVa:
            ASSERT_EQ(pe.headers().OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
            EXPECT_TRUE(characteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) << "randomised in 4 GB only";
            break;
        case Hardening::kStackProtector: {
            ASSERT_FALSE(symbols.empty()) << "the program keeps no symbol table to read";
            EXPECT_TRUE(symbols.count("__stack_chk_guard")) << "no stack guard";
            const auto fail = symbols.find("__stack_chk_fail");
            ASSERT_NE(fail, symbols.end()) << "no stack check";
            // Linked for the checked copies alone, it is called from one place in the runtime; the
            // program's own functions call it from hundreds.
            EXPECT_GE(CallsTo(pe, fail->second), 20) << "the program's functions do not check their stack";
            break;
        }
        case Hardening::kFortifiedCopies: {
            ASSERT_FALSE(symbols.empty()) << "the program keeps no symbol table to read";
            std::vector<std::string> checked;
            for (const auto& symbol : symbols) {
                const std::string& name = symbol.first;
                if (name.size() > 6 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 4, 4, "_chk") == 0 &&
                    name != "__stack_chk_fail" && name != "__stack_chk_guard")
                    checked.push_back(name);
            }
            EXPECT_FALSE(checked.empty()) << "no size-checked copy of the C library is linked";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    BuiltPrograms, HardenedProgram,
    ::testing::Values(HardeningCase{L"BiosUpgrade.exe", Hardening::kDynamicBase, "WizardDynamicBase"},
                      HardeningCase{L"BiosUpgrade.exe", Hardening::kNxCompat, "WizardNxCompat"},
                      HardeningCase{L"BiosUpgrade.exe", Hardening::kHighEntropyVa, "WizardHighEntropyVa"},
                      HardeningCase{L"BiosUpgrade.exe", Hardening::kStackProtector, "WizardStackProtector"},
                      HardeningCase{L"BiosUpgrade.exe", Hardening::kFortifiedCopies, "WizardFortifiedCopies"},
                      HardeningCase{L"BiosPublish.exe", Hardening::kDynamicBase, "PublisherDynamicBase"},
                      HardeningCase{L"BiosPublish.exe", Hardening::kNxCompat, "PublisherNxCompat"},
                      HardeningCase{L"BiosPublish.exe", Hardening::kHighEntropyVa, "PublisherHighEntropyVa"},
                      HardeningCase{L"BiosPublish.exe", Hardening::kStackProtector, "PublisherStackProtector"},
                      HardeningCase{L"BiosPublish.exe", Hardening::kFortifiedCopies, "PublisherFortifiedCopies"}),
    [](const ::testing::TestParamInfo<HardeningCase>& info) { return std::string(info.param.name); });
}  // namespace
