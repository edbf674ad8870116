// Where the program may run: its folder, what is in it and the folders above it must be beyond the
// reach of the machine's other users. The rule over access lists, and the real program started
// from a folder everyone may write to (under Wine, a folder of Unix mode 0777).
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "domain/files/ProgramFolderTrust.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

namespace {
const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3425701886-2041247211-2451939935-2346082806";
// An account SID in the S-1-5-21 form. The rows that use it hold only while the account running
// the tests is a different one.
const wchar_t kAnotherUser[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";

// Gives the SID in the string form that SDDL takes, read from the process token. A failed call
// gives an empty string, which the rule's test rejects before building any row from it.
std::wstring CurrentUserSid() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put())) return {};
    // Room for the TOKEN_USER and the SID its pointer leads to, which is written into the same
    // buffer. A SID takes at most 68 bytes, so 256 is enough.
    BYTE buffer[256] = {};
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer, sizeof(buffer), &size)) return {};
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return {};
    // Copied before LocalFree, since the text belongs to the block that ConvertSidToStringSidW
    // allocated.
    const std::wstring sid = text;
    ::LocalFree(text);
    return sid;
}

TEST(ProgramFolderRule, WhoMayChangeWhatTheProgramRuns) {
    const std::wstring user = CurrentUserSid();
    ASSERT_FALSE(user.empty());
    const std::wstring ti = kTrustedInstaller;
    const std::wstring other = kAnotherUser;
    // In the masks, 0x1200a9 is read and execute; 0x1301bf adds writing, appending, attribute
    // changes and DELETE; 0x40 is deleting a folder's children. WD means WRITE_DAC in the rights
    // field but Everyone in the trustee field. An owner may rewrite the access list without any
    // entry, so ownership by another user fails alone. OICIIO entries apply to children, not to
    // the folder itself. Without a D: part there is no list, which lets everybody in.
    const struct {
        const char* what;
        std::wstring sddl;
        ACCESS_MASK rights;
        bool trusted;
    } cases[] = {
        {"administrators only", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", kProgramItemRights, true},
        {"users may read and run", L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;BU)", kProgramItemRights, true},
        {"everyone may write", L"O:BAD:(A;;FA;;;BA)(A;;FW;;;WD)", kProgramItemRights, false},
        {"users may modify", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;BU)", kProgramItemRights, false},
        {"authenticated users may modify", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;AU)", kProgramItemRights, false},
        {"users may delete", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", kProgramItemRights, false},
        {"users may change the permissions", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", kProgramItemRights, false},
        {"the running user, in their own folder", L"O:" + user + L"D:(A;OICI;FA;;;" + user + L")", kProgramItemRights,
         true},
        {"another user's folder", L"O:" + other + L"D:(A;OICI;FA;;;" + other + L")", kProgramItemRights, false},
        {"owned by another user, nothing granted", L"O:" + other + L"D:(A;;FA;;;BA)", kProgramItemRights, false},
        {"the system's own files", L"O:" + ti + L"D:(A;;FA;;;" + ti + L")(A;;0x1200a9;;;BU)", kProgramItemRights, true},
        {"everyone's right only for what is made inside", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;WD)", kProgramItemRights,
         true},
        {"no access list at all", L"O:BA", kProgramItemRights, false},
        {"users may remove entries", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", kProgramItemRights, false},
    };
    PSID userSid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(user.c_str(), &userSid));
    // Declared outside the loop because each row passes the raw userSid again.
    UniqueLocal userOwner(userSid);
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // A malformed row ends the test, while a wrong verdict below lets the remaining rows run.
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                          nullptr))
            << c.what;
        UniqueLocal owner(descriptor);
        // The running user's SID is an input to the rule: it is what separates the row with their
        // own folder from the same list written for another user.
        EXPECT_EQ(OnlyTrustedCanChange(descriptor, userSid, c.rights), c.trusted) << c.what;
    }
}

// Makes the folder's Unix mode 0777, which Wine shows as Everyone with write access.
bool OpenByMode(const std::wstring& folder) {
    const std::wstring unixPath = UnixPath(folder);
    // The path goes into the shell command between single quotes, so a quote inside it would end
    // the argument early.
    if (unixPath.empty() || unixPath.find(L'\'') != std::wstring::npos) return false;
    // A successful chmod is not enough: the check must now name exactly this folder. If a folder
    // above were already open to others, the answer would differ and the setup would fail.
    return RunUnixCommand(L"chmod 0777 '" + unixPath + L"'") &&
           FirstPartOthersCanChange(folder + L"\\BiosUpgrade.exe") == folder;
}

class UntrustedFolder : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running.
    void SetUp() override {
        // A subfolder, so that the mode change leaves the temporary folder above it as it was.
        m_app = m_folder.File(L"app");
        ASSERT_TRUE(::CreateDirectoryW(m_app.c_str(), nullptr));
        for (const wchar_t* name : {L"BiosUpgrade.exe", L"default.xml", L"zh.xml", L"banner.png"})
            ASSERT_TRUE(::CopyFileW((TestProgramFolder() + L"\\..\\" + name).c_str(), (m_app + L"\\" + name).c_str(), TRUE))
                << Narrow(name);
        m_program = m_app + L"\\BiosUpgrade.exe";
        // Checked before the mode changes, so that a later refusal can be put down to that change
        // alone.
        ASSERT_EQ(FirstPartOthersCanChange(m_program), L"") << "a folder of the test's own is the user's";
        ASSERT_TRUE(OpenByMode(m_app));
    }

    TempFolder m_folder;
    std::wstring m_app;
    std::wstring m_program;
};

TEST_F(UntrustedFolder, AnUnattendedStartEndsWithItsCode) {
    ChildProcess start;
    ASSERT_TRUE(start.Start(m_program, L"\"" + m_program + L"\" /quiet", FirstMark::RunLogOrWindow()));
    // Nobody answers a box here, so a start that waited on one would run out the 30 seconds and
    // fail.
    ASSERT_TRUE(start.Wait(30000));
    EXPECT_EQ(start.ExitCode(), 34u);
    EXPECT_TRUE(FindProcessWindows(start.Id(), L"#32770").empty());
}

TEST_F(UntrustedFolder, AStartWithAUserSaysWhereToMoveTheProgram) {
    ChildProcess start;
    ASSERT_TRUE(start.Start(m_program, L"\"" + m_program + L"\"", FirstMark::RunLogOrWindow()));
    const HWND box = WaitForProcessBox(start);
    ASSERT_NE(box, nullptr);
    // 0xFFFF is the control ID a message box gives its text.
    const std::wstring text = WindowText(::GetDlgItem(box, 0xFFFF));
    EXPECT_NE(text.find(m_app), std::wstring::npos) << "the folder is named";
    EXPECT_NE(text.find(L"Program Files"), std::wstring::npos);
    EXPECT_NE(text.find(L"\u5176\u4ED6\u7528\u6237"), std::wstring::npos) << "in Chinese too";
    EXPECT_EQ(::GetDlgItem(box, IDYES), nullptr) << "a message, not the restart question";
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    // The posted IDOK acts as a press of OK; the exit code is final only once the process has
    // ended.
    ASSERT_TRUE(start.Wait(15000));
    EXPECT_EQ(start.ExitCode(), 34u) << "with a user, the same code as unattended";
}
}  // namespace
