/*
 * Links are made in two attempts: the Win32 call first, then a Unix command whose paths come from
 * Wine's own name translation. Each attempt counts only once the link's attributes can be read
 * back, so a success code alone proves nothing. Permissions take a separate route, from an SDDL
 * string to a DACL set on the path.
 */
#include "support/UserPlanted.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

bool IsFolderLink(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first check a missing path would
    // pass both flag tests.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring UnixPath(const std::wstring& path) {
    using UnixNameFn = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Only Wine's kernel32 exports this function, so a null pointer means real Windows and gives
    // an empty path.
    if (unixName == nullptr) return L"";
    char* name = unixName(path.c_str());
    // The name is copied before its buffer goes back to the process heap.
    const std::wstring result = name != nullptr ? Widen(name) : L"";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

bool PlantLink(const std::wstring& link, const std::wstring& target, bool toFolder) {
    const DWORD flags = toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Wine shows a Unix link to a file as that file.
    auto planted = [&] {
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (!toFolder || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    };
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && planted()) return true;
    const size_t slash = link.find_last_of(L'\\');
    if (slash == std::wstring::npos) return false;
    // The parent exists, the link not yet.
    const std::wstring unixTarget = UnixPath(target);
    // Only the parent is translated, and the link's own name is appended after a slash.
    const std::wstring unixLink = UnixPath(link.substr(0, slash)) + L"/" + link.substr(slash + 1);
    // Both paths go into single quotes on the command line, so a quote inside either would end the
    // argument early.
    if (unixTarget.empty() || unixLink.find(L'\'') != std::wstring::npos || unixTarget.find(L'\'') != std::wstring::npos)
        return false;
    return RunUnixCommand(L"ln -s '" + unixTarget + L"' '" + unixLink + L"'") && planted();
}

bool PlantFolderLink(const std::wstring& link, const std::wstring& target) {
    return PlantLink(link, target) && IsFolderLink(link);
}

bool OpenToEveryone(const std::wstring& path) {
    UniqueLocal open;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // SetNamedSecurityInfoW takes a non-const name, hence the copy.
    std::wstring named = path;
    // The DACL pointer points into the descriptor that `open` holds, so `open` has to outlive the
    // last call.
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
               L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(open.Put()), nullptr) &&
           ::GetSecurityDescriptorDacl(open.Get(), &present, &dacl, &defaulted) &&
           ::SetNamedSecurityInfoW(&named[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}
