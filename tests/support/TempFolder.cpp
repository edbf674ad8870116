/*
 * Creates and removes scratch folders, and holds the file and text helpers that other test support
 * code uses. A folder is created with its object and its tree is deleted with it, so paths taken
 * from it are good only while the object lives. The helpers report little: failures mostly show as
 * an empty result or a missing file.
 */
#include "support/TempFolder.h"

#include <windows.h>

#include <atomic>

#include "platform/Holders.h"

namespace {
std::atomic<int> g_counter{0};
}  // namespace

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // The process id separates programs running together, the tick count separates later runs that
    // reuse an id, and the counter separates folders made within one tick. The temporary path
    // already ends in a backslash.
    m_path = std::wstring(temp) + L"biosupgrade-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::GetTickCount()) + L"-" + std::to_wstring(++g_counter);
    ::CreateDirectoryW(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(m_path); }

std::wstring TempFolder::Write(const std::wstring& name, const std::string& bytes) const {
    return TempFolderWriteTo(m_path, name, bytes);
}

// Returns the path whether or not the write succeeded; a caller that needs to know checks the
// file, as WritePowerSupplyValue does.
std::wstring TempFolderWriteTo(const std::wstring& folder, const std::wstring& name, const std::string& bytes) {
    const std::wstring path = folder + L"\\" + name;
    // An existing file is emptied first, so empty bytes leave an empty file.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    DWORD written = 0;
    if (file && !bytes.empty())
        ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return path;
}

std::string ReadFileBytes(const std::wstring& path) {
    // Sharing for writing lets a file be read while another program still has it open, such as a
    // log.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    // A file that cannot be opened reads the same as an empty one.
    if (!file) return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

// True for folders as well, which PowerSupplyRoot relies on.
bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find.Get(), &data));
    return names;
}

// Works from the leaves up, because a folder can be removed only when empty. Files lose their
// read-only attribute first, as it would block deletion.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    UniqueFind find(::FindFirstFileW((path + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            // Following "." would recurse without end, and ".." would climb out of the tree.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(find.Get(), &data));
    }
    // The open search would keep the folder in use, so it is closed before the removal.
    find.Reset();
    ::RemoveDirectoryW(path.c_str());
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted: "é" is 1
    // unit and gives 2 bytes.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string& text) {
    // A zero length makes the conversion fail, so empty text is answered beforehand.
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}
