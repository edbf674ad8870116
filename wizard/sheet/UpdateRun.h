#pragma once
// The run: what the wizard learned and decided so far, one value that the sheet owns and hands to
// its pages. Only the user-interface thread changes it; a worker gets the copy of what it needs
// when it starts and posts its result back.
#include <windows.h>

#include <string>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/VersionDecision.h"
#include "domain/records/RunMode.h"
#include "domain/records/UpdateRecord.h"
#include "domain/retrieval/Transfer.h"
#include "platform/Holders.h"
#include "wizard/sheet/Outcome.h"
#include "wizard/startup/RunOptions.h"

// How far the run has come. The finish page and the unattended exit code are chosen from it.
enum class Stage {
    kStart,         // nothing decided yet
    kFailed,        // ended early; the outcome says why
    kUpToDate,      // the installed firmware is the latest (or nothing was offered)
    kPostponed,     // the user chose to update later
    kUpdateFound,   // an update was offered and accepted, its image verified
    kKeySaved,      // the product key is in the key file
    kImageWritten,  // the firmware was written; the continuation run starts here
};

// For the run log: "start", "failed", ... "image written".
const wchar_t* StageName(Stage stage);
// An update was accepted: from the verified image on.
bool UpdateAccepted(Stage stage);

// The image's name in the download folder, where it stays until the update's key is back.
constexpr wchar_t kImageFileName[] = L"bios_rom_8m.bin";

// What the string table and the machine give at start-up.
struct RunSettings {
    std::wstring xmlUrl;    // "xml_url"
    std::wstring localDir;  // "local_dir": the download folder, deleted at the end
    std::wstring reportUrl;  // "report_url": where the run's report goes; empty: no reports
    std::wstring romPath;   // the image's place in the download folder
    LCID userLcid = 0;
    bool chineseUser = false;  // descriptions in Chinese
    RunOptions options;        // /quiet and its restart answer
    bool windows64 = false;    // picks the firmware update tool
    // The folder the firmware tools and the key file are in: the program folder (tests use one
    // of their own). Tools are started by their full path there and nowhere else.
    std::wstring toolFolder;
    // Where the banner pictures are: the program folder (tests use one of their own).
    std::wstring programFolder;
    std::wstring keyFileName = L"oa3.bin";
    // How long a transfer may stay silent before it is given up. Only tests shorten it.
    DWORD transferSilenceLimitMs = kTransferSilenceLimitMs;
};

struct UpdateRun {
    RunSettings settings;
    // What the machine's update record made of this start.
    StartKind start = StartKind::kNormal;
    // The machine's update record as this start found it (phase kNone when there was none).
    UpdateRecord record;
    bool continuationRun = false;  // the key goes back: the run after the flash's restart
    // The logon after the continuation at boot: its result shown, nothing else done; the run ends
    // with that result's code.
    bool resultOnly = false;
    int resultExitCode = 0;
    InstalledFirmware installed;
    // What the tablet ran when the program started: the release date its firmware reported and
    // the version that names (InstalledVersionAtStart), for the machine's last-run record.
    std::wstring firmwareDateAtStart;
    std::wstring installedAtStart;
    // The lookup found a newer release whose rollout share leaves this tablet out for now.
    bool outsideRollout = false;
    unsigned long long runId = 0;  // when the run started (FILETIME): its one entry in the history
    // The exit code of the firmware tool whose run ended the update; -1 when none did.
    long long failedToolExitCode = -1;
    // The offer; its target is the version being installed, in a continuation run the one that
    // the continuation record names.
    ManifestOffer offer;
    std::wstring targetDate;  // the target's release date when the manifest maps it
    // The key file the injection hands to the tool: the record's, else the key file name.
    std::wstring keyPath;
    Stage stage = Stage::kStart;
    Outcome outcome = Outcome::kNone;  // why the run ended early
    // A firmware tool that ran and failed: its last line with text, for the finish page beside
    // failedToolExitCode (empty when no tool's own failure ended the run).
    std::wstring failedToolLine;
    bool restartRequested = false;     // the finish page's restart request was accepted
    // The download folder as a worker of this run made it ready (PrepareDownloadFolder), held
    // until Finish deletes it through this handle, wherever its path may lead by then. Empty while
    // the run made none ready.
    UniqueHandle downloadFolder;
    // The verified image, open from its verification (the download's, or a retry's of the image
    // its update kept) until the flash tool has ended, so that nobody can write, rename or delete
    // it in between.
    UniqueHandle verifiedImage;
};
