#include "support/StandInTablet.h"

#include <windows.h>

#include "support/ChildProcess.h"

namespace {
const wchar_t* const kToolNames[] = {L"oa3tool.exe", L"fptw.exe", L"afuwin.exe", L"AFUWINx64.exe"};

// Lowest byte first: 85 in four bytes becomes 55 00 00 00 in hex.
void AppendLittleEndian(std::string& bytes, unsigned long value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}
}  // namespace

bool StandInTablet::CopyTools() const {
    for (const wchar_t* name : kToolNames)
        if (!CopyTool(name)) return false;
    return true;
}

bool StandInTablet::CopyTool(const wchar_t* fileName) const {
    const std::wstring from = StandInFolder() + L"\\" + fileName;
    const std::wstring to = m_folder + L"\\" + fileName;
    // FALSE allows an existing copy to be overwritten.
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

void StandInTablet::Write(const TabletState& state) const { WriteTabletFile(m_folder, state); }

std::string StandInTablet::Read(const std::string& key) const { return TabletValue(ReadTabletFile(m_folder), key); }

UniqueHandle StandInTablet::Signal(const std::string& what) const {
    // Manual reset: once set, the event stays set, so a test that starts waiting late still sees
    // it.
    return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, StandInSignalName(m_folder, what).c_str()));
}

std::wstring StandInFolder() { return TestProgramFolder() + L"\\stand-ins"; }

std::string MsdmTable(const std::string& productKey) {
    const unsigned long length = static_cast<unsigned long>(36 + 20 + productKey.size());
    std::string table = "MSDM";
    AppendLittleEndian(table, length, 4);
    table += '\x03';  // revision
    table += '\0';    // checksum, set below
    // These identifiers have fixed widths of 6 and 8 characters, hence the padding; another length
    // would shift every later field.
    table += "MORVAN";
    table += "VOXA    ";
    AppendLittleEndian(table, 1, 4);  // OEM revision
    table += "MRVN";
    AppendLittleEndian(table, 1, 4);  // creator revision
    AppendLittleEndian(table, 1, 4);  // version
    AppendLittleEndian(table, 0, 4);  // reserved
    AppendLittleEndian(table, 1, 4);  // data type
    AppendLittleEndian(table, 0, 4);  // reserved
    AppendLittleEndian(table, static_cast<unsigned long>(productKey.size()), 4);
    table += productKey;
    // The checksum byte is still zero while summing, and its final value brings the total to 0
    // modulo 256: a sum of 0x30 gives 0xD0.
    unsigned char sum = 0;
    for (char byte : table) sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(byte));
    table[9] = static_cast<char>(0x100 - sum);
    return table;
}
