#include "platform/ModulePath.h"

#include <windows.h>

#include <utility>

namespace {
// The longest path Windows has for a module.
constexpr DWORD kLongestPath = 32768;
}  // namespace

bool ModuleFilePath(std::wstring& path) noexcept {
    for (DWORD size = MAX_PATH;; size = size * 2 < kLongestPath ? size * 2 : kLongestPath) {
        std::wstring buffer(size, L'\0');
        const DWORD length = ::GetModuleFileNameW(nullptr, &buffer[0], size);
        if (length == 0) return false;
        // A path that filled the buffer may have been cut.
        if (length < size) {
            buffer.resize(length);
            path = std::move(buffer);
            return true;
        }
        if (size == kLongestPath) return false;
    }
}
