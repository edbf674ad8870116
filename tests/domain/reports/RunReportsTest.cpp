// A run's report as the maker's server sees it: the exact request a real HTTP server on 127.0.0.1
// receives, the reports kept in a folder of the test's own when none can be sent, and what turns
// them off; the machine's identity, board and LastRun in a registry of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domain/records/UpdateRecord.h"
#include "domain/reports/ReportQuery.h"
#include "domain/reports/RunReports.h"
#include "stand-ins/TestServer.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

namespace {
const wchar_t kGuid[] = L"3F2504E0-4F89-11D3-9A0C-0305E82C3301";
// SHA-256 of "morvane-bios-report-1:" and the GUID in lower case, worked out apart (README).
const char kId[] = "69ec4a18cab5c287";
// Nothing listens there: the connection is refused at once.
const wchar_t kNoServer[] = L"http://127.0.0.1:9/report";

// A tablet with its identity and board, the reports' folder of the test's own, and a server.
class ReportStand {
public:
    ReportStand() : m_path(m_folder.File(L"reports")) {
        m_before = ReportsTesting::SetFolder(m_path);
        WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", kGuid);
        WriteRegString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardProduct", L"OXA Tablet 10");
        m_server.Serve("/report", "ok");
    }
    ~ReportStand() { ReportsTesting::SetFolder(m_before); }
    std::wstring Url() const { return m_server.Url("/report"); }
    std::vector<std::string> Kept() const {
        std::vector<std::string> kept;
        std::vector<std::wstring> names = FolderEntries(m_path);
        std::sort(names.begin(), names.end());
        for (const std::wstring& name : names) kept.push_back(ReadFileBytes(m_path + L"\\" + name));
        return kept;
    }

    RegistrySandbox m_registry;
    TempFolder m_folder;
    std::wstring m_path;
    TestServer m_server;

private:
    std::wstring m_before;
};

// A run that ended so, its result in LastRun as the wizard keeps it.
LastRunResult Finished(unsigned long long runId, const wchar_t* result, int code, const wchar_t* from = L"1.09",
                  const wchar_t* to = L"1.10") {
    LastRunResult last;
    last.runId = runId;
    last.result = result;
    last.exitCode = code;
    last.installedVersion = from;
    last.targetVersion = to;
    WriteLastRunResult(last);
    return last;
}

std::string Target(const std::string& query) { return "/report?" + query; }

TEST(RunReports, TheQueryCarriesTheOutcomeAndNothingElse) {
    const struct {
        const char* what;
        RunReport report;
        const char* query;
    } cases[] = {
        {"an update", {L"OXA Tablet 10", L"1.09", L"1.10", L"restart_requested", 1641, true, 5, 3, L"69ec4a18cab5c287"},
         "v=1&model=OXA%20Tablet%2010&from=1.09&to=1.10&result=restart_requested&code=1641&share=5&bucket=3&id=69ec4a18cab5c287"},
        {"up to date", {L"vOXA", L"1.10", L"", L"up_to_date", 0, false, 0, 0, L"0123456789abcdef"},
         "v=1&model=vOXA&from=1.10&to=&result=up_to_date&code=0&id=0123456789abcdef"},
        {"a failure, odd characters", {L"a&b=c", L"(05/20/2025)", L"1.10", L"upgrade_error", 22, true, 100, 99, L"ffffffffffffffff"},
         "v=1&model=a%26b%3Dc&from=%2805%2F20%2F2025%29&to=1.10&result=upgrade_error&code=22&share=100&bucket=99&id=ffffffffffffffff"},
        {"a Chinese model name", {L"\u5E73\u677F", L"1.09", L"", L"no_internet", 13, false, 0, 0, L"0000000000000000"},
         "v=1&model=%E5%B9%B3%E6%9D%BF&from=1.09&to=&result=no_internet&code=13&id=0000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportQuery(c.report), c.query) << c.what;
        EXPECT_TRUE(IsReportQuery(c.query)) << c.what;
    }
    RunReport huge;
    huge.model.assign(2000, L'x');
    huge.id = L"0123456789abcdef";
    EXPECT_EQ(ReportQuery(huge), "") << "a query past its cap is no report";
    EXPECT_EQ(ReportId(L"3f2504e0-4f89-11d3-9a0c-0305e82c3301"), Widen(kId));
    EXPECT_EQ(ReportId(kGuid), Widen(kId)) << "the GUID's letter case does not matter";
}

// What a kept file may hold: it comes from disk, so only what ReportQuery makes is sent.
TEST(RunReports, AKeptQueryIsCheckedBeforeItIsSent) {
    const std::string good = "v=1&model=m&from=1&to=2&result=updated&code=0&id=0123456789abcdef";
    const struct {
        std::string query;
        bool report;
    } cases[] = {
        {good, true},
        {"v=1&result=updated&id=0123456789abcdef", true},
        {"v=2&model=m&id=0123456789abcdef", false},
        {"v=1&model=m", false},                                        // no id
        {"v=1&model=m&id=0123456789ABCDEF", false},                    // the id is lower case
        {"v=1&model=m&id=0123456789abcde", false},
        {good + "&key=ABCDE-FGHIJ", false},                            // a name no report has
        {"model=m&v=1&id=0123456789abcdef", false},                    // out of order
        {"v=1&v=1&id=0123456789abcdef", false},                        // twice
        {"v=1&model=a b&id=0123456789abcdef", false},                  // unencoded
        {"v=1&model=%zz&id=0123456789abcdef", false},
        {"v=1&model=%4&id=0123456789abcdef", false},
        {"v=1&model=m#x&id=0123456789abcdef", false},
        {"v=1&model=m\r\nHost: x&id=0123456789abcdef", false},
        {"v=1&&id=0123456789abcdef", false},
        {good + "&", false},
        {"", false},
        {"v=1&model=" + std::string(1100, 'a') + "&id=0123456789abcdef", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsReportQuery(c.query), c.report) << c.query;
}

TEST(RunReports, TheUrlKeepsItsOwnQuery) {
    EXPECT_EQ(ReportRequestUrl(L"https://a.example/r", "v=1"), L"https://a.example/r?v=1");
    EXPECT_EQ(ReportRequestUrl(L"https://a.example/r?site=7", "v=1"), L"https://a.example/r?site=7&v=1");
}

// Each outcome reaches the server as one request with its query; the share and bucket only when
// LastRun has them; nothing stays behind once the server took it.
TEST(RunReports, EachRunSendsOneRequest) {
    const struct {
        const char* what;
        const wchar_t* result;
        int code;
        const wchar_t* to;
        bool rollout;
        std::string query;
    } cases[] = {
        {"an update", L"restart_requested", 1641, L"1.10", true,
         std::string("v=1&model=OXA%20Tablet%2010&from=1.09&to=1.10&result=restart_requested&code=1641&share=5&bucket=3&id=") + kId},
        {"up to date", L"up_to_date", 0, L"", false,
         std::string("v=1&model=OXA%20Tablet%2010&from=1.09&to=&result=up_to_date&code=0&id=") + kId},
        {"a failure", L"bios_checksum_error", 18, L"1.10", true,
         std::string("v=1&model=OXA%20Tablet%2010&from=1.09&to=1.10&result=bios_checksum_error&code=18&share=5&bucket=3&id=") + kId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportStand stand;
        const LastRunResult last = Finished(0x01DB000000000001ull, c.result, c.code, L"1.09", c.to);
        if (c.rollout) WriteLastRunRollout(5, 3);
        ASSERT_TRUE(KeepRunReport(stand.Url(), last));
        SendKeptReports(stand.Url());
        EXPECT_EQ(stand.m_server.RequestTargets(), std::vector<std::string>{Target(c.query)});
        EXPECT_TRUE(stand.Kept().empty());
    }
}

// Without an answer the report stays; the next run sends the kept ones first, oldest first, then
// its own, and the folder empties. A run that keeps its result twice keeps one report.
TEST(RunReports, UnsentReportsGoWithTheNextRun) {
    ReportStand stand;
    ASSERT_TRUE(KeepRunReport(kNoServer, Finished(0x100, L"restart_pending", 3010)));
    ASSERT_TRUE(KeepRunReport(kNoServer, Finished(0x100, L"restart_requested", 1641)));
    SendKeptReports(kNoServer);
    ASSERT_TRUE(KeepRunReport(kNoServer, Finished(0x200, L"updated", 0, L"1.10", L"1.10")));
    SendKeptReports(kNoServer);
    ASSERT_EQ(stand.Kept().size(), 2u);
    EXPECT_NE(stand.Kept()[0].find("result=restart_requested&code=1641"), std::string::npos) << stand.Kept()[0];

    ASSERT_TRUE(KeepRunReport(stand.Url(), Finished(0x300, L"up_to_date", 0, L"1.10", L"")));
    SendKeptReports(stand.Url());
    const std::vector<std::string> targets = stand.m_server.RequestTargets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_NE(targets[0].find("result=restart_requested"), std::string::npos) << targets[0];
    EXPECT_NE(targets[1].find("result=updated"), std::string::npos) << targets[1];
    EXPECT_NE(targets[2].find("result=up_to_date"), std::string::npos) << targets[2];
    EXPECT_TRUE(stand.Kept().empty());
}

TEST(RunReports, AtMostTwentyAreKeptTheOldestGoFirst) {
    ReportStand stand;
    for (unsigned long long run = 1; run <= 23; ++run)
        ASSERT_TRUE(KeepRunReport(kNoServer, Finished(run, L"no_internet", 13, L"1.09", std::to_wstring(run).c_str())));
    const std::vector<std::string> kept = stand.Kept();
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_NE(kept.front().find("&to=4&"), std::string::npos) << kept.front();
    EXPECT_NE(kept.back().find("&to=23&"), std::string::npos) << kept.back();
}

// A server that fails or never answers: the report stays, and the sending ends by itself.
TEST(RunReports, AServerThatFailsOrHangsKeepsTheReport) {
    const struct {
        const char* what;
        bool hangs;
    } cases[] = {{"500", false}, {"accepts and never answers", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportStand stand;
        if (c.hangs) stand.m_server.ServeStalled("/report");
        else stand.m_server.ServeStatus("/report", 500);
        ASSERT_TRUE(KeepRunReport(stand.Url(), Finished(0x100, L"upgrade_error", 22)));
        SendKeptReports(stand.Url());
        EXPECT_EQ(stand.m_server.RequestTargets().size(), 1u);
        EXPECT_EQ(stand.Kept().size(), 1u);
    }
}

// The policy, and a report_url that is empty or no http(s) URL: no request and nothing kept; the
// reports kept before stay as they are.
TEST(RunReports, TurnedOffNothingIsSentOrKept) {
    const struct {
        const char* what;
        bool policy;
        std::wstring url;  // empty: the server's
    } cases[] = {
        {"policy", true, L""},
        {"empty report_url", false, L"-"},
        {"ftp", false, L"ftp://127.0.0.1/report"},
        {"file", false, L"file:///C:/report"},
        {"no scheme", false, L"127.0.0.1/report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportStand stand;
        ASSERT_TRUE(KeepRunReport(kNoServer, Finished(0x100, L"no_internet", 13)));
        if (c.policy) WriteRegDword(HKEY_LOCAL_MACHINE, kReportPolicyKey, kDisableReportsValue, 1);
        const std::wstring url = c.url.empty() ? stand.Url() : c.url == L"-" ? L"" : c.url;
        EXPECT_FALSE(KeepRunReport(url, Finished(0x200, L"up_to_date", 0)));
        SendKeptReports(url);
        EXPECT_TRUE(stand.m_server.RequestTargets().empty());
        EXPECT_EQ(stand.Kept().size(), 1u) << "only the report kept before";
        if (!c.policy) continue;
        // Lifted (0 is not 1): the kept one goes with the next run's.
        WriteRegDword(HKEY_LOCAL_MACHINE, kReportPolicyKey, kDisableReportsValue, 0);
        ASSERT_TRUE(KeepRunReport(stand.Url(), Finished(0x300, L"up_to_date", 0)));
        SendKeptReports(stand.Url());
        EXPECT_EQ(stand.m_server.RequestTargets().size(), 2u);
    }
}

// No MachineGuid, no id: a report without one would be counted as malformed, so none is kept.
TEST(RunReports, NoMachineGuidNoReport) {
    ReportStand stand;
    DeleteRegValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
    EXPECT_FALSE(KeepRunReport(stand.Url(), Finished(0x100, L"up_to_date", 0)));
    SendKeptReports(stand.Url());
    EXPECT_TRUE(stand.m_server.RequestTargets().empty());
}

// What somebody else put where the reports are kept is never sent: a folder open to everyone (or
// one made by another), a file at its name, and a file in our folder that holds no report.
TEST(RunReports, OnlyReportsOfItsOwnAreSent) {
    const std::string planted = "v=1&model=planted&from=1&to=2&result=updated&code=0&id=0123456789abcdef";
    const struct {
        const char* what;
        int kind;  // 0: our folder opened to everyone, 1: a folder of another's, 2: a file at its name, 3: a bad file in ours
    } cases[] = {{"our folder opened to everyone", 0}, {"another's folder", 1}, {"a file at its name", 2},
                 {"a file that is no report", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportStand stand;
        if (c.kind == 0 || c.kind == 3) {
            ASSERT_TRUE(KeepRunReport(kNoServer, Finished(0x100, L"no_internet", 13)));
            if (c.kind == 0) {
                ASSERT_TRUE(OpenToEveryone(stand.m_path));
            }
            TempFolderWriteTo(stand.m_path, L"0000000000000050.query", c.kind == 0 ? planted : planted + "&key=x");
        } else if (c.kind == 1) {
            ::CreateDirectoryW(stand.m_path.c_str(), nullptr);
            TempFolderWriteTo(stand.m_path, L"0000000000000050.query", planted);
        } else {
            stand.m_folder.Write(L"reports", planted);
        }
        ASSERT_TRUE(KeepRunReport(stand.Url(), Finished(0x200, L"up_to_date", 0)));
        SendKeptReports(stand.Url());
        for (const std::string& target : stand.m_server.RequestTargets())
            EXPECT_EQ(target.find("planted"), std::string::npos) << target;
        EXPECT_FALSE(stand.m_server.RequestTargets().empty()) << "the run's own report went";
        if (c.kind == 3) continue;
        // Whatever stood there is somebody's: moved aside whole, never emptied.
        const std::vector<std::wstring> beside = FolderEntries(stand.m_folder.Path());
        EXPECT_EQ(std::count_if(beside.begin(), beside.end(),
                                [](const std::wstring& name) { return name.rfind(L"reports.old-", 0) == 0; }),
                  1);
    }
}
}  // namespace
