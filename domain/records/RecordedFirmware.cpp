/*
 * Keeps the firmware's date and version as a pair in the user's profile, and works out from that
 * pair and the update record which version to name at a start. Loading goes through the
 * application object, saving only through the key path that RecordedBiosInfoKey gave.
 */
#include "domain/records/RecordedFirmware.h"

#include "domain/records/UpdateRecord.h"
#include "domain/strings/AsciiCase.h"

#include "platform/WinApp.h"

namespace {
constexpr wchar_t kSection[] = L"BiosUpgrade";
constexpr wchar_t kDateValue[] = L"BiosReleaseDate";
constexpr wchar_t kVersionValue[] = L"BiosVersion";
}  // namespace

std::wstring RecordedBiosInfoKey() {
    const CWinApp* app = AfxGetApp();
    return app != nullptr ? app->SectionKeyPath(kSection) : std::wstring();
}

RecordedBiosInfo LoadRecordedBiosInfo() {
    RecordedBiosInfo recorded;
    if (const CWinApp* app = AfxGetApp()) {
        recorded.date = app->GetProfileString(kSection, kDateValue);
        recorded.version = app->GetProfileString(kSection, kVersionValue);
    }
    return recorded;
}

void SaveRecordedBiosInfo(const std::wstring& key, const std::wstring& date, const std::wstring& version) {
    WriteProfileStringAt(key, kDateValue, date);
    WriteProfileStringAt(key, kVersionValue, version);
}

std::wstring InstalledVersionAtStart(const std::wstring& date, const UpdateRecord& record,
                                     const RecordedBiosInfo& recorded) {
    if (date.empty()) return {};
    // The order decides. With a record from 1.02 to 1.05, the target's date gives 1.05 whatever
    // the profile holds, and a date matching neither the target nor the profile gives 1.02.
    if (record.phase != UpdatePhase::kNone && !record.targetDate.empty() && EqualsIgnoringAsciiCase(date, record.targetDate))
        return record.targetVersion;
    // The recorded version counts only for the date it was saved with.
    if (!recorded.version.empty() && EqualsIgnoringAsciiCase(date, recorded.date)) return recorded.version;
    if (record.phase != UpdatePhase::kNone && !record.fromVersion.empty()) return record.fromVersion;
    return L"(" + date + L")";
}
