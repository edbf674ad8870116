#include "wizard/discovery/LookupRun.h"

#include "domain/discovery/Manifest.h"
#include "domain/discovery/ManifestSignature.h"
#include "domain/discovery/SignedStamp.h"
#include "domain/files/DownloadFolder.h"
#include "domain/files/RunLog.h"
#include "domain/records/ManifestFreshness.h"
#include "domain/records/UpdateMachine.h"
#include "domain/records/UpdateRecord.h"
#include "domain/retrieval/KeptImage.h"
#include "domain/retrieval/Transfer.h"
#include "domain/strings/AsciiCase.h"
#include "platform/Holders.h"
#include "platform/SystemFacts.h"
#include "wizard/discovery/PowerCheck.h"
#include "wizard/retrieval/Progress.h"
#include "wizard/sheet/Messages.h"

namespace {
std::unique_ptr<LookupResult> Ended(Outcome outcome, Stage stage = Stage::kFailed) {
    auto result = std::make_unique<LookupResult>();
    result->outcome = outcome;
    result->stage = stage;
    return result;
}

bool DownloadManifest(const LookupJob& job, TransferProgress& progress, const std::wstring& url,
                      const std::wstring& path) {
    return FetchToFile(url, path, &progress, kMaxManifestBytes, job.silenceLimitMs, kSmallTransferTimeLimitMs);
}

// A signed manifest carries its signing time, no older than the newest this machine accepted and
// not far ahead of its clock, and its expiry; `stamp` gets the time. Not knowing what was accepted
// is no reason to accept anything.
bool IsSignedManifestFresh(const CManifest& manifest, std::wstring& stamp) {
    std::wstring accepted;
    if (!ReadAcceptedStamp(accepted)) {
        WriteRunLog(L"Manifest refused: the signing time accepted before cannot be read");
        return false;
    }
    manifest.ReadSignedStamp(stamp);
    std::wstring expires;
    const bool hasExpiry = manifest.ReadSignedExpiry(expires);
    SYSTEMTIME utc = {};
    ::GetSystemTime(&utc);
    const std::wstring now = SignedStampText(utc);
    switch (JudgeSignedStamp(stamp, hasExpiry ? &expires : nullptr, accepted, now)) {
    case StampVerdict::kFresh:
        if (!hasExpiry) WriteRunLog(L"Manifest signed " + stamp + L" has no expiry: taken as an older publisher's");
        return true;
    case StampVerdict::kMissing:
        WriteRunLog(L"Manifest refused: no signing time" + (stamp.empty() ? std::wstring() : L" (\"" + stamp + L"\")"));
        return false;
    case StampVerdict::kAhead:
        WriteRunLog(L"Manifest refused: signed " + stamp + L", more than a day after this machine's clock (" + now + L")");
        return false;
    case StampVerdict::kOlder:
        WriteRunLog(L"Manifest refused: signed " + stamp + L", before the one accepted already (" + accepted + L")");
        return false;
    case StampVerdict::kBadExpiry:
        WriteRunLog(L"Manifest refused: its expiry \"" + expires + L"\" is no time");
        return false;
    case StampVerdict::kExpired:
        WriteRunLog(L"Manifest refused: expired " + expires + L" (this machine's clock: " + now + L")");
        return false;
    }
    return false;
}

std::unique_ptr<LookupResult> Unfinishable(const std::wstring& why) {
    WriteRunLog(L"The update under way cannot be finished: " + why + L"; the record stays for the service centre");
    return Ended(Outcome::kUnfinishableUpdate);
}

// The release a retry whose record keeps none takes from the manifest: the record's target
// version's, whatever its share (a half-written firmware is worse than any).
std::unique_ptr<LookupResult> RetryFromManifest(const LookupJob& job, const CManifest& manifest, bool signedBuild) {
    ManifestOffer offer;
    const bool listed = manifest.ReadReleaseTo(job.retryTarget, job.chineseUser, offer) &&
                        (!signedBuild || !offer.sha256.empty());
    if (ChooseRetryRelease(false, !job.retryTarget.empty(), listed) == RetryRelease::kNone)
        return Unfinishable(L"the manifest lists no release of " + job.retryTarget + L" to flash");
    auto result = std::make_unique<LookupResult>();
    result->stage = Stage::kUpdateFound;
    result->findings.installed.version = job.retryFromVersion;
    ReadBiosReleaseDate(result->findings.installed.date);
    result->findings.offer = offer;
    result->findings.targetDate = job.retryTargetDate;
    if (result->findings.targetDate.empty()) manifest.FindDateByVersion(offer.target, result->findings.targetDate);
    WriteRunLog(L"The interrupted update to " + offer.target + L" is offered again from " + offer.url + L", MD5 " +
                offer.md5 + L", as the manifest lists it (its record keeps no release), whatever its share");
    return result;
}

// The image the retry's update kept, and its folder when that is still the update's and the
// trusted's alone (the download then fetches into it again), each in the log.
KeptImage HoldRetryImage(const LookupJob& job) {
    if (job.keptFolder.empty()) {
        WriteRunLog(L"The update record names no download folder of the setting's: the image is fetched again");
        return KeptImage();
    }
    const LookupFindings& release = job.retryRelease;
    KeptImage kept = HoldKeptImage(job.keptFolder, job.keptFolderIdentity, kImageFileName, release.offer.md5,
                                   release.offer.sha256);
    WriteRunLog(kept.image    ? L"The image kept in " + job.keptFolder + L" has the record's digests: it is flashed as it is"
                : kept.folder ? L"The image kept in " + job.keptFolder +
                                    L" is missing or not the record's: it is fetched again"
                              : L"The download folder " + job.keptFolder +
                                    L" is not the one the record names, or others can write into it: the image is "
                                    L"fetched again");
    return kept;
}

void LogFindings(LookupOutcome outcome, const LookupFindings& findings) {
    const std::wstring& date = findings.installed.date;
    const std::wstring& version = findings.installed.version;
    WriteRunLog(L"Installed firmware: " + (date.empty() ? std::wstring(L"(no release date)") : date) + L", version " +
                (version.empty() ? std::wstring(L"(not in the manifest)") : version) +
                (outcome == LookupOutcome::UpdateAvailable || outcome == LookupOutcome::UpToDate ||
                         outcome == LookupOutcome::OutsideRollout
                     ? L"; offer " + findings.offer.target + L" from " + findings.offer.url + L", MD5 " +
                           findings.offer.md5 + (outcome == LookupOutcome::UpToDate ? L": up to date" : L"")
                     : std::wstring(L"; no offer")));
}

// The release's share and this tablet's place in it, in the log and for the fleet's record.
void LogRollout(const LookupFindings& findings) {
    if (!findings.rolloutJudged) {
        ClearLastRunRollout();
        return;
    }
    const RolloutPlace& place = findings.rollout;
    WriteRunLog(L"Rollout: " + findings.offer.target + L" goes to " + std::to_wstring(place.share) +
                L" % of tablets; this tablet's bucket is " + std::to_wstring(place.bucket) +
                (place.machineKnown ? std::wstring() : std::wstring(L" (its MachineGuid cannot be read)")) +
                (place.Offered() ? L": offered" : L": not offered yet"));
    WriteLastRunRollout(place.share, place.bucket);
}
}  // namespace

LookupJob LookupJobFor(const UpdateRun& run, const CStringTable& strings) {
    LookupJob job;
    job.xmlUrl = run.settings.xmlUrl;
    job.localDir = run.settings.localDir;
    if (run.downloadFolder) (void)ReadFolderIdentity(run.downloadFolder.Get(), job.ownFolder);
    job.chineseUser = run.settings.chineseUser;
    job.silenceLimitMs = run.settings.transferSilenceLimitMs;
    job.banner = BannerRefreshJobFor(strings, run.settings.programFolder, run.settings.transferSilenceLimitMs);
    job.recordedKey = RecordedBiosInfoKey();
    const UpdateRecord& record = run.record;
    // A signed build flashes only what a signed manifest named by SHA-256 too.
    job.retry = run.start == StartKind::kRetry && !record.targetVersion.empty() && !record.imageUrl.empty() &&
                !record.imageMd5.empty() && (std::wstring(ManifestPublicKey()).empty() || !record.imageSha256.empty());
    if (job.retry) {
        LookupFindings& release = job.retryRelease;
        release.installed.version = record.fromVersion;
        release.offer.target = record.targetVersion;
        release.offer.url = record.imageUrl;
        release.offer.md5 = record.imageMd5;
        release.offer.sha256 = record.imageSha256;
        release.offer.description = record.description;
        release.targetDate = record.targetDate;
        // Only the folder the setting names is ever made ready or deleted: one elsewhere is not looked in.
        if (!record.downloadFolder.empty() && EqualsIgnoringAsciiCase(record.downloadFolder, run.settings.localDir)) {
            job.keptFolder = record.downloadFolder;
            job.keptFolderIdentity.volumeSerial = record.downloadFolderVolume;
            job.keptFolderIdentity.fileId = record.downloadFolderId;
        }
    } else if (run.start == StartKind::kRetry) {
        job.retryFromManifest = true;
        job.retryTarget = record.targetVersion;
        job.retryTargetDate = record.targetDate;
        job.retryFromVersion = record.fromVersion;
    }
    return job;
}

std::unique_ptr<LookupResult> RunLookup(const LookupJob& job, HWND page) {
    const std::wstring manifestPath = job.localDir + L"\\update.xml";
    ComApartment com;
    if (FAILED(com.Result())) return Ended(Outcome::kManifestDownloadError);
    PauseUnlessStopping(200);
    if (WorkerStopRequested()) return nullptr;
    PostedTransferProgress progress(page);
    if (RefreshBannerPicture(job.banner, &progress)) PostFromWorker(page, WM_BANNER_REFRESHED, 0, 0);
    if (WorkerStopRequested()) return nullptr;
    PostFromWorker(page, WM_TRANSFER_PROGRESS, 33, 0);

    // Nothing to fetch can finish a record that names no target.
    if (job.retryFromManifest && ChooseRetryRelease(false, !job.retryTarget.empty(), true) == RetryRelease::kNone)
        return Unfinishable(L"its record names no target version");
    // The battery decides every flash, a retry's without the network too.
    const Outcome power = PowerCheckFailure();
    if (power != Outcome::kNone) return Ended(power);
    KeptImage kept;
    if (job.retry) kept = HoldRetryImage(job);
    const ImageSource source = ChooseImageSource(job.retry, kept.image.IsValid(), SystemFacts::IsNetworkAlive());
    if (source == ImageSource::kNone) return Ended(Outcome::kNoInternet);
    if (source != ImageSource::kKept) kept.image.Reset();
    if (job.retry) {
        // A half-written firmware is worse than any: the release it was being given is finished,
        // even when the manifest no longer offers it. Its image is checked against the record's digests.
        auto result = std::make_unique<LookupResult>();
        result->findings = job.retryRelease;
        result->findings.installed.date.clear();
        ReadBiosReleaseDate(result->findings.installed.date);
        result->stage = Stage::kUpdateFound;
        result->preparedFolder = std::move(kept.folder);
        result->keptImage = std::move(kept.image);
        WriteRunLog(L"The interrupted update to " + job.retryRelease.offer.target + L" is offered again " +
                    (result->keptImage ? L"with the image it kept" : L"from " + job.retryRelease.offer.url) +
                    L", MD5 " + job.retryRelease.offer.md5 + L", as the update record keeps it; the manifest is not asked");
        PostFromWorker(page, WM_TRANSFER_PROGRESS, 100, 0);
        return result;
    }
    // Without a readable manifest nothing is known about updates: that is a failure, never
    // "your firmware is the latest". A build with a public key takes only a manifest signed with
    // it, stamped no earlier than the newest it accepted, whose offered release has a SHA-256; any
    // other is treated as one that could not be had.
    const std::wstring publicKey = ManifestPublicKey();
    const std::wstring signaturePath = manifestPath + kManifestSignatureSuffix;
    CManifest manifest;
    UniqueHandle folder;
    const bool prepared = PrepareDownloadFolder(job.localDir, job.ownFolder, folder);
    if (!prepared) WriteRunLog(L"The download folder " + job.localDir + L" could not be made ready: " + TakeFailedCallText());
    // Whatever comes after, the folder goes with the result: Finish deletes it.
    auto endedHolding = [&folder](Outcome outcome) {
        auto ended = Ended(outcome);
        ended->preparedFolder = std::move(folder);
        return ended;
    };
    if (!prepared || !DownloadManifest(job, progress, job.xmlUrl, manifestPath) ||
        (!publicKey.empty() && !DownloadManifest(job, progress, job.xmlUrl + kManifestSignatureSuffix, signaturePath)) ||
        !(publicKey.empty() ? manifest.Load(manifestPath) : manifest.LoadSigned(manifestPath, signaturePath, publicKey))) {
        WriteRunLog(L"Manifest " + job.xmlUrl + L": not obtained");
        if (WorkerStopRequested()) return nullptr;
        return endedHolding(Outcome::kManifestDownloadError);
    }
    WriteRunLog(L"Manifest " + job.xmlUrl + L": loaded");
    std::wstring stamp;
    if (!publicKey.empty() && !IsSignedManifestFresh(manifest, stamp))
        return WorkerStopRequested() ? nullptr : endedHolding(Outcome::kManifestDownloadError);
    if (WorkerStopRequested()) return nullptr;
    if (job.retryFromManifest) {
        PostFromWorker(page, WM_TRANSFER_PROGRESS, 100, 0);
        auto retry = RetryFromManifest(job, manifest, !publicKey.empty());
        retry->preparedFolder = std::move(folder);
        return retry;
    }

    auto result = std::make_unique<LookupResult>();
    result->preparedFolder = std::move(folder);
    const LookupOutcome outcome = IdentifyAndDecide(manifest, job.chineseUser, job.recordedKey, result->findings, [page] {
        PostFromWorker(page, WM_TRANSFER_PROGRESS, 100, 0);
        PauseUnlessStopping(200);
    });
    LogFindings(outcome, result->findings);
    LogRollout(result->findings);
    if (!publicKey.empty()) {
        // MD5 collisions are cheap: what a signature vouches for must name its image by SHA-256 too.
        if (outcome == LookupOutcome::UpdateAvailable && result->findings.offer.sha256.empty()) {
            WriteRunLog(L"Manifest refused: the release " + result->findings.offer.target + L" has no SHA-256");
            return WorkerStopRequested() ? nullptr : endedHolding(Outcome::kManifestDownloadError);
        }
        SYSTEMTIME utc = {};
        ::GetSystemTime(&utc);
        WriteRunLog(RecordAcceptedStamp(stamp, SignedStampText(utc)) ? L"Manifest signed " + stamp + L": accepted"
                                               : L"Manifest signed " + stamp + L": accepted, but its time was not kept");
    }
    switch (outcome) {
    case LookupOutcome::NoInstalledDate:
        result->outcome = Outcome::kNoCurrentBiosVersion;
        result->stage = Stage::kFailed;
        break;
    case LookupOutcome::UpdateAvailable:
        result->stage = Stage::kUpdateFound;
        break;
    case LookupOutcome::NotIdentified:
    case LookupOutcome::NoUpgradePath:
    case LookupOutcome::UpToDate:
    case LookupOutcome::OutsideRollout:
        result->stage = Stage::kUpToDate;
        break;
    }
    return result;
}
