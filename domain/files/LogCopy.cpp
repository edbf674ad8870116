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

// An entry is small: a file on a disk takes it in one write, or the write fails.
bool AppendAll(HANDLE file, const std::string& bytes) {
    LARGE_INTEGER end = {};
    DWORD written = 0;
    return ::SetFilePointerEx(file, end, nullptr, FILE_END) &&
           ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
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
