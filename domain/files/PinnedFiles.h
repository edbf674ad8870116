#pragma once
// The files a release ships beside the wizard (the firmware tools, the string tables, the
// pictures), pinned by their SHA-256 when the release was built. Such a wizard takes a pinned file
// only with its pinned bytes, and reads no picture the release did not pin; a build without the
// list (a developer's) takes what it finds.
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/Holders.h"

struct PinnedFile {
    const wchar_t* name;   // a bare file name in the program's folder
    const wchar_t* sha256;  // 64 lower-case hexadecimal digits
};

// The list the build pinned (domain/files/PinnedList.cpp); none in a developer's build.
const PinnedFile* PinnedFileList(size_t& count);

[[nodiscard]] bool IsPinnedBuild();

// Whether the list names the file: `path`'s file name decides, letter case aside, as Windows names files.
[[nodiscard]] bool IsPinnedFile(const std::wstring& path);

enum class PinnedCheck {
    kNotPinned,  // no list, or the list does not name the file
    kMatches,
    kDiffers,    // another digest, or the bytes could not be read to the end
};

PinnedCheck CheckPinnedBytes(const std::wstring& path, const BYTE* data, size_t size);

// A pinned file opened so that nobody can write, rename or delete it while the handle lives, and
// hashed through that handle: what was checked is what runs, as long as the handle is held.
// Check() is kNotPinned (and nothing is opened) for a file the list does not name.
class HeldPinnedFile {
public:
    explicit HeldPinnedFile(const std::wstring& path);
    PinnedCheck Check() const { return m_check; }

private:
    UniqueHandle m_file;
    PinnedCheck m_check = PinnedCheck::kNotPinned;
};

// The files of the program's folder that the list names and that differ from it: the first one's
// full path, or empty. A pinned file that is missing is no difference: whoever needs it says so.
std::wstring FirstChangedPinnedFile(const std::wstring& programFolder);

// The start-up refusal, in both languages, naming the file.
std::wstring ChangedFileText(const std::wstring& path);
