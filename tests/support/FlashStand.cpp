#include "support/FlashStand.h"

#include <gtest/gtest.h>

#include "wizard/startup/BiosUpgradeApp.h"

#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/records/SavedKey.h"
#include "domain/records/UpdateRecord.h"
#include "domain/retrieval/ImageVerification.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/DriveEncryption.h"
#include "platform/SystemFacts.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "wizard/startup/ProfileMigration.h"

const char kProductKey[] = "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY";
const char kOldFirmware[] = "0123456789abcdef0123456789abcdef";

std::string Md5Of(const std::string& bytes) {
    return Narrow(Md5Hex(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}

void MakeTheUpdateRecordUnwritable() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineKey);
    UniqueLocal descriptor;
    ASSERT_TRUE(BuildAdminOnlyDescriptor(AdminOnlyFor::RegistryKey, descriptor));
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.Get(), FALSE};
    UniqueHKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                &security, key.Put(), nullptr),
              ERROR_SUCCESS);
    ::RegSetKeySecurity(key.Get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor.Get());
}

FlashStand::FlashStand()
    : m_tools(m_stand.m_folder.File(L"tools")), m_logFolder(m_stand.m_folder.File(L"log")), m_tablet(m_tools) {
    ::CreateDirectoryW(m_tools.c_str(), nullptr);
    m_copied = m_tablet.CopyTools();
    m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}});
    m_logFolderBefore = RunLogTesting::SetFolder(m_logFolder);
    SystemFacts::Testing::OnRestartRequest([this](UINT flags, DWORD reason) {
        m_restartFlags = flags;
        m_restartReason = reason;
        ++m_restarts;
        return true;
    });
}

FlashStand::~FlashStand() {
    // Never the real calls: a restart under Wine ends every window of the prefix.
    SystemFacts::Testing::OnRestartRequest([](UINT, DWORD) { return false; });
    DriveEncryptionTesting::OnSuspend(nullptr);
    RunLogTesting::SetFolder(m_logFolderBefore);
    // The start-up task lives in the prefix, not in the sandboxed registry: an update left under
    // way would leave it to whichever test runs next.
    ClearContinuationStarts();
}

void FlashStand::Prepare(CBiosSheet& sheet) const {
    m_stand.Prepare(sheet);
    sheet.Run().settings.toolFolder = m_tools;
}

std::wstring FlashStand::ProfileValue(const wchar_t* name, bool* exists) const {
    return ReadRegString(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), kContinuationSection), name, exists);
}

std::wstring FlashStand::RecordValue(const wchar_t* name, bool* exists) const {
    return ReadRegString(HKEY_LOCAL_MACHINE, kUpdateRecordKey, name, exists);
}

void FlashStand::RecordWrittenFlash(const std::wstring& version, const std::wstring& date) const {
    UpdateRecord record;
    record.phase = UpdatePhase::kWritten;
    record.targetVersion = version;
    record.targetDate = date;
    record.keyFile = L"oa3.bin";
    const std::string key = ReadFileBytes(KeyFile());
    record.keyDigest = key.empty() ? std::wstring() : KeyDigest(key);
    WriteUpdateRecord(record);
    SaveRunOnceEntry();
}

DWORD FlashStand::RecordPhase() const {
    DWORD phase = 0;
    return ReadRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"Phase", phase) ? phase : 0;
}

std::wstring FlashStand::RunOnce(bool* exists) const {
    return ReadRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue, exists);
}

std::string FlashStand::Log() const { return ReadFileBytes(m_logFolder + L"\\BiosUpgrade.log"); }

HWND WaitForQuestion(const WizardView& view, DWORD milliseconds) {
    HWND found = nullptr;
    WaitUntil([&] {
        for (HWND window : FindProcessWindows(::GetCurrentProcessId(), L"#32770"))
            if (window != view.Sheet() && ::GetDlgItem(window, IDYES) != nullptr) found = window;
        return found != nullptr;
    }, milliseconds);
    return found;
}

void Answer(HWND box, int button) {
    ::SendMessageTimeoutW(::GetDlgItem(box, button), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, nullptr);
}

bool RunToTheUpdatePage(const WizardView& view, const CBiosSheet& sheet) {
    view.PressNext();
    if (!view.WaitForPage(sheet.m_newPage, 20000)) return false;
    view.PressNext();
    return view.WaitForPage(sheet.m_updatePage, 20000);
}

bool AnswerTheRestartQuestion(const WizardView& view, const CBiosSheet& sheet, int button) {
    HWND box = WaitForQuestion(view);
    if (box == nullptr) return false;
    Answer(box, button);
    return WaitUntil([&] { return !sheet.UpdateRunning(); });
}
