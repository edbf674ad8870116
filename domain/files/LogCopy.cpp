#include "domain/files/LogCopy.h"

#include <windows.h>

#include <mutex>

#include "domain/files/RunLog.h"
#include "platform/Holders.h"

namespace {
std::mutex g_copyLock;
std::wstring g_copyPath;  // guarded by g_copyLock

// Opens the file at `path` for appending without following a link there, and says why it is refused.
bool OpenForAppending(const std::wstring& path, UniqueHandle& file, std::wstring& why) {
    // Read access too: a FIFO opened for writing alone would wait for a reader.
    file.Reset(::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        why = FailedCallText(L"CreateFileW", ::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(file.Get(), &info)) {
        why = FailedCallText(L"GetFileInformationByHandle", ::GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = L"it is a link";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        why = L"it is not a regular file";
    } else if (info.nNumberOfLinks > 1) {
        why = L"the file has other names (hard links)";
    } else {
        return true;
    }
    file.Reset();
    return false;
}

bool AppendAll(HANDLE file, const std::string& bytes) {
    LARGE_INTEGER end = {};
    if (!::SetFilePointerEx(file, end, nullptr, FILE_END)) return false;
    for (size_t at = 0; at < bytes.size();) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}
}  // namespace

bool SetRunLogCopy(const std::wstring& path, std::wstring& why) {
    UniqueHandle file;
    const bool usable = path.empty() || OpenForAppending(path, file, why);
    std::lock_guard<std::mutex> lock(g_copyLock);
    g_copyPath = usable ? path : std::wstring();
    return usable;
}

std::wstring RunLogCopyPath() {
    std::lock_guard<std::mutex> lock(g_copyLock);
    return g_copyPath;
}

void AppendToRunLogCopy(const std::string& entry) {
    std::lock_guard<std::mutex> lock(g_copyLock);
    if (g_copyPath.empty()) return;
    UniqueHandle file;
    std::wstring why;
    if (OpenForAppending(g_copyPath, file, why)) (void)AppendAll(file.Get(), entry);
}
