#pragma once
// The lookup run on its worker: power, network, the manifest, the installed firmware and the
// offer; for a retry, the image its update kept (which spares it the network) or the recorded release. It reads only the job it is given and hands back one result.
#include <windows.h>

#include <memory>
#include <string>

#include "domain/discovery/VersionDecision.h"
#include "domain/files/DownloadFolder.h"
#include "platform/Worker.h"
#include "wizard/retrieval/BannerRefresh.h"
#include "wizard/sheet/UpdateRun.h"

struct LookupJob {
    std::wstring xmlUrl;
    std::wstring localDir;
    FolderIdentity ownFolder;  // the download folder this run made ready before, if any
    bool chineseUser = false;
    DWORD silenceLimitMs = 0;
    BannerRefreshJob banner;
    std::wstring recordedKey;  // where the named firmware is recorded (domain/records/RecordedFirmware.h)
    // A flash that did not complete: its release as the record keeps it, offered again whatever
    // the manifest says now. Empty when this is no retry, or the record keeps no release whole.
    bool retry = false;
    LookupFindings retryRelease;
    // A retry whose record keeps no release (an earlier version's, or one cut short): the
    // manifest's release of the record's target version (empty when it names none), whatever
    // its share; without one the update cannot be finished here.
    bool retryFromManifest = false;
    std::wstring retryTarget;
    std::wstring retryTargetDate;
    std::wstring retryFromVersion;
    // Where the retry's update kept its verified image: the download folder as the record names
    // it (empty when the record names none, or another than the setting's).
    std::wstring keptFolder;
    FolderIdentity keptFolderIdentity;
};

struct LookupResult : WorkerResult {
    // kUpdateFound with an offer to show; kUpToDate; or kFailed with the outcome that says why.
    Stage stage = Stage::kFailed;
    Outcome outcome = Outcome::kNone;
    LookupFindings findings;
    UniqueHandle preparedFolder;  // the download folder made ready, whatever came after
    UniqueHandle keptImage;       // a retry's kept image, verified against the record: flashed as it is
};

LookupJob LookupJobFor(const UpdateRun& run, const CStringTable& strings);

// Null when the wizard began to close meanwhile: nobody waits for a result then. `page` gets the
// progress reports and the banner's refresh.
std::unique_ptr<LookupResult> RunLookup(const LookupJob& job, HWND page);
