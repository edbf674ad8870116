// A file written beside its target and moved over it whole, in folders of any depth.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/SiblingFile.h"
#include "support/TempFolder.h"

namespace {
// A folder under `base` whose path is longer than MAX_PATH, made step by step.
std::wstring DeepFolder(const std::wstring& base) {
    std::wstring folder = base;
    // Each step adds 41 characters, a backslash and forty letters, until the path passes MAX_PATH
    // + 20, which is 280. A base of 60 characters stops after six steps at 306, since five give
    // 265.
    while (folder.size() <= MAX_PATH + 20) {
        folder += L"\\" + std::wstring(40, L'd');
        // CreateDirectoryW makes one level at a time and needs the parent to exist, hence a call
        // for each step. On failure the empty string reaches the caller's assertion.
        if (!::CreateDirectoryW(folder.c_str(), nullptr)) return {};
    }
    return folder;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    // WriteFile can report success for fewer bytes than asked, so the count is compared too.
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

TEST(SiblingFile, ReplacesTheTargetWholeInAFolderOverMaxPath) {
    TempFolder base;
    const std::wstring folder = DeepFolder(base.Path());
    ASSERT_FALSE(folder.empty()) << "the deep folder could not be made";
    const std::wstring target = TempFolderWriteTo(folder, L"update.xml", "old");
    ASSERT_GT(target.size(), static_cast<size_t>(MAX_PATH));
    {
        // The inner block destroys the sibling before the folder is listed, so the count of one
        // entry also covers what its destructor leaves behind.
        SiblingFile sibling(target);
        ASSERT_TRUE(sibling.IsValid()) << "a file beside a target deeper than MAX_PATH";
        EXPECT_EQ(sibling.Path().substr(0, folder.size() + 1), folder + L"\\");
        UniqueHandle file = sibling.OpenForWriting();
        ASSERT_TRUE(file);
        ASSERT_TRUE(WriteAll(file.Get(), "new and whole"));
        // Closed before the move, because Windows refuses to rename a file while a handle that
        // does not share deletion is open.
        file.Reset();
        ASSERT_TRUE(sibling.MoveOverTarget());
    }
    EXPECT_EQ(ReadFileBytes(target), "new and whole");
    EXPECT_EQ(FolderEntries(folder).size(), 1u) << "nothing but the target is left";
}

TEST(SiblingFile, LeavesNothingWhenNotMovedAndFailsWithoutAFolder) {
    TempFolder base;
    const std::wstring folder = DeepFolder(base.Path());
    ASSERT_FALSE(folder.empty());
    const std::wstring target = TempFolderWriteTo(folder, L"update.xml", "old");
    {
        // Both live at once for the same target and neither is moved, so the names must differ and
        // the old content must survive.
        SiblingFile first(target);
        SiblingFile second(target);
        ASSERT_TRUE(first.IsValid());
        ASSERT_TRUE(second.IsValid());
        EXPECT_NE(first.Path(), second.Path()) << "each has a file of its own";
    }
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(FolderEntries(folder).size(), 1u);
    SiblingFile nowhere(folder + L"\\missing\\update.xml");
    EXPECT_FALSE(nowhere.IsValid());
}
}  // namespace
