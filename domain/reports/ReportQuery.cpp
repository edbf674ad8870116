/*
 * Builds the query text of a run report and checks such text when it is read back from disk.
 * ReportId makes the id that the caller puts into the RunReport, and ReportQuery then encodes the
 * fields in the order of kNames. IsReportQuery walks that same table, so a name added or moved in
 * one must change in the other. ReportRequestUrl joins the query to the address only when it is
 * sent.
 */
#include "domain/reports/ReportQuery.h"

#include <windows.h>

#include "domain/retrieval/Transfer.h"
#include "domain/strings/AsciiCase.h"
#include "domain/strings/Utf8.h"
#include "platform/Cng.h"

namespace {
// The maker's salt before the MachineGuid: the id is no digest anyone could compute from a
// MachineGuid found elsewhere without knowing it is this program's.
constexpr char kReportIdSalt[] = "morvane-bios-report-1:";
constexpr size_t kReportIdDigits = 16;
// The parameters in the order a report carries them; share and bucket only with a release.
const char* const kNames[] = {"v", "model", "from", "to", "result", "code", "share", "bucket", "id"};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string Encoded(const std::wstring& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : Utf8(value)) {
        if (IsUnreserved(c)) {
            out += c;
        } else {
            // A plain char may be negative, and shifting it would index outside kHex. For é, UTF-8
            // gives the bytes C3 A9, written as %C3%A9.
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// Encoded characters only: unreserved ones and whole %XX escapes.
bool IsEncodedValue(const std::string& value) {
    for (size_t i = 0; i < value.size(); ++i) {
        if (IsUnreserved(value[i])) continue;
        // The length test comes first so that a cut escape such as "%4" is refused before its
        // missing digit is read.
        if (value[i] != '%' || i + 2 >= value.size() || !IsHexDigit(value[i + 1]) || !IsHexDigit(value[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

bool IsReportIdText(const std::string& id) {
    if (id.size() != kReportIdDigits) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
}  // namespace

std::string ReportQuery(const RunReport& report) {
    std::string query = "v=1&model=" + Encoded(report.model) + "&from=" + Encoded(report.from) +
                        "&to=" + Encoded(report.to) + "&result=" + Encoded(report.result) +
                        "&code=" + std::to_string(report.code);
    if (report.hasRollout)
        query += "&share=" + std::to_string(report.share) + "&bucket=" + std::to_string(report.bucket);
    query += "&id=" + Encoded(report.id);
    // An overlong query is dropped whole, because a cut one could lose the id at its end or stop
    // inside an escape.
    return query.size() <= kMaxReportQueryChars ? query : std::string();
}

bool IsReportQuery(const std::string& query) {
    if (query.empty() || query.size() > kMaxReportQueryChars) return false;
    size_t next = 0;  // the first name still allowed
    std::string id;
    bool versioned = false;
    // With <=, a trailing "&" still yields one last, empty pair, which is refused for having no
    // "=".
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) return false;
        const std::string name = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        while (next < kNameCount && name != kNames[next]) ++next;
        // The search only moves forward: share and bucket may be skipped, but a repeated,
        // misplaced or unknown name runs to the end of the table and is refused.
        if (next == kNameCount || !IsEncodedValue(value)) return false;
        if (name == "v") versioned = value == "1";
        if (name == "id") id = value;
        ++next;
        start = end + 1;
    }
    return versioned && IsReportIdText(id);
}

std::wstring ReportId(const std::wstring& machineGuid) {
    std::wstring lower = machineGuid;
    // The same MachineGuid in other letter case must give the same id.
    for (wchar_t& c : lower) c = FoldAsciiCase(c);
    const std::string text = kReportIdSalt + Utf8(lower);
    BYTE digest[kSha256Bytes] = {};
    if (!Sha256Digest(reinterpret_cast<const BYTE*>(text.data()), text.size(), digest)) return {};
    // Each byte gives two digits, so the first 8 bytes of the digest make the 16.
    return HexText(digest, kReportIdDigits / 2);
}

bool IsReportUrl(const std::wstring& url) {
    // A fragment is not sent to the server, so a query appended behind "#" would be lost.
    return IsFetchableUrl(url) && url.find(L'#') == std::wstring::npos && url.find(L' ') == std::wstring::npos;
}

std::wstring ReportRequestUrl(const std::wstring& reportUrl, const std::string& query) {
    // A URL ending in "?k=1" continues with "&v=1", one without a query with "?v=1".
    const wchar_t separator = reportUrl.find(L'?') == std::wstring::npos ? L'?' : L'&';
    // The query is ASCII: every other character was encoded.
    return reportUrl + separator + std::wstring(query.begin(), query.end());
}
