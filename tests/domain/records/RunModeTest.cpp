// The run-mode decision and the sheet's construction, seen from a real program started with real
// arguments in a program folder of the test's making, against the real registry.
#include <gtest/gtest.h>

#include <map>

#include "domain/records/Continuation.h"
#include "domain/records/UpdateRecord.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "wizard/startup/ProfileMigration.h"

namespace {
const std::string kTable =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n"
    "<string name=\"xml_url\">\"https://updates.example/u.xml\"</string>\n"
    "<string name=\"local_dir\">\"C:\\\\ProgramData\\\\MorvaneBiosUpgrade\"</string>\n</r>\n";

// A copy of the probe program under a name of its own, so its profile key is its own too.
class Probe {
public:
    explicit Probe(const std::string& table = kTable) {
        static int counter = 0;
        m_name = L"probe" + std::to_wstring(::GetCurrentProcessId()) + L"x" + std::to_wstring(++counter);
        m_program = m_folder.File(m_name + L".exe");
        ::CopyFileW((TestProgramFolder() + L"\\sheet_probe.exe").c_str(), m_program.c_str(), FALSE);
        if (!table.empty()) m_folder.Write(L"default.xml", table);
        // The machine's record is the test prefix's own: each probe starts without one.
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineKey);
    }
    ~Probe() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\BiosUpgrade\\" + m_name).c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineKey);
    }

    std::map<std::string, std::string> Run(const std::wstring& arguments) const {
        ChildProcess child;
        // Started from another folder: the program must make its own folder current.
        std::map<std::string, std::string> fields;
        if (!child.Start(m_program, L"\"" + m_program + L"\"" + arguments, FirstMark::Output(), TestProgramFolder()) ||
            !child.Wait(60000))
            return fields;
        std::string out = child.Output();
        for (size_t start = 0; start < out.size();) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
            start = end + 1;
        }
        return fields;
    }

    std::wstring ContinuationKey() const { return ProfileKey(m_name, kContinuationSection); }
    const std::wstring& Program() const { return m_program; }
    const TempFolder& Folder() const { return m_folder; }

private:
    TempFolder m_folder;
    std::wstring m_name;
    std::wstring m_program;
};

const char kNormal[] = "103,104,106,107,108,109";
const char kContinuation[] = "108,109";

// What an earlier version left: its record in the user's profile and, when `evidence`, the machine's
// run-once entry that starts this very program as a continuation.
void RecordContinuation(const Probe& probe, const std::wstring& keyPath, const std::wstring& version,
                        bool evidence = true) {
    WriteRegString(HKEY_CURRENT_USER, probe.ContinuationKey(), kKeyPathValue, keyPath);
    WriteRegString(HKEY_CURRENT_USER, probe.ContinuationKey(), kSerBiosVersionValue, version);
    WriteRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue,
                   evidence ? L"\"" + probe.Program() + L"\" 1612" : std::wstring(L"\"C:\\x\\BiosUpgrade.exe\" 1612"));
}

class RunModeTest : public ::testing::Test {
protected:
    void TearDown() override { DeleteRegValue(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue); }
};

TEST_F(RunModeTest, ArgumentsWithoutRecordedKeyPath) {
    const struct {
        const wchar_t* arguments;
        const char* resumeArg;
        const char* pages;
        const char* stage;
    } cases[] = {
        {L"", "0", kNormal, "start"},
        {L" 0", "0", kNormal, "start"},
        {L" abc", "0", kNormal, "start"},
        {L" \"\"", "0", kNormal, "start"},
        // With no update under way there is no key of this tablet's to put back.
        {L" 12abc", "0", kNormal, "start"},
        {L" -1", "0", kNormal, "start"},
        {L" 1612", "0", kNormal, "start"},
        {L" 1612 second", "0", kNormal, "start"},
    };
    for (const auto& c : cases) {
        Probe probe;
        WriteRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue, L"\"C:\\x\\BiosUpgrade.exe\" 1612");
        auto fields = probe.Run(c.arguments);
        const std::string label = Narrow(c.arguments);
        EXPECT_EQ(fields["resumeArg"], c.resumeArg) << label;
        EXPECT_EQ(fields["pages"], c.pages) << label;
        EXPECT_EQ(fields["stage"], c.stage) << label;
        EXPECT_EQ(fields["keyPath"], "oa3.bin") << label;
        // Nothing recorded, so nothing is cleared: the run-once value stays.
        bool runOnce = false;
        ReadRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue, &runOnce);
        EXPECT_TRUE(runOnce) << label;
    }
}

// An earlier version kept the record in the user's profile: it moves to the machine, and the
// continuation follows until the key is proven back, whoever starts the program.
TEST_F(RunModeTest, RecordedKeyPathWithoutArgumentContinuesFromTheMovedRecord) {
    Probe probe;
    RecordContinuation(probe, L"oa3.bin", L"1.10");
    auto fields = probe.Run(L"");
    EXPECT_EQ(fields["resumeArg"], "1613");
    EXPECT_EQ(fields["pages"], kContinuation);
    EXPECT_EQ(fields["stage"], "image written");
    EXPECT_EQ(fields["keyPath"], "oa3.bin");
    EXPECT_EQ(fields["serBiosVersion"], "1.10");  // still known to the finish page
    bool exists = false;
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, probe.ContinuationKey(), kKeyPathValue, &exists), L"");
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, probe.ContinuationKey(), kSerBiosVersionValue, &exists), L"");
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"TargetVersion"), L"1.10");
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"KeyFile"), L"oa3.bin");
    ReadRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue, &exists);
    EXPECT_TRUE(exists) << "the run-once entry goes only with the key back";

    // Nothing was put back yet: the next start continues again.
    auto next = probe.Run(L"");
    EXPECT_EQ(next["resumeArg"], "1613");
    EXPECT_EQ(next["pages"], kContinuation);
    EXPECT_EQ(next["serBiosVersion"], "1.10");
}

TEST_F(RunModeTest, RecordedKeyPathWithArgumentContinuesFromTheMovedRecord) {
    Probe probe;
    RecordContinuation(probe, L"saved.bin", L"2.00");
    auto fields = probe.Run(L" 1612");
    EXPECT_EQ(fields["resumeArg"], "1612");
    EXPECT_EQ(fields["pages"], kContinuation);
    EXPECT_EQ(fields["keyPath"], "saved.bin");
    EXPECT_EQ(fields["serBiosVersion"], "2.00");
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"KeyFile"), L"saved.bin");
    bool runOnce = false;
    ReadRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue, &runOnce);
    EXPECT_TRUE(runOnce);
}

// The profile is the user's own: a record there names no file for an elevated tool, and starts
// nothing, unless the machine's own evidence says an update ran.
TEST_F(RunModeTest, AProfileRecordWithoutTheMachinesEvidenceIsLetGo) {
    const struct {
        const wchar_t* keyPath;
        bool evidence;
    } cases[] = {
        {L"oa3.bin", false},
        {L"C:\\Users\\me\\evil.bin", true},
        {L"..\\oa3.bin", true},
        {L"oa3.bin\" /inject other", true},
        {L"C:oa3.bin", true},
    };
    for (const auto& c : cases) {
        Probe probe;
        RecordContinuation(probe, c.keyPath, L"1.10", c.evidence);
        auto fields = probe.Run(L"");
        const std::string label = Narrow(c.keyPath);
        EXPECT_EQ(fields["resumeArg"], "0") << label;
        EXPECT_EQ(fields["pages"], kNormal) << label;
        EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, probe.ContinuationKey(), kKeyPathValue), L"") << label;
        bool exists = true;
        ReadRegString(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"KeyFile", &exists);
        EXPECT_FALSE(exists) << label << ": nothing moved to the machine";
    }
}

TEST_F(RunModeTest, DownloadPathsFromTheStringTable) {
    const struct {
        const char* localDir;
        const char* romPath;
    } cases[] = {
        {"\"C:\\\\Temp\\\\bios\"", "C:\\Temp\\bios\\bios_rom_8m.bin"},
        {"\"C:\\\\Temp\\\\bios\\\\\"", "C:\\Temp\\bios\\\\bios_rom_8m.bin"},  // no separator removed
        {"\"download\"", "download\\bios_rom_8m.bin"},
    };
    for (const auto& c : cases) {
        Probe probe("<r><string name=\"local_dir\">" + std::string(c.localDir) +
                    "</string><string name=\"xml_url\">\"u\"</string></r>");
        auto fields = probe.Run(L"");
        EXPECT_EQ(fields["romPath"], c.romPath) << c.localDir;
        EXPECT_EQ(fields["keyPath"], "oa3.bin");
        EXPECT_EQ(fields["stage"], "start");
        EXPECT_EQ(fields["chineseUser"], fields["userLcid"] == "2052" ? "1" : "0");
        EXPECT_EQ(Widen(fields["currentDir"]), probe.Folder().Path());
    }
    Probe noDir("<r><string name=\"xml_url\">\"u\"</string></r>");
    auto fields = noDir.Run(L"");
    EXPECT_EQ(fields["localDir"], "");
    EXPECT_EQ(fields["romPath"], "\\bios_rom_8m.bin");
}

TEST_F(RunModeTest, WithoutAStringTableTheRecordIsKept) {
    Probe probe("");
    RecordContinuation(probe, L"oa3.bin", L"1.10");
    auto fields = probe.Run(L"");
    EXPECT_EQ(fields["tableLoaded"], "0");
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, probe.ContinuationKey(), kKeyPathValue), L"oa3.bin");
    bool runOnce = false;
    ReadRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue, &runOnce);
    EXPECT_TRUE(runOnce);
}
}  // namespace
