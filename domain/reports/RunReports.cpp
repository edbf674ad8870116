#include "domain/reports/RunReports.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "domain/discovery/BiosRegistry.h"
#include "domain/discovery/Rollout.h"
#include "domain/files/DownloadFolder.h"
#include "domain/files/RunLog.h"
#include "domain/reports/ReportQuery.h"
#include "domain/retrieval/WinInetApi.h"
#include "platform/FailedCall.h"
#include "platform/Holders.h"
#include "platform/RelativeFile.h"

namespace {
// Directly under ProgramData, made and checked as the run log's folder is: a standard user may
// add folders there but not change ours.
constexpr wchar_t kReportFolderName[] = L"MorvaneBiosUpgradeReports";
constexpr wchar_t kReportSuffix[] = L".query";
constexpr size_t kReportNameDigits = 16;
// The folder this program made, in its machine key: under Wine every folder looks owned by the
// running user, so ownership alone never tells ours from one somebody else made.
constexpr wchar_t kFolderVolumeValue[] = L"ReportFolderVolume";
constexpr wchar_t kFolderIdValue[] = L"ReportFolderId";

std::mutex g_folderLock;
std::wstring g_testFolder;  // guarded by g_folderLock

std::wstring KeptFolderPath() {
    {
        std::lock_guard<std::mutex> lock(g_folderLock);
        if (!g_testFolder.empty()) return g_testFolder;
    }
    return ReportFolder();
}

FolderIdentity RecordedFolder() {
    FolderIdentity identity;
    UniqueHKey key;
    if (!OpenMachineKey(key)) return identity;
    DWORD volume = 0;
    unsigned long long id = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(volume);
    if (::RegQueryValueExW(key.Get(), kFolderVolumeValue, nullptr, &type, reinterpret_cast<BYTE*>(&volume), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return identity;
    bytes = sizeof(id);
    if (::RegQueryValueExW(key.Get(), kFolderIdValue, nullptr, &type, reinterpret_cast<BYTE*>(&id), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_QWORD)
        return identity;
    identity.volumeSerial = volume;
    identity.fileId = id;
    return identity;
}

void RecordFolder(const FolderIdentity& identity) {
    UniqueHKey key;
    if (!OpenMachineKey(key)) return;
    const DWORD volume = identity.volumeSerial;
    const unsigned long long id = identity.fileId;
    ::RegSetValueExW(key.Get(), kFolderVolumeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&volume), sizeof(volume));
    ::RegSetValueExW(key.Get(), kFolderIdValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&id), sizeof(id));
}

// The folder, held, when it is the one this program made and nobody else can put anything in it.
// What stands at its name otherwise (a file, a link, a folder of somebody else's, ours opened to
// others) is moved aside whole and the folder made anew: what others could plant is never read.
bool HoldReportFolder(const std::wstring& path, UniqueHandle& held) {
    if (path.empty()) return false;
    const FolderIdentity recorded = RecordedFolder();
    bool ready = PrepareDownloadFolder(path, recorded, held) && OnlyTrustedCanWriteIn(held.Get());
    if (!ready) {
        if (held) WriteRunLog(L"The reports' folder " + path + L" was open to others: it is moved aside and made anew");
        held.Reset();
        ready = PrepareDownloadFolder(path, FolderIdentity(), held) && OnlyTrustedCanWriteIn(held.Get());
    }
    if (!ready) {
        WriteRunLog(L"The reports' folder " + path + L" could not be had: " + TakeFailedCallText());
        held.Reset();
        return false;
    }
    FolderIdentity identity;
    if (ReadFolderIdentity(held.Get(), identity) &&
        (identity.fileId != recorded.fileId || identity.volumeSerial != recorded.volumeSerial))
        RecordFolder(identity);
    return true;
}

bool IsReportName(const std::wstring& name) {
    const size_t suffix = wcslen(kReportSuffix);
    if (name.size() != kReportNameDigits + suffix || name.compare(kReportNameDigits, suffix, kReportSuffix) != 0)
        return false;
    for (size_t i = 0; i < kReportNameDigits; ++i)
        if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) return false;
    return true;
}

// The kept reports' names, oldest first (the names are the runs' start times in hexadecimal).
std::vector<std::wstring> KeptNames(HANDLE folder) {
    std::vector<FolderEntry> entries;
    std::vector<std::wstring> names;
    if (!ListFolder(folder, entries)) return names;
    for (const FolderEntry& entry : entries)
        if ((entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 && IsReportName(entry.name))
            names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The query a kept report holds; empty when the file is no plain file or holds anything but a query.
std::string ReadKept(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    HeldInfo info;
    if (!file || !ReadHeld(file.Get(), info) ||
        (info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return {};
    std::string bytes(kMaxReportQueryChars + 1, '\0');
    DWORD got = 0;
    if (!::ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
    bytes.resize(got);
    return IsReportQuery(bytes) ? bytes : std::string();
}

void DeleteKept(HANDLE folder, const std::wstring& name) {
    const UniqueHandle file = OpenInFolder(folder, name, DELETE);
    if (file) (void)DeleteHeld(file.Get());
}


// The requests of one sending, one after the other on a pool thread. Under Wine 8 a blocking
// WinINet call ends only when the server lets go, so the sender may leave the thread behind at
// its limit: everything the thread touches lives here, kept alive by the thread's own reference.
class Sending {
public:
    explicit Sending(std::vector<std::wstring> urls)
        : m_urls(std::move(urls)),
          m_sent(m_urls.size(), false),
          m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_session(WinInetApi().open(L"BiosUpgrade", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)) {
        // Where the system honours them, no single request outlasts the whole limit.
        DWORD limit = kReportTimeLimitMs;
        for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
            if (m_session) WinInetApi().setOption(m_session.Get(), option, &limit, sizeof(limit));
    }
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;

    [[nodiscard]] static bool Start(const std::shared_ptr<Sending>& sending) noexcept {
        if (!sending->m_done || !sending->m_session) return false;
        auto* reference = new (std::nothrow) std::shared_ptr<Sending>(sending);
        if (reference == nullptr) return false;
        if (::TrySubmitThreadpoolCallback(&Sending::Entry, reference, nullptr)) return true;
        delete reference;
        return false;
    }

    // Which requests got a 2xx answer by the limit; those still under way then count as unsent.
    std::vector<bool> Wait(DWORD limitMs) noexcept {
        ::WaitForSingleObject(m_done.Get(), limitMs);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_givenUp = true;
        // On Windows this ends a request under way; under Wine the request ends when the server lets go.
        m_session.Reset();
        return m_sent;
    }

private:
    static void CALLBACK Entry(PTP_CALLBACK_INSTANCE instance, void* raw) {
        const std::unique_ptr<std::shared_ptr<Sending>> reference(static_cast<std::shared_ptr<Sending>*>(raw));
        ::CallbackMayRunLong(instance);
        (*reference)->Run();
    }

    void Run() {
        for (size_t i = 0; i < m_urls.size(); ++i) {
            HINTERNET session = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_givenUp) break;
                session = m_session.Get();
            }
            UniqueInternet request(WinInetApi().openUrl(session, m_urls[i].c_str(), nullptr, 0, kPlainRequestFlags, 0));
            DWORD status = 0;
            DWORD size = sizeof(status);
            const bool answered = request && WinInetApi().queryInfo(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                                             &status, &size, nullptr);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_givenUp) break;
            m_sent[i] = answered && status >= 200 && status <= 299;
        }
        ::SetEvent(m_done.Get());
    }

    const std::vector<std::wstring> m_urls;
    std::vector<bool> m_sent;  // guarded by m_mutex
    const UniqueHandle m_done;
    std::mutex m_mutex;
    UniqueInternet m_session;  // guarded by m_mutex
    bool m_givenUp = false;    // guarded by m_mutex
};

// Whether reports may go to this URL at all; with `log`, the run log says why not.
bool ReportsWanted(const std::wstring& reportUrl, bool log) {
    if (reportUrl.empty()) return false;
    if (!IsReportUrl(reportUrl)) {
        if (log) WriteRunLog(L"report_url \"" + reportUrl + L"\" is no http or https URL: no report is kept or sent");
        return false;
    }
    if (ReportsDisabledByPolicy()) {
        if (log) WriteRunLog(L"Reports are turned off by the machine's policy (DisableReports): none is kept or sent");
        return false;
    }
    return true;
}

// The run's start in 16 hexadecimal digits: names that sort as the runs came.
std::wstring NameOfRun(unsigned long long runId) {
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name(kReportNameDigits, L'0');
    for (size_t i = kReportNameDigits; i-- > 0; runId >>= 4) name[i] = kHex[runId & 0xF];
    return name + kReportSuffix;
}
}  // namespace

bool ReportsDisabledByPolicy() {
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kReportPolicyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put()) !=
        ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(value);
    return ::RegQueryValueExW(key.Get(), kDisableReportsValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && value == 1;
}

std::wstring ReportFolder() {
    const std::wstring logFolder = RunLogFolder();
    const size_t slash = logFolder.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    return logFolder.substr(0, slash + 1) + kReportFolderName;
}

bool KeepRunReport(const std::wstring& reportUrl, const LastRunResult& last) {
    if (!ReportsWanted(reportUrl, true)) return false;
    RunReport report;
    std::wstring guid;
    if (!ReadMachineGuid(guid) || (report.id = ReportId(guid)).empty()) {
        WriteRunLog(L"No report is kept: the MachineGuid could not be read, and a report without an id counts for nothing");
        return false;
    }
    (void)ReadBiosRegistryString(L"BaseBoardProduct", report.model);
    report.from = last.installedVersion;
    report.to = last.targetVersion;
    report.result = last.result;
    report.code = last.exitCode;
    report.hasRollout = ReadLastRunRollout(report.share, report.bucket);
    const std::string query = ReportQuery(report);
    UniqueHandle folder;
    if (query.empty() || !HoldReportFolder(KeptFolderPath(), folder)) {
        WriteRunLog(L"The report could not be kept" + std::wstring(query.empty() ? L": it would be too long" : L""));
        return false;
    }
    const std::wstring name = NameOfRun(last.runId != 0 ? last.runId : CurrentFileTime());
    const std::wstring path = KeptFolderPath() + L"\\" + name;
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.Get(), query.data(), static_cast<DWORD>(query.size()), &written, nullptr) ||
        written != query.size()) {
        const std::wstring failure = FailedCallText(L"CreateFileW/WriteFile", ::GetLastError());
        file.Reset();
        DeleteKept(folder.Get(), name);
        WriteRunLog(L"The report could not be kept in " + path + L": " + failure);
        return false;
    }
    file.Reset();
    std::vector<std::wstring> names = KeptNames(folder.Get());
    for (size_t i = 0; names.size() > kMaxKeptReports + i; ++i) DeleteKept(folder.Get(), names[i]);
    WriteRunLog(L"Report kept for sending: " + std::wstring(query.begin(), query.end()));
    return true;
}

void SendKeptReports(const std::wstring& reportUrl) {
    // Keeping the run's report said already why none goes.
    if (!ReportsWanted(reportUrl, false) || !WinInetApi().Loaded()) return;
    UniqueHandle folder;
    if (!HoldReportFolder(KeptFolderPath(), folder)) return;
    std::vector<std::wstring> names;
    std::vector<std::wstring> urls;
    for (const std::wstring& name : KeptNames(folder.Get())) {
        const std::string query = ReadKept(KeptFolderPath() + L"\\" + name);
        if (query.empty()) {
            // Not a report this program wrote: never sent, and gone so that it takes no place.
            WriteRunLog(L"The kept report " + name + L" is not one: it is deleted unsent");
            DeleteKept(folder.Get(), name);
            continue;
        }
        names.push_back(name);
        urls.push_back(ReportRequestUrl(reportUrl, query));
    }
    if (urls.empty()) return;
    const auto sending = std::make_shared<Sending>(urls);
    std::vector<bool> sent(urls.size(), false);
    if (Sending::Start(sending)) sent = sending->Wait(kReportTimeLimitMs);
    size_t sentCount = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!sent[i]) continue;
        DeleteKept(folder.Get(), names[i]);
        ++sentCount;
    }
    WriteRunLog(L"Reports sent to " + reportUrl + L": " + std::to_wstring(sentCount) + L" of " +
                std::to_wstring(urls.size()) + (sentCount == urls.size() ? L"" : L"; the others are kept for the next run"));
}

std::wstring ReportsTesting::SetFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(g_folderLock);
    std::wstring before = std::move(g_testFolder);
    g_testFolder = folder;
    return before;
}
