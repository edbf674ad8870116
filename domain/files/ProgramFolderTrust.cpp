/*
 * Judges the program's folder first, then the entries directly in it, and stops at the first path
 * that someone else could alter. FirstPartOthersCanChange() reads the running user's SID once and
 * passes it with each path to OthersCanChange(), which hands the item's owner and access list to
 * OnlyTrustedCanChange(). An item that cannot be opened or queried counts as changeable, so a
 * failed check names that item instead of passing it over.
 */
#include "domain/files/ProgramFolderTrust.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"

namespace {
// The user running the program, as a SID in the token's own buffer.
bool CurrentUser(std::vector<BYTE>& buffer) {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put())) return false;
    // The first query has no buffer and is expected to fail; it only reports how many bytes the
    // TOKEN_USER and its SID need. A size still 0 means the query failed for another reason.
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    buffer.resize(size);
    return ::GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size) != FALSE;
}

// What stands at the path, never what a link there leads to.
bool OthersCanChange(const std::wstring& path, PSID user, ACCESS_MASK rights) {
    // READ_CONTROL is enough to read the owner and the access list. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened, and each folder would count as
    // changeable.
    UniqueHandle item(::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!item) return true;
    UniqueLocal descriptor;
    if (::GetSecurityInfo(item.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, nullptr, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) !=
        ERROR_SUCCESS)
        return true;
    return !OnlyTrustedCanChange(descriptor.Get(), user, rights);
}

std::wstring Parent(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    // "C:\Tools\app.exe" has its last backslash at 8 and gives "C:\Tools"; "C:\app.exe" has it at
    // 2 and gives "C:\".
    if (slash == std::wstring::npos || slash < 2) return {};
    // "C:\" keeps its backslash; "C:" alone is no folder to ask about.
    return slash == 2 ? path.substr(0, 3) : path.substr(0, slash);
}
}  // namespace

std::wstring FirstPartOthersCanChange(const std::wstring& programPath) {
    std::vector<BYTE> userBuffer;
    if (!CurrentUser(userBuffer)) return Parent(programPath);
    // The SID lies inside userBuffer, which must stay alive and unresized until the last check.
    const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;
    const std::wstring folder = Parent(programPath);
    if (folder.empty()) return {};
    // The folder comes first because a right such as FILE_DELETE_CHILD on it lets entries be
    // removed whatever their own access lists say.
    if (OthersCanChange(folder, user, kProgramItemRights)) return folder;
    // Everything beside the program: the tools, the tables, the pictures, the saved key, and
    // whatever else a table may name.
    WIN32_FIND_DATAW entry = {};
    UniqueFind search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    for (bool more = search.IsValid(); more; more = ::FindNextFileW(search.Get(), &entry) != FALSE) {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (OthersCanChange(path, user, kProgramItemRights)) return path;
    }
    return {};
}

std::wstring UntrustedFolderText(const std::wstring& part) {
    const std::wstring text =
        L"\"" + part + L"\" can be changed by other users of this computer. The BIOS upgrade wizard runs as "
        L"administrator and starts the firmware tools from its own folder, so it cannot run from there safely. "
        L"Move the program with all its files to a folder under Program Files and start it again. "
        L"It will close now without changing anything.\n\n"
        L"此计算机的其他用户可以更改“" + part + L"”。BIOS 升级向导以管理员身份运行，并从其所在文件夹启动固件工具，"
        L"因此无法安全地从该位置运行。请将本程序及其所有文件移到 Program Files 下的文件夹中，然后重新启动。"
        L"向导将关闭，不做任何更改。";
    return text;
}
