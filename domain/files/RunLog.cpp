#include "domain/files/RunLog.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>
#include <utility>

#include "domain/files/DownloadFolder.h"
#include "domain/files/LogCopy.h"
#include "domain/strings/Utf8.h"
#include "platform/FailedCall.h"
#include "platform/Holders.h"

namespace {
// Directly under ProgramData, where a standard user may add folders but not remove or rename
// another's: a shared maker's folder there could be made by anyone, and links planted in it.
constexpr wchar_t kLogFolder[] = L"MorvaneBiosUpgradeLog";
constexpr wchar_t kLogFile[] = L"BiosUpgrade.log";

std::mutex g_logLock;
std::wstring g_testFolder;  // guarded by g_logLock
std::wstring g_preparedFolder;  // guarded by g_logLock

bool IsKeyCharacter(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool IsProductKeyAt(const std::wstring& text, size_t at) {
    for (size_t i = 0; i < 29; ++i) {
        const wchar_t c = text[at + i];
        if (i % 6 == 5 ? c != L'-' : !IsKeyCharacter(c)) return false;
    }
    return true;
}

// The entry as lines: the first stamped, the others indented under it, each ending in CR LF.
std::wstring EntryLines(const std::wstring& text) {
    SYSTEMTIME now = {};
    ::GetSystemTime(&now);
    wchar_t stamp[32] = {};
    ::swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02uZ  ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
               now.wSecond);
    std::wstring lines = stamp;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (start != 0) lines += L"    ";
        lines += line + L"\r\n";
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

bool ReadAll(HANDLE file, std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        DWORD got = 0;
        if (!::ReadFile(file, &bytes[at], static_cast<DWORD>(bytes.size() - at), &got, nullptr) || got == 0) return false;
        at += got;
    }
    return true;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

void Append(const std::wstring& folder, const std::string& entry) {
    // Checked once a run, and moved aside and made anew when it is not the program's own (a file
    // at its name too): Wine names its own user as every folder's owner, so there each run starts
    // the log afresh.
    if (folder.empty()) return;
    if (folder != g_preparedFolder) {
        UniqueHandle prepared;
        if (!PrepareDownloadFolder(folder, FolderIdentity(), prepared)) return;
        g_preparedFolder = folder;
    }
    const std::wstring path = folder + L"\\" + kLogFile;
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.Get(), &size)) return;
    const auto existing = static_cast<unsigned long long>(size.QuadPart);
    if (existing + entry.size() <= kRunLogMaxBytes) {
        LARGE_INTEGER end = {};
        if (::SetFilePointerEx(file.Get(), end, nullptr, FILE_END)) (void)WriteAll(file.Get(), entry);
        return;
    }
    // Only the newest part can stay: read the last bound's worth, keep its newest whole lines.
    const unsigned long long readBytes = existing < kRunLogMaxBytes ? existing : kRunLogMaxBytes;
    LARGE_INTEGER from = {};
    from.QuadPart = static_cast<LONGLONG>(existing - readBytes);
    std::string old(static_cast<size_t>(readBytes), '\0');
    if (!::SetFilePointerEx(file.Get(), from, nullptr, FILE_BEGIN) || !ReadAll(file.Get(), old)) return;
    // A part read from the middle of a line starts at the next line.
    size_t keep = RunLogKeepFrom(old, entry.size(), kRunLogMaxBytes);
    if (from.QuadPart > 0 && keep == 0) {
        const size_t newline = old.find('\n');
        keep = newline == std::string::npos ? old.size() : newline + 1;
    }
    const std::string whole = old.substr(keep) + entry;
    LARGE_INTEGER start = {};
    if (::SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) && WriteAll(file.Get(), whole))
        ::SetEndOfFile(file.Get());
}
}  // namespace

std::wstring RunLogFolder() {
    PWSTR programData = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY, nullptr, &programData))) return {};
    std::wstring folder = programData != nullptr ? programData : L"";
    ::CoTaskMemFree(programData);
    if (folder.empty()) return {};
    if (folder.back() != L'\\') folder += L'\\';
    return folder + kLogFolder;
}

std::wstring RunLogFile() {
    std::wstring folder;
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        folder = g_testFolder;
    }
    if (folder.empty()) folder = RunLogFolder();
    return folder.empty() ? folder : folder + L"\\" + kLogFile;
}

std::wstring FailedCallText(const wchar_t* call, unsigned long code) {
    std::wstring text = std::wstring(call) + L" failed: " + std::to_wstring(code);
    wchar_t* message = nullptr;
    // WinINet's codes (12001 to 12199) are described by its own module, not the system's table.
    const HMODULE wininet = code >= 12001 && code <= 12199 ? ::GetModuleHandleW(L"wininet.dll") : nullptr;
    const DWORD source = wininet != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          wininet, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length != 0 && message != nullptr) {
        std::wstring described(message, length);
        while (!described.empty() && (described.back() == L'\r' || described.back() == L'\n' ||
                                      described.back() == L' ' || described.back() == L'.'))
            described.pop_back();
        if (!described.empty()) text += L" (" + described + L")";
    }
    if (message != nullptr) ::LocalFree(message);
    return text;
}

std::wstring TakeFailedCallText() {
    const FailedCall failed = TakeFailedCall();
    return failed ? FailedCallText(failed.call, failed.code) : L"the cause was not recorded";
}

std::wstring MaskProductKeys(std::wstring text) {
    for (size_t at = 0; at + 29 <= text.size();) {
        if (!IsProductKeyAt(text, at)) {
            ++at;
            continue;
        }
        for (size_t i = 0; i < 24; ++i)
            if (i % 6 != 5) text[at + i] = L'*';
        at += 29;
    }
    return text;
}

size_t RunLogKeepFrom(const std::string& existing, size_t incoming, size_t bound) {
    if (existing.size() + incoming <= bound) return 0;
    // Down to three quarters, so that the next entries append instead of rewriting the file.
    const size_t target = bound / 4 * 3;
    const size_t drop = existing.size() + incoming > target ? existing.size() + incoming - target : 0;
    if (drop >= existing.size()) return existing.size();
    const size_t newline = existing.find('\n', drop == 0 ? 0 : drop - 1);
    return newline == std::string::npos ? existing.size() : newline + 1;
}

void WriteRunLog(const std::wstring& text) {
    const std::string entry = Utf8(EntryLines(MaskProductKeys(text)));
    std::lock_guard<std::mutex> lock(g_logLock);
    Append(g_testFolder.empty() ? RunLogFolder() : g_testFolder, entry);
    AppendToRunLogCopy(entry);
}

size_t RunLogToolOutputCut(std::wstring_view output, size_t leftOutChars) {
    if (leftOutChars + output.size() <= kRunLogToolOutputChars) return 0;
    // While the bound reaches back past the earlier cut, that cut is still the first line start in reach.
    if (output.size() < kRunLogToolOutputChars) return 0;
    const size_t from = output.size() - kRunLogToolOutputChars;
    const size_t newline = output.find(L'\n', from);
    return newline == std::wstring_view::npos ? from : newline + 1;
}

void WriteToolRunLog(const std::wstring& commandLine, const std::wstring& toolOutput, size_t leftOutChars) {
    std::wstring text = L"Ran: " + commandLine + L"\n";
    // Masked whole before any cut, which could otherwise fall inside a key and hide its shape.
    const std::wstring output = MaskProductKeys(toolOutput);
    // The end says how the run went; the cut falls on a line start.
    const size_t cut = RunLogToolOutputCut(output, leftOutChars);
    if (leftOutChars + cut > 0) {
        text += L"(the first " + std::to_wstring(leftOutChars + cut) + L" characters of the output are left out)\n" +
                output.substr(cut);
    } else {
        text += output.empty() ? L"(no output)" : output;
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    WriteRunLog(text);
}

std::wstring RunLogTesting::SetFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(g_logLock);
    std::wstring before = std::move(g_testFolder);
    g_testFolder = folder;
    g_preparedFolder.clear();
    return before;
}
