// Each unattended run's report as the maker's server receives it: the whole wizard with the
// stand-in tools against a real server on 127.0.0.1, report_url pointing at it, the reports kept
// in a folder of the test's own. Runs through tests/support/with-power-supply.sh.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "domain/records/Continuation.h"
#include "domain/reports/RunReports.h"
#include "support/ChildProcess.h"
#include "support/FlashStand.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/ExitCodes.h"

namespace {
const wchar_t kGuid[] = L"3f2504e0-4f89-11d3-9a0c-0305e82c3301";
// The tablet's id and its bucket for 1.10 (see the README), worked out apart.
const std::string kTail = "&id=69ec4a18cab5c287";
const std::string kUpdatePath = "from=1.09&to=1.10";

// The stand-in tablet with its MachineGuid, its reports kept in a folder of the test's own.
class ReportingTablet {
public:
    ReportingTablet() : m_path(m_folder.File(L"reports")) {
        m_before = ReportsTesting::SetFolder(m_path);
        WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", kGuid);
    }
    ~ReportingTablet() {
        ClearContinuationStarts();
        ReportsTesting::SetFolder(m_before);
    }
    size_t Kept() const { return FolderEntries(m_path).size(); }

    FlashStand m_machine;

private:
    TempFolder m_folder;
    std::wstring m_path;
    std::wstring m_before;
};

// An unattended run (/quiet, or /passive with /restart) to its end, the sheet gone with it.
int RunUnattended(FlashStand& machine, bool restart, const std::wstring& reportUrl) {
    machine.m_start.options.quiet = true;
    machine.m_start.options.hidden = !restart;
    machine.m_start.options.restart = restart;
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    sheet.Run().settings.reportUrl = reportUrl;
    RunWizard(sheet, [&](WizardView&) {
        EXPECT_TRUE(WaitUntil([&] { return sheet.GetSafeHwnd() == nullptr; }, 60000)) << "the wizard waits";
    });
    return RunExitCode(sheet.Run());
}

TEST(ReportFlow, EachUnattendedRunSendsItsOutcome) {
    const struct {
        const char* what;
        std::function<void(FlashStand&)> arrange;
        bool restart;
        int code;
        std::string query;
    } cases[] = {
        {"an update with a restart", [](FlashStand&) {}, true, ExitCode::kRestartRequested,
         "v=1&model=vOXA&" + kUpdatePath + "&result=restart_requested&code=1641&share=100&bucket=1" + kTail},
        {"up to date",
         [](FlashStand&) { WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"09/01/2025"); }, false,
         ExitCode::kUpToDate, "v=1&model=vOXA&from=1.10&to=&result=up_to_date&code=0" + kTail},
        {"a download failure", [](FlashStand& m) { m.m_stand.m_server.ServeStatus("/bios.bin", 404); }, false, 17,
         "v=1&model=vOXA&" + kUpdatePath + "&result=bios_download_error&code=17&share=100&bucket=1" + kTail},
        {"held back by a share of 0 %",
         [](FlashStand& m) {
             std::string manifest = StandManifest(m.m_stand.m_server.Url("/bios.bin"), Md5Of(m.m_stand.m_image));
             manifest.replace(manifest.find("<release>"), 9, "<release><rollout>0</rollout>");
             m.m_stand.m_server.Serve("/update.xml", manifest);
         },
         false, ExitCode::kUpToDate,
         "v=1&model=vOXA&" + kUpdatePath + "&result=outside_rollout&code=0&share=0&bucket=1" + kTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportingTablet tablet;
        FlashStand& machine = tablet.m_machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        machine.m_stand.m_server.Serve("/report", "");
        c.arrange(machine);
        EXPECT_EQ(RunUnattended(machine, c.restart, machine.m_stand.m_server.Url("/report")), c.code);
        std::vector<std::string> reports;
        for (const std::string& target : machine.m_stand.m_server.RequestTargets())
            if (target.rfind("/report", 0) == 0) reports.push_back(target);
        // One run, one report: the one kept before the restart was asked for is the one sent.
        EXPECT_EQ(reports, std::vector<std::string>{"/report?" + c.query});
        EXPECT_EQ(tablet.Kept(), 0u);
    }
}

// A report server that takes the request and never answers, or none at all: the run ends with
// its own exit code, and the report stays for the next run.
TEST(ReportFlow, AServerThatNeverAnswersChangesNothing) {
    const struct {
        const char* what;
        bool listening;
    } cases[] = {{"accepts and never answers", true}, {"nothing listens", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportingTablet tablet;
        FlashStand& machine = tablet.m_machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        machine.m_stand.m_server.ServeStalled("/report");
        const std::wstring url = c.listening ? machine.m_stand.m_server.Url("/report") : L"http://127.0.0.1:9/report";
        EXPECT_EQ(RunUnattended(machine, false, url), ExitCode::kRestartPending);
        EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kWritten)) << "the update went on as before";
        EXPECT_EQ(tablet.Kept(), 1u);
    }
}
}  // namespace
