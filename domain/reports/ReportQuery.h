#pragma once
// The report a tablet sends after a run: one GET whose query tells the maker how the run ended,
// and nothing that names the tablet or its owner. The update server logs it like any request and
// the publisher's health command reads those logs.
#include <string>

struct RunReport {
    std::wstring model;   // the base board's product name
    std::wstring from;    // the installed version
    std::wstring to;      // the target version; empty when there was none
    std::wstring result;  // LastRun's result name
    int code = 0;         // the exit code
    bool hasRollout = false;  // a release was decided about: its share and this tablet's bucket
    int share = 0;
    int bucket = 0;
    std::wstring id;      // ReportId()
};

// The longest query kept or sent; a longer one (a model name of a silly length) is not a report.
constexpr size_t kMaxReportQueryChars = 1024;

// "v=1&model=...&from=...&to=...&result=...&code=...[&share=...&bucket=...]&id=...", each value's
// UTF-8 percent-encoded (all but A-Z a-z 0-9 - . _ ~). Empty when it would be longer than the cap.
std::string ReportQuery(const RunReport& report);

// Whether text read back from a kept report is one ReportQuery could have made: the names above,
// in that order, each once, values of encoded characters only, v=1, an id of 16 lower-case
// hexadecimal digits, and no longer than the cap. Anything else is not sent.
[[nodiscard]] bool IsReportQuery(const std::string& query);

// 16 lower-case hexadecimal digits: the start of the SHA-256 of the maker's salt followed by the
// UTF-8 MachineGuid with A to Z in lower case. Tells tablets apart without naming them. Empty when
// the digest cannot be had.
std::wstring ReportId(const std::wstring& machineGuid);

// Whether "report_url" may be used: an http:// or https:// URL free of control characters and of
// a fragment.
[[nodiscard]] bool IsReportUrl(const std::wstring& url);

// The URL the report goes to: the query after "?", or after "&" when the URL has a query already.
std::wstring ReportRequestUrl(const std::wstring& reportUrl, const std::string& query);
