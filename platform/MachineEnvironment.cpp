/*
 * Builds the environment by asking userenv.dll for a block made without a user token. Both
 * functions are looked up at run time, and the result is copied into a string so the system's
 * memory can be released at once. If a lookup or the call fails, or the block holds no variables,
 * a small block is made from the Windows and system folders instead.
 */
#include "platform/MachineEnvironment.h"

#include <windows.h>

#include "platform/SystemLibrary.h"

namespace {
using CreateEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID*, HANDLE, BOOL);
using DestroyEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID);

std::wstring FolderOf(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t path[MAX_PATH] = {};
    const UINT length = get(path, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length copied.
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

std::wstring WindowsFoldersBlock() {
    const std::wstring windows = FolderOf(::GetWindowsDirectoryW);
    const std::wstring system = FolderOf(::GetSystemDirectoryW);
    std::wstring block;
    const auto add = [&block](const std::wstring& name, const std::wstring& value) {
        if (!value.empty()) block += name + L"=" + value + L'\0';
    };
    // Added in alphabetical order, ignoring case, as Windows expects of a block.
    add(L"PATH", system + L";" + windows + L";" + system + L"\\Wbem");
    add(L"SystemDrive", windows.substr(0, 2));
    add(L"SystemRoot", windows);
    add(L"TEMP", windows + L"\\Temp");
    add(L"TMP", windows + L"\\Temp");
    add(L"windir", windows);
    return block + L'\0';
}
}  // namespace

std::wstring MachineEnvironmentBlock() {
    const auto create = SystemFunction<CreateEnvironmentBlockFn>(L"userenv.dll", "CreateEnvironmentBlock");
    const auto destroy = SystemFunction<DestroyEnvironmentBlockFn>(L"userenv.dll", "DestroyEnvironmentBlock");
    LPVOID made = nullptr;
    // Without a token: the system's variables only, nothing of this process's own.
    if (create == nullptr || destroy == nullptr || !create(&made, nullptr, FALSE) || made == nullptr)
        return WindowsFoldersBlock();
    const wchar_t* block = static_cast<const wchar_t*>(made);
    const wchar_t* end = block;
    while (*end != L'\0') end += wcslen(end) + 1;
    // Ends after the last variable's own NUL; the block's closing NUL is added on return.
    std::wstring copy(block, end);
    destroy(made);
    if (copy.empty()) return WindowsFoldersBlock();
    return copy + L'\0';
}
