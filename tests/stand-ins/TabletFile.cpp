#include "stand-ins/TabletFile.h"

#include <windows.h>

#include <cwctype>

#include "support/TempFolder.h"

namespace {
constexpr wchar_t kTabletFileName[] = L"tablet.txt";
// Wine refuses to replace a file that anyone has open, as a test reading the tablet may have it
// for a moment: the replace is tried again until the reader has let go.
constexpr DWORD kReplaceTriesMs = 10000;
constexpr DWORD kReplacePauseMs = 5;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

TabletState ReadTabletFile(const std::wstring& folder) {
    TabletState state;
    const std::string text = ReadFileBytes(folder + L"\\" + kTabletFileName);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos) state.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        begin = end + 1;
    }
    return state;
}

void WriteTabletFile(const std::wstring& folder, const TabletState& state) {
    std::string text;
    for (const auto& entry : state) text += entry.first + "=" + entry.second + "\r\n";
    // Replaced whole, so a test reading while a tool records never sees a half-written file.
    const std::wstring written = TempFolderWriteTo(folder, std::wstring(kTabletFileName) + L".new", text);
    const std::wstring tablet = folder + L"\\" + kTabletFileName;
    for (DWORD waited = 0; !::MoveFileExW(written.c_str(), tablet.c_str(), MOVEFILE_REPLACE_EXISTING);
         waited += kReplacePauseMs) {
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= kReplaceTriesMs) return;
        ::Sleep(kReplacePauseMs);
    }
}

std::wstring StandInSignalName(const std::wstring& folder, const std::string& what) {
    // Object names take no backslash; the case of a path may differ between the test and the tool.
    std::wstring name = L"biosupgrade-stand-in:" + folder + L":" + Widen(what);
    for (wchar_t& c : name) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    return name;
}

std::string TabletValue(const TabletState& state, const std::string& key) {
    std::string value;
    for (const auto& entry : state)
        if (entry.first == key) value = entry.second;
    return value;
}

void SetTabletValue(TabletState& state, const std::string& key, const std::string& value) {
    for (auto& entry : state) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    state.emplace_back(key, value);
}

std::string HexOfBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::string BytesOfHex(const std::string& hex) {
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        const int value = HexDigitValue(c);
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    return bytes;
}
