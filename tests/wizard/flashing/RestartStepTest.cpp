// The restart question after the flash, in a real message box answered as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "wizard/flashing/RestartStep.h"

namespace {
// Shows the question on a thread of its own, over an owner window with the given title, and
// answers it as a user would; returns what AskRestart gave.
struct Answered {
    bool result = false;
    std::wstring caption;
    std::wstring text;
};

Answered AskAndAnswer(const wchar_t* ownerTitle, const std::wstring& question, int button) {
    std::atomic<int> result{-1};
    std::thread asker([&] {
        HWND owner = nullptr;
        if (ownerTitle != nullptr)
            owner = ::CreateWindowExW(0, L"STATIC", ownerTitle, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                      nullptr, nullptr);
        result = AskRestart(owner, question) ? 1 : 0;
        if (owner != nullptr) ::DestroyWindow(owner);
    });
    Answered answered;
    HWND box = nullptr;
    if (WaitUntil([&] {
            const auto boxes = FindProcessWindows(::GetCurrentProcessId(), L"#32770");
            box = boxes.empty() ? nullptr : boxes.front();
            return box != nullptr && ::IsWindowVisible(box);
        })) {
        answered.caption = WindowText(box);
        answered.text = WindowText(::GetDlgItem(box, 0xFFFF));
        ::SendMessageW(::GetDlgItem(box, button), BM_CLICK, 0, 0);
    }
    asker.join();
    answered.result = result == 1;
    return answered;
}

TEST(AskRestart, YesAloneAcceptsTheRestart) {
    const std::wstring question = L"Restart now to finish the update?";
    const struct {
        const wchar_t* ownerTitle;
        int button;
        bool expected;
        const wchar_t* caption;
    } cases[] = {
        {L"BIOS Upgrade", IDYES, true, L"BIOS Upgrade"},
        {L"BIOS Upgrade", IDNO, false, L"BIOS Upgrade"},
        {nullptr, IDYES, true, L""},
    };
    for (const auto& c : cases) {
        const Answered answered = AskAndAnswer(c.ownerTitle, question, c.button);
        EXPECT_EQ(answered.result, c.expected) << c.button;
        EXPECT_EQ(answered.caption, c.caption) << c.button;
        EXPECT_EQ(answered.text, question) << c.button;
    }
}
}  // namespace
