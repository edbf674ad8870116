#pragma once
// A file written whole beside its target and only then moved over it, so the target is either
// as it was or complete, never partly written.
#include <windows.h>

#include <string>

#include "platform/FailedCall.h"

#include "platform/Holders.h"

// A file of its own beside the target, removed unless it was moved over the target.
class SiblingFile {
public:
    // Without a file (IsValid false) when the target's folder cannot be had or written.
    explicit SiblingFile(const std::wstring& target);
    ~SiblingFile() {
        if (!m_path.empty()) ::DeleteFileW(m_path.c_str());
    }
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;

    [[nodiscard]] bool IsValid() const noexcept { return !m_path.empty(); }

    const std::wstring& Path() const noexcept { return m_path; }

    // For a writer that may outlive this holder: it shares deletion, so the file still goes with
    // the holder while the writer keeps it open.
    [[nodiscard]] UniqueHandle OpenForWriting() const noexcept {
        return UniqueHandle(::CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    // Only once every writer has closed the file.
    [[nodiscard]] bool MoveOverTarget() noexcept {
        if (!::MoveFileExW(m_path.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return CallFailed(L"MoveFileExW");
        m_path.clear();
        return true;
    }

private:
    std::wstring m_target;
    std::wstring m_path;
};
