#include "support/UnixLinks.h"

#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

// The Linux path of a Windows path under Wine, empty elsewhere.
std::wstring UnixPath(const std::wstring& path) {
    using UnixNameFn = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return L"";
    char* name = unixName(path.c_str());
    const std::wstring result = name != nullptr ? Widen(name) : L"";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Starts a Linux program with arguments that need no quoting. Wine cannot wait for a Unix
// process: callers watch for its effect instead.
bool StartUnixProgram(const wchar_t* program, std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessW(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    return true;
}

// Makes `link` a link to the folder (or file) `target`. Wine 8's CreateSymbolicLinkW makes
// nothing yet reports success; there a Unix link, which Wine shows as a folder link, is made
// with ln.
bool PlantLink(const std::wstring& link, const std::wstring& target, bool toFolder) {
    const DWORD flags = toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    auto planted = [&] {
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && planted()) return true;
    const size_t slash = link.find_last_of(L'\\');
    if (slash == std::wstring::npos) return false;
    // The parent exists, the link not yet; ln takes its arguments unquoted.
    const std::wstring unixTarget = UnixPath(target);
    const std::wstring unixLink = UnixPath(link.substr(0, slash)) + L"/" + link.substr(slash + 1);
    if (unixTarget.empty() || unixLink.find(L' ') != std::wstring::npos || unixTarget.find(L' ') != std::wstring::npos)
        return false;
    return StartUnixProgram(L"Z:\\bin\\ln", L"ln -s " + unixTarget + L" " + unixLink) && WaitUntil(planted, 5000);
}

