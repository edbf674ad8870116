#include "domain/records/RecordedFirmware.h"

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
