#pragma once
// A run's report on its way to the maker: kept in an admin-only folder under ProgramData first,
// then sent with the reports kept before it, oldest first, within a few seconds all together. A
// report that does not get a 2xx answer stays for the next run's sending. The string table's
// "report_url" says where the GET goes and nothing else; a machine policy turns reports off.
#include <windows.h>

#include <string>

#include "domain/records/UpdateRecord.h"

// HKLM\SOFTWARE\Policies\MorvaneBiosUpgrade, value DisableReports (REG_DWORD): 1 turns reports off.
constexpr wchar_t kReportPolicyKey[] = L"SOFTWARE\\Policies\\MorvaneBiosUpgrade";
constexpr wchar_t kDisableReportsValue[] = L"DisableReports";
// The reports kept at most; the oldest go first.
constexpr size_t kMaxKeptReports = 20;
// How long all the sending of one run may take, from its start to the last answer.
constexpr DWORD kReportTimeLimitMs = 5000;

// Whether the machine's policy turns reports off (64-bit view).
[[nodiscard]] bool ReportsDisabledByPolicy();

// ProgramData (asked of the system), then "MorvaneBiosUpgradeReports"; empty when the system does not say.
std::wstring ReportFolder();

// Keeps this run's report, made from its LastRun result, the board's product name, the rollout
// values LastRun keeps and the id from the MachineGuid, in place of one this run kept before (a
// run that keeps its result before the restart, then as it closes). Nothing is kept with reports
// off by policy, without a usable report_url, or without a MachineGuid (a report without an id
// would be counted as malformed). Beyond kMaxKeptReports the oldest are dropped. The run log says
// what was done. True when the report is kept.
bool KeepRunReport(const std::wstring& reportUrl, const LastRunResult& last);

// Sends the kept reports, oldest first, each as one GET to report_url, and deletes those that got
// a 2xx answer; returns after kReportTimeLimitMs at the latest, however the server behaves (a
// request still under way is then left to end by itself, its report kept). Nothing is sent with
// reports off or without a usable report_url. The run log says how many went and how many stay.
void SendKeptReports(const std::wstring& reportUrl);

namespace ReportsTesting {
// The reports' folder instead of ProgramData's; empty restores it. Returns the one set before.
std::wstring SetFolder(const std::wstring& folder);
}  // namespace ReportsTesting
