#include "publish/ManifestCheck.h"

#include <algorithm>
#include <map>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/OfferDecision.h"
#include "domain/discovery/Rollout.h"
#include "domain/discovery/SignedStamp.h"
#include "domain/retrieval/ImageVerification.h"
#include "domain/retrieval/Transfer.h"
#include "domain/strings/AsciiCase.h"
#include "domain/strings/StringTable.h"
#include "platform/FileBytes.h"
#include "platform/XmlDocument.h"
#include "publish/ImageDigest.h"
#include "publish/ManifestTree.h"
#include "publish/VersionOrder.h"

namespace {
bool NameIs(const ManifestElement& element, const wchar_t* name) { return EqualsIgnoringAsciiCase(element.name, name); }

bool IsHex(const std::wstring& text, size_t digits) {
    if (text.size() != digits) return false;
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
    return true;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The last path segment of a URL, without query or fragment.
std::wstring UrlFileName(const std::wstring& url) {
    const std::wstring path = url.substr(0, url.find_first_of(L"?#"));
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FileName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring LoadFailureText(const XmlLoadFailure& failure) {
    switch (failure.reason) {
    case XmlLoadFailure::Reason::TooLarge:
        return L"larger than the wizard's limit of " + std::to_wstring(kMaxManifestBytes) + L" bytes for a manifest";
    case XmlLoadFailure::Reason::Empty:
        return L"the file is empty";
    case XmlLoadFailure::Reason::Utf16:
        return L"written in UTF-16: the wizard reads manifests in UTF-8 only";
    case XmlLoadFailure::Reason::Doctype:
        return L"carries a document type declaration (<!DOCTYPE>), which the wizard refuses";
    case XmlLoadFailure::Reason::NoParser:
        return L"the XML parser (MSXML 6) cannot be started on this machine";
    case XmlLoadFailure::Reason::Malformed: {
        std::wstring reason = failure.text;
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
            reason.pop_back();
        // Wine's parser gives only "error", which tells the reader nothing.
        return L"not well-formed XML" + (reason.empty() || reason == L"error" ? std::wstring() : L": " + reason);
    }
    case XmlLoadFailure::Reason::Unreadable:
    case XmlLoadFailure::Reason::None:
        break;
    }
    return L"cannot be read";
}

// One upgrade path of the device entry, as written.
struct Path {
    int element = -1;
    std::wstring current;
    std::wstring dest;
    bool hasDest = false;
    int release = -1;  // the wrapper, when it is an element
    std::wstring url, md5, sha256, rollout;
    long urlLine = 0, md5Line = 0, sha256Line = 0, rolloutLine = 0;
    bool flagged = false;  // a problem was already told about this path
};

class Checker {
public:
    Checker(const CManifest& manifest, const std::vector<ManifestElement>& elements,
            const std::vector<std::wstring>& images)
        : m_manifest(manifest), m_elements(elements), m_images(images) {}

    std::vector<ManifestProblem> Run() {
        CheckStamp();
        CheckNames();
        CheckMaps();
        const int entry = CheckDevices();
        if (entry >= 0) {
            ReadPaths(entry);
            for (Path& path : m_paths) CheckPath(path);
            CheckVersions(entry);
            for (Path& path : m_paths) CheckDecision(path);
        }
        CheckUnmatchedImages();
        std::stable_sort(m_problems.begin(), m_problems.end(),
                         [](const ManifestProblem& a, const ManifestProblem& b) { return a.line < b.line; });
        return m_problems;
    }

    const std::vector<RolloutShare>& Shares() const { return m_shares; }

private:
    const ManifestElement& At(int index) const { return m_elements[static_cast<size_t>(index)]; }

    void Report(long line, const std::wstring& text) { m_problems.push_back({line, text}); }
    void Report(Path& path, long line, const std::wstring& text) {
        path.flagged = true;
        Report(line, text);
    }

    // sign writes the stamp and the expiry; one written by hand must still read as a time.
    void CheckStamp() {
        for (const wchar_t* attribute : {kSignedStampAttribute, kSignedExpiryAttribute}) {
            std::wstring stamp;
            unsigned long long order = 0;
            if (At(0).Attribute(attribute, stamp) && !ParseSignedStamp(stamp, order))
                Report(At(0).line, std::wstring(attribute) + L"=" + Quoted(stamp) +
                                       L" is not a time (YYYY-MM-DDTHH:MM:SSZ, UTC): a wizard that requires "
                                       L"signed manifests refuses the manifest; sign it again");
        }
    }

    // The wizard finds these two by their exact names; another letter case hides them.
    void CheckNames() {
        for (const ManifestElement& element : m_elements) {
            for (const wchar_t* name : {L"device", L"map"}) {
                if (element.name != name && NameIs(element, name))
                    Report(element.line, L"<" + element.name + L"> is not read: the wizard finds <" + name +
                                             L"> only in lower case");
            }
        }
    }

    void CheckMaps() {
        std::map<std::wstring, long> dateLines;
        std::map<std::wstring, long> versionLines;
        std::map<std::wstring, std::wstring> versionOfDate;
        std::map<std::wstring, std::wstring> dateOfVersion;
        for (const ManifestElement& map : m_elements) {
            if (map.name != L"map") continue;
            std::wstring date;
            std::wstring version;
            const bool hasDate = map.Attribute(L"date", date);
            const bool hasVersion = map.Attribute(L"ver", version);
            if (!hasDate || !hasVersion) {
                Report(map.line, std::wstring(L"a <map> without ") + (hasDate ? L"ver" : L"date") +
                                     L" never names a firmware");
                continue;
            }
            if (!IsFirmwareDate(date))
                Report(map.line, L"date " + Quoted(date) +
                                     L" is not a real date written as the firmware reports it (MM/DD/YYYY): no tablet "
                                     L"matches it");
            const std::wstring dateKey = Folded(date);
            const std::wstring versionKey = Folded(version);
            if (dateLines.count(dateKey) != 0 && !EqualsIgnoringAsciiCase(versionOfDate[dateKey], version)) {
                Report(map.line, L"date " + Quoted(date) + L" already names " + versionOfDate[dateKey] + L" on line " +
                                     std::to_wstring(dateLines[dateKey]) + L": the wizard takes the first");
            } else if (versionLines.count(versionKey) != 0 && !EqualsIgnoringAsciiCase(dateOfVersion[versionKey], date)) {
                Report(map.line, version + L" already has the date " + dateOfVersion[versionKey] + L" on line " +
                                     std::to_wstring(versionLines[versionKey]) + L": the wizard takes the first");
            }
            if (dateLines.count(dateKey) == 0) {
                dateLines[dateKey] = map.line;
                versionOfDate[dateKey] = version;
            }
            if (versionLines.count(versionKey) == 0) {
                versionLines[versionKey] = map.line;
                dateOfVersion[versionKey] = date;
            }
        }
    }

    static std::wstring Folded(const std::wstring& text) {
        std::wstring folded = text;
        for (wchar_t& c : folded) c = FoldAsciiCase(c);
        return folded;
    }

    // The device entry (the last device), or -1 when the wizard reads no offer at all.
    int CheckDevices() {
        std::vector<int> devices;
        for (size_t i = 0; i < m_elements.size(); ++i)
            if (m_elements[i].name == L"device") devices.push_back(static_cast<int>(i));
        if (devices.empty()) {
            Report(At(0).line, L"no <device>: the wizard finds no update in this manifest");
            return -1;
        }
        bool complete = true;
        for (int device : devices) {
            std::wstring latest;
            if (!At(device).Attribute(L"latestversion", latest)) {
                Report(At(device).line, L"a <device> without latestversion: the wizard reads no offer from this manifest");
                complete = false;
            }
        }
        for (size_t i = 0; i + 1 < devices.size(); ++i)
            Report(At(devices[i]).line, L"only the last <device> counts: this one is never read");
        return complete ? devices.back() : -1;
    }

    void ReadPaths(int entry) {
        for (int child : At(entry).children) {
            const ManifestElement& version = At(child);
            if (!NameIs(version, L"version")) {
                Report(version.line, L"<" + version.name + L"> inside <device> is not read by the wizard");
                continue;
            }
            Path path;
            path.element = child;
            if (!version.Attribute(L"current", path.current)) {
                Report(version.line, L"a <version> without current is never read");
                continue;
            }
            const auto earlier = std::find_if(m_paths.begin(), m_paths.end(), [&](const Path& other) {
                return EqualsIgnoringAsciiCase(other.current, path.current);
            });
            if (earlier != m_paths.end()) {
                Report(version.line, L"never read: the path from " + path.current + L" on line " +
                                         std::to_wstring(At(earlier->element).line) + L" comes first");
                continue;
            }
            path.hasDest = version.Attribute(L"dest", path.dest);
            if (version.firstChildIsElement) path.release = version.children.front();
            m_paths.push_back(path);
        }
    }

    void CheckPath(Path& path) {
        const ManifestElement& version = At(path.element);
        if (!path.hasDest) Report(path, version.line, L"the path from " + path.current + L" has no dest: tablets on it are offered nothing");
        if (!version.hasChildNodes) {
            Report(path, version.line, L"the path from " + path.current + L" has no release element");
            return;
        }
        if (path.release < 0) {
            Report(path, version.line, L"the first thing inside <version> must be the release element: the wizard reads "
                                       L"nothing of the path from " + path.current + L" (a comment or text stands first)");
            return;
        }
        ReadRelease(path);
        CheckRelease(path);
        CheckImages(path);
    }

    void ReadRelease(Path& path) {
        const ManifestElement& release = At(path.release);
        struct Field {
            const wchar_t* name;
            std::wstring* value;
            long* line;
        } fields[] = {{L"url", &path.url, &path.urlLine}, {L"md5", &path.md5, &path.md5Line},
                      {L"sha256", &path.sha256, &path.sha256Line}, {L"rollout", &path.rollout, &path.rolloutLine}};
        for (int child : release.children) {
            const ManifestElement& element = At(child);
            bool known = NameIs(element, L"description");
            for (Field& field : fields) {
                if (!NameIs(element, field.name)) continue;
                known = true;
                if (*field.line != 0)
                    Report(path, *field.line, L"a second <" + element.name + L"> on line " + std::to_wstring(element.line) +
                                                  L" replaces this one: the wizard takes the last");
                *field.value = element.text;
                *field.line = element.line;
            }
            if (!known) Report(path, element.line, L"<" + element.name + L"> is not read by the wizard");
        }
    }

    void CheckRelease(Path& path) {
        const ManifestElement& release = At(path.release);
        bool languagesReadable = true;
        for (int child : release.children) {
            std::wstring language;
            if (NameIs(At(child), L"description") && !At(child).Attribute(L"language", language)) {
                Report(path, At(child).line,
                       L"a <description> without language: the wizard drops the whole path from " + path.current);
                languagesReadable = false;
            }
        }
        if (path.url.empty()) {
            Report(path, release.line, L"no <url>: the download of the path from " + path.current + L" would fail");
        } else if (!IsFetchableUrl(path.url)) {
            Report(path, path.urlLine, L"the wizard never fetches " + Quoted(path.url) + L": only http and https");
        } else if (!EqualsIgnoringAsciiCase(path.url.substr(0, 8), L"https://")) {
            Report(path, path.urlLine, L"the image's URL is not https");
        }
        if (path.md5.empty()) {
            Report(path, release.line, L"no <md5>: the wizard would refuse the image");
        } else if (!IsHex(path.md5, 32)) {
            Report(path, path.md5Line, L"<md5> is not 32 hexadecimal digits");
        }
        // A wizard that requires signed manifests refuses a release that an MD5 alone names.
        if (path.sha256Line == 0)
            Report(path, release.line, L"no <sha256>: a wizard that requires signed manifests refuses the path from " +
                                           path.current);
        else if (!IsHex(path.sha256, 64))
            Report(path, path.sha256Line, L"<sha256> is not 64 hexadecimal digits");
        int share = kFullRollout;
        if (path.rolloutLine != 0 && !ParseRolloutShare(path.rollout, share))
            Report(path, path.rolloutLine, L"<rollout> " + Quoted(path.rollout) +
                                               L" is not a whole number 0 to 100: the wizard offers the path from " +
                                               path.current + L" to no tablet");
        else
            m_shares.push_back({path.rolloutLine, path.current, path.dest, share});
        if (!languagesReadable) return;
        for (const DescriptionLanguage& shipped : ShippedDescriptionLanguages()) {
            bool found = false;
            for (int child : release.children) {
                std::wstring language;
                found = found || (NameIs(At(child), L"description") && At(child).Attribute(L"language", language) &&
                                  EqualsIgnoringAsciiCase(language, shipped.language) && !At(child).text.empty());
            }
            if (!found)
                Report(path, release.line, L"no description in " + Quoted(shipped.language) + L" for the users of " +
                                               shipped.table);
        }
    }

    void CheckImages(Path& path) {
        if (path.url.empty()) return;
        for (const std::wstring& image : m_images) {
            if (!EqualsIgnoringAsciiCase(FileName(image), UrlFileName(path.url))) continue;
            m_matchedImages.push_back(image);
            if (VerifyImageFileAt(image, path.md5, path.sha256)) continue;
            ImageDigest digest;
            const ImageDigest::Failure failure = digest.Read(image);
            if (failure == ImageDigest::Failure::Unreadable) {
                Report(path, path.urlLine, L"image " + image + L" cannot be read");
            } else if (failure == ImageDigest::Failure::TooLarge) {
                Report(path, path.urlLine, L"image " + image + L" " + digest.OverLimitText());
            } else {
                // The same comparisons as the wizard's, one digest at a time, to tell which one is wrong
                // (a digest the system could not compute matches nothing).
                const size_t before = m_problems.size();
                if (!digest.Md5Matches(path.md5))
                    Report(path, path.md5Line != 0 ? path.md5Line : path.urlLine,
                           L"<md5> does not match image " + image + L" (its MD5 is " + digest.Md5() + L")");
                if (!path.sha256.empty() && !EqualsIgnoringAsciiCase(path.sha256, digest.Sha256()))
                    Report(path, path.sha256Line, L"<sha256> does not match image " + image + L" (its SHA-256 is " +
                                                      digest.Sha256() + L")");
                if (m_problems.size() == before) Report(path, path.urlLine, L"image " + image + L" cannot be verified");
            }
        }
    }

    // Each version's release date, the device's latest version, and the pairs the wizard orders
    // otherwise than their numbers.
    void CheckVersions(int entry) {
        std::vector<std::pair<std::wstring, long>> versions;  // first place of each, in file order
        auto note = [&](const std::wstring& version, long line) {
            for (const auto& known : versions)
                if (known.first == version) return;
            versions.emplace_back(version, line);
        };
        for (const ManifestElement& map : m_elements) {
            std::wstring version;
            if (map.name == L"map" && map.Attribute(L"ver", version)) note(version, map.line);
        }
        std::wstring latest;
        At(entry).Attribute(L"latestversion", latest);
        note(latest, At(entry).line);
        for (Path& path : m_paths) {
            note(path.current, At(path.element).line);
            if (path.hasDest) note(path.dest, At(path.element).line);
        }
        std::sort(versions.begin(), versions.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });

        std::vector<std::wstring> undated;
        auto needsDate = [&](Path* path, const std::wstring& version, long line, const wchar_t* consequence) {
            std::wstring date;
            if (m_manifest.FindDateByVersion(version, date)) return;
            if (path != nullptr) path->flagged = true;
            for (const std::wstring& known : undated)
                if (EqualsIgnoringAsciiCase(known, version)) return;
            undated.push_back(version);
            Report(line, version + L" has no release date in the map: " + consequence);
        };
        for (Path& path : m_paths) {
            needsDate(&path, path.current, At(path.element).line, L"tablets on it are never identified");
            if (path.hasDest)
                needsDate(&path, path.dest, At(path.element).line,
                          L"after the update the wizard cannot name the firmware it wrote");
        }
        needsDate(nullptr, latest, At(entry).line, L"a tablet on it is never identified");

        // A release comes after what it upgrades; a date in the map that says otherwise is a slip
        // (an earlier date, that is: the same date twice is told about with the map).
        for (Path& path : m_paths) {
            std::wstring currentDate, destDate;
            if (!path.hasDest || !m_manifest.FindDateByVersion(path.current, currentDate) ||
                !m_manifest.FindDateByVersion(path.dest, destDate))
                continue;
            const long current = FirmwareDateOrder(currentDate), dest = FirmwareDateOrder(destDate);
            if (current == 0 || dest == 0 || dest >= current) continue;
            Report(path, At(path.element).line, path.dest + L" is dated " + destDate + L", not later than " +
                                                    path.current + L" (" + currentDate +
                                                    L") that it upgrades: one of the two dates in the map is wrong");
        }

        for (const Path& path : m_paths) {
            if (path.hasDest && CompareVersionsNumerically(latest, path.dest) < 0) {
                Report(At(entry).line, L"latestversion " + latest + L" is not the newest release: " + path.dest +
                                           L" on line " + std::to_wstring(At(path.element).line));
                m_orderProblem = true;
                break;
            }
        }
        for (size_t i = 0; i < versions.size(); ++i) {
            for (size_t j = i + 1; j < versions.size(); ++j) {
                const std::wstring& a = versions[i].first;
                const std::wstring& b = versions[j].first;
                const int numeric = CompareVersionsNumerically(a, b);
                const bool textual = numeric < 0 ? IsVersionBelow(a, b) : IsVersionBelow(b, a);
                if (numeric == 0 || textual) continue;
                const std::wstring& older = numeric < 0 ? a : b;
                const std::wstring& newer = numeric < 0 ? b : a;
                Report(versions[j].second, L"the wizard compares versions as text and takes " + newer +
                                               L" for older than " + older + L": use names of equal width");
                m_orderProblem = true;
            }
        }
    }

    // What the wizard itself decides for a tablet on the path's installed version; told only when
    // nothing above explains it already.
    void CheckDecision(Path& path) {
        std::wstring date;
        if (path.flagged || m_orderProblem || !m_manifest.FindDateByVersion(path.current, date)) return;
        OfferDecision decision;
        const LookupOutcome outcome = DecideOffer(m_manifest, date, false, decision);
        if (outcome == LookupOutcome::UpdateAvailable && EqualsIgnoringAsciiCase(decision.offer.target, path.dest) &&
            decision.offer.url == path.url)
            return;
        std::wstring told = L"is offered " + decision.offer.target;
        if (outcome == LookupOutcome::NotIdentified) told = L"is not identified";
        if (outcome == LookupOutcome::NoUpgradePath) told = L"is taken for " + decision.installedVersion + L" and offered nothing";
        if (outcome == LookupOutcome::UpToDate) told = L"is told it has the latest firmware";
        Report(At(path.element).line, L"a tablet on " + path.current + L" (" + date + L") " + told +
                                          L", not this path to " + path.dest);
    }

    void CheckUnmatchedImages() {
        for (const std::wstring& image : m_images) {
            if (std::find(m_matchedImages.begin(), m_matchedImages.end(), image) == m_matchedImages.end())
                Report(0, L"image " + image + L": no release's URL ends in " + FileName(image));
        }
    }

    const CManifest& m_manifest;
    const std::vector<ManifestElement>& m_elements;
    const std::vector<std::wstring>& m_images;
    std::vector<Path> m_paths;
    std::vector<std::wstring> m_matchedImages;
    std::vector<ManifestProblem> m_problems;
    bool m_orderProblem = false;
    std::vector<RolloutShare> m_shares;
};
}  // namespace

std::vector<DescriptionLanguage> ShippedDescriptionLanguages() {
    return {{kEnglishDescription, StringTableFileFor(1033)}, {kChineseDescription, StringTableFileFor(2052)}};
}

long FirmwareDateOrder(const std::wstring& date) {
    if (date.size() != 10 || date[2] != L'/' || date[5] != L'/') return 0;
    for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (date[i] < L'0' || date[i] > L'9') return 0;
    const auto number = [&](size_t from, size_t digits) {
        long value = 0;
        for (size_t i = from; i < from + digits; ++i) value = value * 10 + (date[i] - L'0');
        return value;
    };
    const long month = number(0, 2), day = number(3, 2), year = number(6, 4);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const long days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return 0;
    return year * 10000 + month * 100 + day;
}

bool IsFirmwareDate(const std::wstring& date) { return FirmwareDateOrder(date) != 0; }

std::vector<ManifestProblem> CheckManifest(const std::wstring& path, const std::vector<std::wstring>& images,
                                           std::vector<RolloutShare>* shares) {
    CManifest manifest;
    XmlLoadFailure failure;
    FileBytes bytes;
    if (!manifest.Load(path, &failure)) {
        // MSXML on Windows tells the line; Wine's parser tells none, and the text is then searched.
        if (failure.reason == XmlLoadFailure::Reason::Malformed && failure.line <= 0 &&
            ReadWholeFile(path, kMaxManifestBytes, bytes))
            failure.line = FirstMalformedLine(std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.size));
        return {{failure.line, LoadFailureText(failure)}};
    }
    std::vector<ManifestElement> elements;
    if (!ReadWholeFile(path, kMaxManifestBytes, bytes) ||
        !ReadManifestTree(manifest.Document(), std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.size),
                          elements))
        return {{0, L"cannot be read"}};
    Checker checker(manifest, elements, images);
    std::vector<ManifestProblem> problems = checker.Run();
    if (shares != nullptr) *shares = checker.Shares();
    return problems;
}
