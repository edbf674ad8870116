#include "platform/SiblingFile.h"

#include <cwchar>

namespace {
// The full form of `path`, however long; empty when it cannot be had.
std::wstring FullPath(const std::wstring& path, size_t& nameAt) {
    DWORD size = MAX_PATH;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring full(size, L'\0');
        wchar_t* name = nullptr;
        const DWORD length = ::GetFullPathNameW(path.c_str(), size, &full[0], &name);
        if (length == 0) return CallFailed(L"GetFullPathNameW"), std::wstring();
        if (length < size) {
            // A path that ends in a separator names no file.
            if (name == nullptr) return CallFailed(L"GetFullPathNameW", ERROR_INVALID_NAME), std::wstring();
            nameAt = static_cast<size_t>(name - full.data());
            full.resize(length);
            return full;
        }
        size = length;  // the size it needs, its terminator included
    }
    return {};
}
}  // namespace

SiblingFile::SiblingFile(const std::wstring& target) {
    size_t nameAt = 0;
    const std::wstring full = FullPath(target, nameAt);
    if (full.empty()) return;
    const std::wstring folder = full.substr(0, nameAt);
    // Made new under a name nobody else has: whatever stands beside the target is never touched.
    // Named here rather than by GetTempFileNameW, which takes no folder longer than MAX_PATH.
    const unsigned seed = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
    for (unsigned i = 0; i < 0x10000; ++i) {
        wchar_t name[16] = {};
        std::swprintf(name, 16, L"dl%04X.tmp", (seed + i) & 0xFFFF);
        const std::wstring candidate = folder + name;
        UniqueHandle file(::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
        if (file) {
            m_target = full;
            m_path = candidate;
            return;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            CallFailed(L"CreateFileW", error);
            return;
        }
    }
}
