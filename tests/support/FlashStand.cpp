#include "support/FlashStand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#include "support/KeptEvidence.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "wizard/startup/ProfileMigration.h"

const char kProductKey[] = "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY";
const char kOldFirmware[] = "0123456789abcdef0123456789abcdef";

std::string Md5Of(const std::string& bytes) {
    return Narrow(Md5Hex(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}

// RegCreateKeyExW ignores the volatile option and the security attributes when the key already
// exists, so the whole tree is deleted first.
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

namespace {
const wchar_t kBootKeyPath[] = L"SOFTWARE\\MorvaneBiosUpgrade\\Boot";
}  // namespace

void MakeTheBootMarkUnwritable() {
    UniqueHKey machine;
    ASSERT_TRUE(OpenMachineKey(machine));
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBootKeyPath);
    UniqueHKey held;
    // RegCreateKeyExW makes missing parents too, so this one call puts a lasting boot key and its
    // subkey Held in place. RegDeleteKeyW refuses a key that has subkeys; LetTheBootBeMarkedAgain
    // removes both with RegDeleteTreeW.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kBootKeyPath) + L"\\Held").c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, held.Put(), nullptr),
              ERROR_SUCCESS);
}

void LetTheBootBeMarkedAgain() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBootKeyPath); }

// The initialisers rely on the order of declaration in the class: m_stand and its folder come
// first, then m_tools, which m_tablet is built from.
FlashStand::FlashStand()
    : m_tools(m_stand.m_folder.File(L"tools")), m_logFolder(m_stand.m_folder.File(L"log")), m_tablet(m_tools) {
    ::CreateDirectoryW(m_tools.c_str(), nullptr);
    m_copied = m_tablet.CopyTools();
    m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}});
    m_logFolderBefore = RunLogTesting::SetFolder(m_logFolder);
    // The hook holds `this`, so the destructor must replace it. The count goes up last: a test
    // that waits for m_restarts finds the flags and the reason already stored.
    SystemFacts::Testing::OnRestartRequest([this](UINT flags, DWORD reason) {
        m_restartFlags = flags;
        m_restartReason = reason;
        ++m_restarts;
        return true;
    });
}

// The evidence is read first, while the members that own the folders are still alive and the log
// is still the stand's own.
FlashStand::~FlashStand() {
    KeepIfFailed("the program's run log", m_logFolder);
    KeepIfFailed("the stand-in tools' records", m_tools);
    if (::testing::Test::HasFailure()) SayWhichToolStartsWereLost();
    // Never the real calls: a restart under Wine ends every window of the prefix.
    SystemFacts::Testing::OnRestartRequest([](UINT, DWORD) { return false; });
    DriveEncryptionTesting::OnSuspend(nullptr);
    RunLogTesting::SetFolder(m_logFolderBefore);
    // The start-up task lives in the prefix, not in the sandboxed registry: an update left under
    // way would leave it to whichever test runs next.
    ClearContinuationStarts();
}

// Goes over the run log twice, first for starts that CreateProcessW failed, then for runs that
// left neither output nor a record, and prints a kLostStartMark line for each one found.
void FlashStand::SayWhichToolStartsWereLost() const {
    // The wizard starts the stand-ins itself, so they cannot be started again here; what the run
    // log says of them tells whether the failure was Wine's. Under Wine a child that ends before
    // its start completes fails CreateProcessW with its own exit status or an internal error, not
    // with the codes of a missing or refused file. A stand-in that ran wrote its arguments first,
    // and the flash and injection tools print in every mode but a crash.
    const std::string log = Log();
    for (size_t at = log.find("CreateProcessW failed: "); at != std::string::npos;
         at = log.find("CreateProcessW failed: ", at + 1)) {
        // On a last line without a line break find gives npos, and substr then stops at the end of
        // the log.
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const unsigned long code = std::strtoul(line.c_str() + std::strlen("CreateProcessW failed: "), nullptr, 10);
        if (!StartRefused(code) && line.find(Narrow(m_tools)) != std::string::npos)
            std::printf("%s the wizard could not start a stand-in tool: %s\n", kLostStartMark, line.c_str());
    }
    const struct {
        const char* ran;  // how the log's entry of its run begins
        const char* record;
    } tools[] = {{"Ran: fptw ", "fptw.args"}, {"Ran: afuwin ", "afuwin.args"}, {"Ran: AFUWINx64 ", "afuwin.args"}};
    for (const auto& tool : tools) {
        for (size_t at = log.find(tool.ran); at != std::string::npos; at = log.find(tool.ran, at + 1)) {
            // The line after the "Ran:" line is the one searched. A log of "Ran: fptw -d" and "(no
            // output)", each ended by a line break, gives next 12 and end 24, so the 12 characters
            // looked at are the first break and the second line.
            const size_t next = log.find('\n', at);
            const size_t end = next == std::string::npos ? next : log.find('\n', next + 1);
            const bool silent = next != std::string::npos &&
                                log.substr(next, end == std::string::npos ? end : end - next).find("(no output)") !=
                                    std::string::npos;
            if (silent && m_tablet.Read(tool.record).empty())
                std::printf("%s a stand-in the wizard ran (\"%s...\") printed nothing and left no %s\n",
                            kLostStartMark, tool.ran, tool.record);
        }
    }
    std::fflush(stdout);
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

// The digest is taken from the key file's bytes at this moment, so a test that changes the file
// later no longer matches the record. A missing or empty file leaves the digest empty.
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

// The wizard's own sheet is left out by its handle, and the Yes button tells a question from a box
// that only informs.
HWND WaitForQuestion(const WizardView& view, DWORD milliseconds) {
    HWND found = nullptr;
    WaitUntil([&] {
        for (HWND window : FindProcessWindows(::GetCurrentProcessId(), L"#32770"))
            if (window != view.Sheet() && ::GetDlgItem(window, IDYES) != nullptr) found = window;
        return found != nullptr;
    }, milliseconds);
    return found;
}

// The limit of 5 seconds keeps a box whose thread does not respond from holding the test for good.
void Answer(HWND box, int button) {
    ::SendMessageTimeoutW(::GetDlgItem(box, button), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, nullptr);
}

bool RunToTheUpdatePage(const WizardView& view, const CBiosSheet& sheet) {
    view.PressNext();
    if (!view.WaitForPage(sheet.m_newPage, 20000)) return false;
    view.PressNext();
    return view.WaitForPage(sheet.m_updatePage, 20000);
}

// Also false when the worker is still running after WaitUntil's default 10 seconds.
bool AnswerTheRestartQuestion(const WizardView& view, const CBiosSheet& sheet, int button) {
    HWND box = WaitForQuestion(view);
    if (box == nullptr) return false;
    Answer(box, button);
    return WaitUntil([&] { return !sheet.UpdateRunning(); });
}
