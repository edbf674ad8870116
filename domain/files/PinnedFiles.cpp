/*
 * Tells whether a file still has the SHA-256 digest listed for its name. The path's bare name
 * picks the list entry, the bytes go into a digest either from memory or through an open handle,
 * and Compare turns the result into a verdict. A listed file whose bytes cannot be opened, read or
 * hashed counts as differing, so kNotPinned comes only from a name the list lacks.
 */
#include "domain/files/PinnedFiles.h"

#include <memory>
#include <new>

#include "domain/strings/AsciiCase.h"
#include "platform/Cng.h"
#include "platform/FileBytes.h"

namespace {
constexpr DWORD kHashChunkBytes = 64 * 1024;

// Drops the folder, whichever slash ends it: "D:\x\Tool.exe" and "x/tool.exe" reach the same
// entry. A path ending in a slash gives an empty name.
std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

const PinnedFile* PinnedEntryFor(const std::wstring& path) {
    size_t count = 0;
    const PinnedFile* list = PinnedFileList(count);
    const std::wstring name = FileNameOf(path);
    for (size_t i = 0; i < count; ++i)
        if (EqualsIgnoringAsciiCase(name, list[i].name)) return &list[i];
    return nullptr;
}

PinnedCheck Compare(const PinnedFile& entry, CngDigest& digest) {
    const std::wstring hex = digest.FinishHex();
    // The empty text is ruled out first, so that a digest without a result cannot equal an empty
    // one in the list.
    return !hex.empty() && EqualsIgnoringAsciiCase(hex, entry.sha256) ? PinnedCheck::kMatches : PinnedCheck::kDiffers;
}

// Every byte of the open file from its start, through this handle.
PinnedCheck CheckThroughHandle(const PinnedFile& entry, HANDLE file) {
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return PinnedCheck::kDiffers;
    CngDigest digest(BCRYPT_SHA256_ALGORITHM, kSha256Bytes);
    // A failed allocation gives null here instead of throwing, and so ends as kDiffers.
    std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[kHashChunkBytes]);
    if (!chunk) return PinnedCheck::kDiffers;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, chunk.get(), kHashChunkBytes, &read, nullptr)) return PinnedCheck::kDiffers;
        // A successful read of no bytes is the end of the file: 150 KB come as 64, 64 and 22 KB,
        // then 0.
        if (read == 0) break;
        digest.Add(chunk.get(), read);
    }
    return Compare(entry, digest);
}
}  // namespace

bool IsPinnedBuild() {
    size_t count = 0;
    PinnedFileList(count);
    return count > 0;
}

bool IsPinnedFile(const std::wstring& path) { return PinnedEntryFor(path) != nullptr; }

PinnedCheck CheckPinnedBytes(const std::wstring& path, const BYTE* data, size_t size) {
    const PinnedFile* entry = PinnedEntryFor(path);
    if (entry == nullptr) return PinnedCheck::kNotPinned;
    CngDigest digest(BCRYPT_SHA256_ALGORITHM, kSha256Bytes);
    digest.Add(data, size);
    return Compare(*entry, digest);
}

HeldPinnedFile::HeldPinnedFile(const std::wstring& path) {
    const PinnedFile* entry = PinnedEntryFor(path);
    if (entry == nullptr) return;
    m_file = OpenSharedForReading(path);
    m_check = m_file ? CheckThroughHandle(*entry, m_file.Get()) : PinnedCheck::kDiffers;
}

std::wstring FirstChangedPinnedFile(const std::wstring& programFolder) {
    size_t count = 0;
    const PinnedFile* list = PinnedFileList(count);
    for (size_t i = 0; i < count; ++i) {
        const std::wstring path = programFolder + L"\\" + list[i].name;
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        // The temporary closes its handle when this condition ends, so the verdict holds for that
        // moment only; whoever uses the file later needs a HeldPinnedFile of its own.
        if (HeldPinnedFile(path).Check() != PinnedCheck::kMatches) return path;
    }
    return {};
}

std::wstring ChangedFileText(const std::wstring& path) {
    const std::wstring text =
        L"\"" + path + L"\" is not the file this release of the BIOS upgrade wizard was shipped with: it has been "
        L"changed or replaced. The wizard runs as administrator and will not use it. Install the wizard again "
        L"from the maker's release, with all its files. It will close now without changing anything.\n\n"
        L"“" + path + L"”不是本版本 BIOS 升级向导随附的文件：它已被更改或替换。向导以管理员身份运行，不会使用该文件。"
        L"请从制造商的发布包重新安装向导及其所有文件。向导将关闭，不做任何更改。";
    return text;
}
