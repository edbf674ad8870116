/*
 * Loads the tablet file once, at construction, and answers mode and value queries from that copy
 * in memory. Each record changes the copy and then rewrites the whole file from it, so entries
 * another process wrote since construction are not carried over.
 */
#include "stand-ins/StandInTool.h"

#include <windows.h>
#include <shellapi.h>

#include "domain/retrieval/ImageVerification.h"
#include "platform/Holders.h"
#include "support/TempFolder.h"

StandInTool::StandInTool() {
    wchar_t path[MAX_PATH] = {};
    const std::wstring self(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    const size_t slash = self.find_last_of(L'\\');
    m_fileName = self.substr(slash + 1);
    m_folder = self.substr(0, slash);
    m_state = ReadTabletFile(m_folder);
}

std::vector<std::wstring> StandInTool::Arguments() const {
    std::vector<std::wstring> arguments;
    int count = 0;
    UniqueLocal list(reinterpret_cast<HLOCAL>(::CommandLineToArgvW(::GetCommandLineW(), &count)));
    wchar_t** argv = static_cast<wchar_t**>(list.Get());
    // A failed split leaves a null list, and the result is then empty.
    for (int i = 0; argv && i < count; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

bool StandInTool::HasMode(const std::string& name) const {
    // The added commas let the first and last modes match like the others, and keep "hang" from
    // matching inside a longer name.
    const std::string modes = "," + Value("mode") + ",";
    return modes.find("," + name + ",") != std::string::npos || modes.find("," + name + "=") != std::string::npos;
}

std::string StandInTool::ModeValue(const std::string& name) const {
    const std::string modes = "," + Value("mode") + ",";
    const size_t at = modes.find("," + name + "=");
    if (at == std::string::npos) return {};
    // Skips the comma, the name and the equals sign: for "b" in ",a,b=3,", at is 2 and begin is 5,
    // giving "3".
    const size_t begin = at + name.size() + 2;
    return modes.substr(begin, modes.find(',', begin) - begin);
}

void StandInTool::Record(const std::string& key, const std::string& value) {
    SetTabletValue(m_state, key, value);
    WriteTabletFile(m_folder, m_state);
}

void StandInTool::Signal(const std::string& what) const {
    UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, StandInSignalName(m_folder, what).c_str()));
    if (event) ::SetEvent(event.Get());
}

void Print(const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Md5OfBytes(const std::string& bytes) {
    return Narrow(Md5Hex(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}
