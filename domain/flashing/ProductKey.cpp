#include "domain/flashing/ProductKey.h"

#include <cstring>

#include <atomic>
#include <climits>
#include <utility>

#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"

namespace {
const char kNoKeyMarker[] = "OA key is NULL";
const char kDumpStartMarker[] = "The ACPI MSDM table in hex:";
const char kDumpEndMarker[] = "ACPI MSDM table payload:";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsAsciiLetterOrDigit(BYTE c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads a number the way strtol(text + at, &end, 16) does from a hex digit, and returns where it
// stopped. Like strtol it takes every digit that follows, even past the dump's end marker, but it
// stops at the text's end. "0x" counts as a prefix only when a digit follows; a value beyond
// LONG_MAX stays LONG_MAX.
size_t ReadHexNumber(const std::string& text, size_t at, unsigned long long& value) {
    size_t pos = at;
    if (text[pos] == '0' && pos + 2 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        HexDigit(text[pos + 2]) >= 0)
        pos += 2;
    value = 0;
    for (; pos < text.size() && HexDigit(text[pos]) >= 0; ++pos) {
        if (value <= static_cast<unsigned long long>(LONG_MAX))
            value = value * 16 + static_cast<unsigned long long>(HexDigit(text[pos]));
    }
    if (value > static_cast<unsigned long long>(LONG_MAX)) value = LONG_MAX;
    return pos;
}

// A file we created beside the key file: closed, then deleted, unless it was moved into place.
class TemporaryFile {
public:
    TemporaryFile(std::wstring path, HANDLE file) noexcept : m_path(std::move(path)), m_file(file) {}
    ~TemporaryFile() {
        m_file.Reset();
        if (!m_moved) ::DeleteFileW(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    HANDLE Handle() const noexcept { return m_file.Get(); }
    [[nodiscard]] bool MoveOver(const std::wstring& target) noexcept {
        m_file.Reset();
        m_moved = ::MoveFileExW(m_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
                  FALSE;
        return m_moved;
    }

private:
    std::wstring m_path;
    UniqueHandle m_file;
    bool m_moved = false;
};

bool WriteAll(HANDLE file, const BYTE* bytes, size_t length) noexcept {
    while (length > 0) {
        const DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        length -= written;
    }
    return true;
}
}  // namespace

bool HasProductKeyTail(const BYTE* bytes, size_t length) {
    if (bytes == nullptr || length < kProductKeyLength) return false;
    const BYTE* tail = bytes + (length - kProductKeyLength);
    for (size_t k = 0; k < kProductKeyLength; ++k) {
        const bool separator = k % 6 == 5;
        if (separator ? tail[k] != '-' : !IsAsciiLetterOrDigit(tail[k])) return false;
    }
    return true;
}

size_t ExtractMsdmBytes(BYTE (&buffer)[kKeyBufferBytes], const std::string& text) {
    if (text.find(kNoKeyMarker) != std::string::npos) return 0;
    size_t start = text.find(kDumpStartMarker);
    const size_t end = text.find(kDumpEndMarker);
    if (start == std::string::npos || end == std::string::npos) return 0;
    start += sizeof(kDumpStartMarker) - 1;
    if (end < start) return 0;

    // One character after each number and two after anything else: a tool that puts two
    // separators between numbers loses the next number's first digit, as it always has.
    size_t count = 0;
    for (size_t pos = start; pos < end;) {
        if (HexDigit(text[pos]) < 0) {
            pos += 2;
            continue;
        }
        unsigned long long value = 0;
        pos = ReadHexNumber(text, pos, value) + 1;
        if (count < kKeyBufferBytes) buffer[count++] = static_cast<BYTE>(value & 0xFF);
    }
    return count >= kProductKeyLength && HasProductKeyTail(buffer, count) ? count : 0;
}

bool WriteKeyFile(const std::wstring& path, const BYTE* bytes, size_t length) noexcept {
    if (path.empty() || (bytes == nullptr && length > 0)) return false;
    // Nothing inherited from the program folder: the key is the machine's licence and the folder
    // may be open to users.
    UniqueLocal descriptor;
    if (!BuildAdminOnlyDescriptor(AdminOnlyFor::File, descriptor)) return false;
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.Get(), FALSE};

    // A name of our own beside the target, so the final move stays on one volume and an earlier
    // key file is replaced only by a whole new one.
    static std::atomic<unsigned> counter{0};
    const std::wstring prefix = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring name = prefix + std::to_wstring(++counter) + L".tmp";
        HANDLE created = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                       nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;  // not ours: leave it
            return false;
        }
        TemporaryFile temporary(name, created);
        return WriteAll(temporary.Handle(), bytes, length) && ::FlushFileBuffers(temporary.Handle()) &&
               temporary.MoveOver(path);
    }
    return false;
}

bool ReadCheckedKeyFile(const std::wstring& path, std::string& bytes) noexcept {
    bytes.clear();
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    // A disk file only: not a device or pipe that a planted name could point at.
    if (!file || ::GetFileType(file.Get()) != FILE_TYPE_DISK) return false;
    // One byte more than a key file may hold is enough to refuse it, however large it is.
    BYTE buffer[kKeyBufferBytes + 1];
    size_t total = 0;
    while (total < sizeof(buffer)) {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), buffer + total, static_cast<DWORD>(sizeof(buffer) - total), &read, nullptr))
            return false;
        if (read == 0) break;
        total += read;
    }
    if (total > kKeyBufferBytes || !HasProductKeyTail(buffer, total)) return false;
    bytes.assign(reinterpret_cast<const char*>(buffer), total);
    return true;
}

bool WipeKeyFile(const std::wstring& path) noexcept {
    {
        UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
        LARGE_INTEGER size = {};
        if (::GetFileType(file.Get()) == FILE_TYPE_DISK && ::GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0 &&
            size.QuadPart <= static_cast<LONGLONG>(kKeyBufferBytes)) {
            const BYTE zeros[kKeyBufferBytes] = {};
            (void)WriteAll(file.Get(), zeros, static_cast<size_t>(size.QuadPart));
            ::FlushFileBuffers(file.Get());
        }
    }
    return ::DeleteFileW(path.c_str()) != FALSE;
}

bool SameProductKey(const BYTE* a, size_t aLength, const BYTE* b, size_t bLength) {
    if (!HasProductKeyTail(a, aLength) || !HasProductKeyTail(b, bLength)) return false;
    return std::memcmp(a + aLength - kProductKeyLength, b + bLength - kProductKeyLength, kProductKeyLength) == 0;
}
