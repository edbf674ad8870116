// Writing the continuation against the registry sandbox, the run-once command as real programs
// started with it see it, and the restart request through its seam.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <map>
#include <vector>

#include "domain/records/Continuation.h"
#include "domain/records/ResumeArgument.h"
#include "platform/Holders.h"
#include "platform/SystemFacts.h"
#include "support/ChildProcess.h"
#include "support/ProbeFields.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

namespace {
std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
}

struct RawValue {
    bool exists = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

RawValue ReadRawValue(HKEY root, const std::wstring& key, const std::wstring& name) {
    RawValue value;
    UniqueHKey k;
    DWORD bytes = 0;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS ||
        ::RegQueryValueExW(k.Get(), name.c_str(), nullptr, &value.type, nullptr, &bytes) != ERROR_SUCCESS)
        return value;
    value.data.resize(bytes);
    value.exists = ::RegQueryValueExW(k.Get(), name.c_str(), nullptr, &value.type, value.data.data(), &bytes) ==
                   ERROR_SUCCESS;
    value.data.resize(bytes);
    return value;
}

TEST(RunOnceEntry, StartsThisProgramAsAContinuationAndGoesWhenCleared) {
    RegistrySandbox sandbox;
    // The sandbox's machine root has no run-once key yet: it is made.
    SaveRunOnceEntry();
    const RawValue runOnce = ReadRawValue(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue);
    ASSERT_TRUE(runOnce.exists);
    EXPECT_EQ(runOnce.type, static_cast<DWORD>(REG_SZ));
    const std::wstring expected = L"\"" + OwnPath() + L"\" 1612";
    ASSERT_EQ(runOnce.data.size(), (expected.size() + 1) * sizeof(wchar_t)) << "stored with its NUL";
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(runOnce.data.data()), expected.size() + 1),
              expected + L'\0');
    ClearRunOnceEntry();
    EXPECT_FALSE(ReadRawValue(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue).exists);
}

// The command as the program reads its own command line at the next logon.
TEST(RunOnceCommand, GivesThePathThen1612) {
    const wchar_t* paths[] = {
        L"C:\\Tools\\BiosUpgrade.exe",
        L"C:\\Program Files\\Bios Upgrade\\BiosUpgrade.exe",
        L"C:\\two  blanks\\ x.exe",
        L"D:\\固件 更新\\BiosUpgrade.exe",
    };
    for (const wchar_t* path : paths) {
        const std::wstring command = RunOnceCommand(path);
        int count = 0;
        UniqueLocal arguments(::CommandLineToArgvW(command.c_str(), &count));
        auto argv = static_cast<LPWSTR*>(arguments.Get());
        ASSERT_EQ(count, 2) << Narrow(path);
        EXPECT_EQ(std::wstring(argv[0]), path);
        EXPECT_EQ(std::wstring(argv[1]), L"1612");
        EXPECT_EQ(ResumeArgumentFrom(command.c_str()), 1612) << Narrow(path);
    }
}

std::map<std::string, std::string> RunProbe(const std::wstring& program, const std::wstring& commandLine) {
    // The probe prints its fields whatever it finds.
    ChildProcess child;
    if (!child.Start(program, commandLine, FirstMark::Output()) || !child.Wait(30000)) return {};
    return ParseFields(child.Output());
}

// A copy of the probe at `folders` below a fresh folder, made through the long-path form so that
// it may lie beyond 260 characters.
class PlacedProbe {
public:
    explicit PlacedProbe(const std::wstring& folders) : m_folders(folders) {
        const std::wstring folder = L"\\\\?\\" + m_root.Path() + folders;
        for (size_t slash = folder.find(L'\\', 4 + m_root.Path().size()); slash != std::wstring::npos;
             slash = folder.find(L'\\', slash + 1))
            ::CreateDirectoryW(folder.substr(0, slash).c_str(), nullptr);
        ::CreateDirectoryW(folder.c_str(), nullptr);
        m_copied = ::CopyFileW((TestProgramFolder() + L"\\key_probe.exe").c_str(),
                               (folder + L"\\BiosUpgrade.exe").c_str(), FALSE) != FALSE;
    }
    ~PlacedProbe() { RemoveTree(L"\\\\?\\" + m_root.Path() + m_folders.substr(0, m_folders.find(L'\\', 1))); }

    bool Copied() const { return m_copied; }
    std::wstring Program() const { return m_root.Path() + m_folders + L"\\BiosUpgrade.exe"; }
    const TempFolder& Root() const { return m_root; }

private:
    TempFolder m_root;
    std::wstring m_folders;
    bool m_copied = false;
};

TEST(FullProgramPath, RunOnceCommandStartsTheProgramInAFolderWithBlanks) {
    PlacedProbe probe(L"\\Program Files\\Bios Upgrade");
    ASSERT_TRUE(probe.Copied());
    auto fields = RunProbe(probe.Program(), RunOnceCommand(probe.Program()));
    EXPECT_EQ(fields["found"], "1");
    EXPECT_EQ(fields["path"], Narrow(probe.Program()));
    EXPECT_EQ(fields["resumeArg"], "1612");
    EXPECT_EQ(fields["arguments"], "2");
}

TEST(FullProgramPath, IsWholeBeyond260Characters) {
    const std::wstring deep = L"\\" + std::wstring(100, L'a') + L"\\" + std::wstring(100, L'b') + L"\\" +
                              std::wstring(100, L'c');
    PlacedProbe probe(deep);
    ASSERT_TRUE(probe.Copied());
    ASSERT_GT(probe.Program().size(), 300u);
    // Wine's CreateProcessW refuses a program path beyond MAX_PATH (ERROR_INVALID_NAME), while its
    // loader started from Linux takes one: the probe is started through a shell, into a file.
    const std::wstring fieldsFile = probe.Root().File(L"fields.txt");
    const std::wstring output = UnixPath(fieldsFile);
    const std::wstring program = UnixPath(L"\\\\?\\" + probe.Program());
    ASSERT_FALSE(output.empty());
    ASSERT_FALSE(program.empty());
    wchar_t wine[MAX_PATH] = L"/usr/lib/wine/wine64";
    ::GetEnvironmentVariableW(L"WINE", wine, MAX_PATH);
    ShellRun run;
    ASSERT_TRUE(
        run.Start(std::wstring(wine) + L" '" + program + L"' 1612 >'" + output + L"'", FirstMark::File(fieldsFile)));
    ASSERT_TRUE(run.Wait(60000));
    EXPECT_EQ(run.Status(), 0);

    auto fields = ParseFields(ReadFileBytes(probe.Root().File(L"fields.txt")));
    EXPECT_EQ(fields["found"], "1");
    const std::string tail = Narrow(deep + L"\\BiosUpgrade.exe");
    ASSERT_GT(fields["path"].size(), tail.size());
    EXPECT_EQ(fields["path"].substr(fields["path"].size() - tail.size()), tail) << fields["path"];
    EXPECT_EQ(fields["resumeArg"], "1612");
}

class RestartSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemFacts::Testing::OnRestartRequest([this](UINT flags, DWORD reason) {
            m_requests.push_back({flags, reason});
            return m_accept;
        });
    }
    // Nothing in this program may reach the real request: under Wine it ends every window.
    void TearDown() override {
        SystemFacts::Testing::OnRestartRequest([](UINT, DWORD) { return false; });
    }

    bool m_accept = true;
    std::vector<std::pair<UINT, DWORD>> m_requests;
};

TEST_F(RestartSystemTest, AsksForARestartPlannedForHardwareMaintenance) {
    for (bool accept : {true, false}) {
        m_accept = accept;
        m_requests.clear();
        EXPECT_EQ(RestartSystem(), accept);
        ASSERT_EQ(m_requests.size(), 1u);
        EXPECT_EQ(m_requests[0].first, static_cast<UINT>(EWX_REBOOT));
        EXPECT_EQ(m_requests[0].second, 0x80010001u);
    }
}

TEST_F(RestartSystemTest, StaleLastErrorDoesNotRefuse) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(RestartSystem());
    EXPECT_EQ(m_requests.size(), 1u);
}

TEST(RestartSystem, WithoutTheShutdownPrivilegeNothingIsRequested) {
    // In a process of its own: a privilege taken out of a token cannot be given back.
    auto fields = RunProbe(TestProgramFolder() + L"\\key_probe.exe", L"key_probe.exe shutdown-privilege-removed");
    ASSERT_EQ(fields["removed"], "1");
    EXPECT_EQ(fields["restart"], "0");
    EXPECT_EQ(fields["requested"], "0");
}

}  // namespace
