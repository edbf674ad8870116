/*
 * Saves a failed test's evidence twice: whole, as a copy in a folder named after the test, and in
 * part, printed to standard output. KeepIfFailed checks that a running test has failed, picks the
 * files and hands each to KeepFile, which reads it for KeepText to copy and print. KeepText does
 * not look at the test's result itself. Calls must come before the test's temporary folders are
 * removed.
 */
#include "support/KeptEvidence.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

namespace {
// Enough of a log's end to read what went wrong; the whole file is in the copy.
constexpr size_t kPrintedBytes = 16 * 1024;

// A parameterised test has slashes in its name, which would read as further folders:
// "Sizes/Log.Keeps/0" becomes "Sizes_Log.Keeps_0". CreateDirectoryW makes one level at a time,
// hence a call for each.
std::wstring KeptFolder(const std::string& test) {
    std::wstring name = Widen(test);
    for (wchar_t& c : name)
        if (c == L'/' || c == L'\\' || c == L':' || c == L'*' || c == L'?') c = L'_';
    std::wstring folder = TestProgramFolder() + L"\\..\\Testing";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\kept";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\" + name;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t full[MAX_PATH] = {};
    // A result of MAX_PATH or more means the buffer was too small; the path then keeps its "..".
    const DWORD length = ::GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : folder;
}

bool EndsWith(const std::wstring& text, const wchar_t* end) {
    const std::wstring tail(end);
    // Without this check the subtraction below would wrap around for a shorter text.
    if (text.size() < tail.size()) return false;
    return ::CompareStringOrdinal(text.c_str() + text.size() - tail.size(), static_cast<int>(tail.size()),
                                  tail.c_str(), static_cast<int>(tail.size()), TRUE) == CSTR_EQUAL;
}

void KeepFile(const std::string& test, const std::string& what, const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    KeepText(test, what, slash == std::wstring::npos ? path : path.substr(slash + 1), ReadFileBytes(path));
}
}  // namespace

std::string RunningTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
}

void KeepText(const std::string& test, const std::string& what, const std::wstring& name, const std::string& text) {
    const std::wstring copy = TempFolderWriteTo(KeptFolder(test), name, text);
    // A text of 20000 bytes is printed without its first 3616, so the last 16384 show.
    const bool cut = text.size() > kPrintedBytes;
    const std::string shown = cut ? text.substr(text.size() - kPrintedBytes) : text;
    // Where the reader of ctest's output looks: the Linux path.
    const std::wstring unixCopy = UnixPath(copy);
    std::printf("----- kept after the failure: %s, %s (whole in %s)%s -----\n", what.c_str(), Narrow(name).c_str(),
                Narrow(unixCopy.empty() ? copy : unixCopy).c_str(), cut ? ", its end" : "");
    // Written by length, so zero bytes and percent signs in a log come out as they are.
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::printf("\n----- end of %s -----\n", Narrow(name).c_str());
    std::fflush(stdout);
}

void KeepIfFailed(const std::string& what, const std::wstring& path) {
    const std::string test = RunningTestName();
    if (test.empty() || !::testing::Test::HasFailure()) return;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A log that was never written tells something too, so its absence is printed.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        std::printf("----- kept after the failure: %s: %s is not there -----\n", what.c_str(), Narrow(path).c_str());
        std::fflush(stdout);
        return;
    }
    // A file named directly is kept whatever its extension; the filter below is for a folder's
    // entries.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        KeepFile(test, what, path);
        return;
    }
    for (const std::wstring& name : FolderEntries(path)) {
        const std::wstring file = path + L"\\" + name;
        const DWORD entry = ::GetFileAttributesW(file.c_str());
        if (entry == INVALID_FILE_ATTRIBUTES || (entry & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        // The tools' programs and the images are the build's and the test's own making.
        if (EndsWith(name, L".exe") || EndsWith(name, L".bin")) continue;
        KeepFile(test, what, file);
    }
}
