/*
 * Adds one release to a manifest held as an XML tree. The arguments are checked and the image is
 * digested before the manifest is opened. AddRelease then edits the tree in order: map entries,
 * the device element, the paths that already lead to the version, the new paths and last the
 * latestversion attribute. CompareWithPublished must run before AddPath, because it judges the
 * paths as published so far and may choose the share that AddPath writes. A failed step returns
 * before ReplaceIfClean, the call that puts the edited tree in the manifest's place.
 */
#include "publish/ReleaseAdd.h"

#include "domain/discovery/Rollout.h"
#include "domain/retrieval/Transfer.h"
#include "domain/strings/AsciiCase.h"
#include "platform/XmlDocument.h"
#include "publish/ImageDigest.h"
#include "publish/ManifestEditor.h"
#include "publish/VersionOrder.h"

// `error` is both the message and the result, so it must come in empty: text left by an earlier
// call would fail a good release. The chain reports the first missing or malformed field, but the
// checks after it overwrite that message, so a missing version together with an unreadable share
// reports only the share.
bool ValidateRelease(const NewRelease& release, std::wstring& error) {
    if (release.version.empty()) error = L"--version is missing";
    else if (release.from.empty()) error = L"--from is missing: name each installed version this release upgrades";
    else if (!IsFirmwareDate(release.date)) error = L"--date must be a real date written MM/DD/YYYY, as the firmware reports it";
    else if (!IsFetchableUrl(release.url)) error = L"--url must be an http or https address";
    else if (release.image.empty()) error = L"--image is missing";
    for (const auto& description : release.descriptions)
        if (description.first.empty() || description.second.empty()) error = L"a --description needs a language and a text";
    // A path from the release to itself is refused. Case is ignored, so 1.10a and 1.10A count as
    // the same version.
    for (const std::wstring& from : release.from)
        if (from.empty() || EqualsIgnoringAsciiCase(from, release.version)) error = L"--from " + from + L" cannot be used";
    for (const auto& installed : release.installedDates)
        if (!IsFirmwareDate(installed.second))
            error = L"the date of " + installed.first + L" must be a real date written MM/DD/YYYY";
    // The number is parsed only to test the text; the manifest later gets the share as it was
    // typed.
    int share = 0;
    if (!release.rollout.empty() && !ParseRolloutShare(release.rollout, share))
        error = L"--rollout must be a whole number 0 to 100";
    return error.empty();
}

namespace {

// Leaves the digests in `digest` when it succeeds; AddRelease then passes the same MD5 and SHA-256
// to the comparison and to every new path.
bool ReadImage(const std::wstring& image, ImageDigest& digest, std::wstring& error) {
    switch (digest.Read(image)) {
    case ImageDigest::Failure::None:
        return true;
    case ImageDigest::Failure::Unreadable:
        error = L"cannot read the image " + image;
        break;
    case ImageDigest::Failure::TooLarge:
        error = L"the image " + digest.OverLimitText();
        break;
    case ImageDigest::Failure::NoDigest:
        error = L"cannot compute the image's digests";
        break;
    }
    return false;
}

// The map entry for a version: kept when it is there, added otherwise; false when the date or
// the version is already another firmware's.
bool AddMapEntry(ManifestEditor& editor, const std::wstring& newVersion, const std::wstring& newDate, std::wstring& error) {
    std::vector<ComPtr<IXMLDOMNode>> maps;
    const ComPtr<IXMLDOMNode> lastMap = LastElement(editor.Document(), L"map", &maps);
    // Date and version must each be unique in the map, so they are compared separately. With
    // 01/02/2024 listed for 1.10, adding that same pair changes nothing, 01/02/2024 for 1.11 fails
    // on the date, and 03/04/2024 for 1.10 fails on the version.
    for (const auto& map : maps) {
        std::wstring date, version;
        const bool hasDate = XmlAttribute(map.Get(), L"date", date);
        const bool hasVersion = XmlAttribute(map.Get(), L"ver", version);
        const bool sameDate = hasDate && EqualsIgnoringAsciiCase(date, newDate);
        const bool sameVersion = hasVersion && EqualsIgnoringAsciiCase(version, newVersion);
        if (sameDate && sameVersion) return true;
        if (sameDate) error = L"the date " + newDate + L" already names " + version + L" in the map";
        if (sameVersion) error = newVersion + L" already has the date " + date + L" in the map";
        // A non-empty `error` is what marks a conflict here, so the caller must pass it in empty.
        if (!error.empty()) return false;
    }
    ComPtr<IXMLDOMElement> map = editor.NewElement(L"map");
    if (!map || !editor.SetAttribute(map.Get(), L"date", newDate) || !editor.SetAttribute(map.Get(), L"ver", newVersion)) {
        error = L"cannot add the map entry";
        return false;
    }
    ComPtr<IXMLDOMElement> root;
    editor.Document()->get_documentElement(root.Put());
    ComPtr<IXMLDOMNode> parent;
    // A new entry joins the parent of the last map entry, with that entry as the reference for its
    // place. In a manifest without any map entry it goes under the root element.
    if (lastMap) lastMap->get_parentNode(parent.Put());
    else parent = AsNode(root.Get());
    if (!parent || !editor.Insert(parent.Get(), AsNode(map.Get()).Get(), lastMap.Get())) {
        error = L"cannot add the map entry";
        return false;
    }
    return true;
}

// The path from one installed version: replaces the device's path from it, or comes last.
bool AddPath(ManifestEditor& editor, IXMLDOMNode* device, const NewRelease& release, const std::wstring& from,
             const std::wstring& md5, const std::wstring& sha256, const std::wstring& rollout,
             std::vector<std::wstring>& notes) {
    ComPtr<IXMLDOMElement> version = editor.NewElement(L"version");
    if (!version || !editor.SetAttribute(version.Get(), L"current", from) ||
        !editor.SetAttribute(version.Get(), L"dest", release.version))
        return false;
    const ComPtr<IXMLDOMNode> versionNode = AsNode(version.Get());
    ComPtr<IXMLDOMNode> old;
    ComPtr<IXMLDOMNode> child;
    // Looks only at the device's direct children and stops at the first path from this version.
    // `old` keeps its own reference, so moving `child` on does not lose it.
    for (bool more = device->get_firstChild(child.Put()) == S_OK && child; more && !old;) {
        std::wstring current;
        if (EqualsIgnoringAsciiCase(XmlNodeName(child.Get()), L"version") &&
            XmlAttribute(child.Get(), L"current", current) && EqualsIgnoringAsciiCase(current, from))
            old = child;
        ComPtr<IXMLDOMNode> next;
        more = child->get_nextSibling(next.Put()) == S_OK && next;
        child = next;
    }
    if (old) {
        // The old destination is read first because the note needs it. The whole version element
        // is then swapped, so the old path's address, digests, share and descriptions go with it.
        std::wstring dest;
        XmlAttribute(old.Get(), L"dest", dest);
        ComPtr<IXMLDOMNode> replaced;
        if (FAILED(device->replaceChild(versionNode.Get(), old.Get(), replaced.Put()))) return false;
        notes.push_back(L"the path from " + from + L" led to " + dest + L"; it now leads to " + release.version);
    } else if (!editor.Insert(device, versionNode.Get())) {
        return false;
    }
    ComPtr<IXMLDOMElement> wrapper = editor.NewElement(L"release");
    const ComPtr<IXMLDOMNode> wrapperNode = AsNode(wrapper.Get());
    if (!wrapperNode || !editor.Insert(versionNode.Get(), wrapperNode.Get())) return false;
    // An empty `rollout` writes no element at all, which means every tablet.
    if (!editor.AddElementWithText(wrapperNode.Get(), L"url", release.url) ||
        !editor.AddElementWithText(wrapperNode.Get(), L"md5", md5) ||
        !editor.AddElementWithText(wrapperNode.Get(), L"sha256", sha256) ||
        (!rollout.empty() && !editor.AddElementWithText(wrapperNode.Get(), L"rollout", rollout)))
        return false;
    for (const auto& description : release.descriptions) {
        // The pair holds the language first and the text second, while the call takes the text
        // before the language.
        if (!editor.AddElementWithText(wrapperNode.Get(), L"description", description.second, description.first.c_str()))
            return false;
    }
    return true;
}

// The release's paths published already: other bits under its version are refused unless they
// replace the image on every path to it; new paths keep the smallest share those have, unless
// `rollout` names one.
bool CompareWithPublished(ManifestEditor& editor, IXMLDOMNode* device, const NewRelease& release, const std::wstring& md5,
                          const std::wstring& sha256, std::wstring& rollout, std::wstring& error,
                          std::vector<std::wstring>& notes) {
    // Each path to this version meets one of three cases: the same bits, which need nothing; the
    // same MD5 with no SHA-256, which gets one; or other bits, which need `replace`. A path
    // without a release element has nothing to compare and is passed over.
    const std::vector<ComPtr<IXMLDOMNode>> published = PathsTo(device, release.version);
    int smallestShare = kFullRollout;
    for (const ComPtr<IXMLDOMNode>& path : published) {
        std::wstring current;
        XmlAttribute(path.Get(), L"current", current);
        const ComPtr<IXMLDOMNode> wrapper = ReleaseOf(path.Get());
        if (!wrapper) continue;
        int share = kFullRollout;
        // The share counts before the bits are compared, so a path whose image is about to be
        // replaced counts too. Unreadable shares are ignored: 50, 20 and an unreadable one give
        // 20.
        if (ParseRolloutShare(FieldText(wrapper.Get(), L"rollout", kFullRollout), share) && share < smallestShare)
            smallestShare = share;
        const std::wstring oldMd5 = FieldText(wrapper.Get(), L"md5");
        const std::wstring oldSha256 = FieldText(wrapper.Get(), L"sha256");
        if (EqualsIgnoringAsciiCase(oldMd5, md5) && EqualsIgnoringAsciiCase(oldSha256, sha256)) continue;
        // The same bits published before SHA-256 was written: the path gets it, as check wants it.
        if (EqualsIgnoringAsciiCase(oldMd5, md5) && oldSha256.empty()) {
            if (!editor.SetField(wrapper.Get(), L"sha256", sha256)) {
                error = L"cannot write the SHA-256 on the path from " + current;
                return false;
            }
            notes.push_back(L"wrote the SHA-256 of " + release.version + L" on the path from " + current);
            continue;
        }
        // Refusing here can come after earlier paths were edited, but those edits are only in the
        // tree, which the caller then abandons.
        if (!release.replace) {
            error = release.version + L" is published already with other bits (MD5 " + oldMd5 + L" on the path from " +
                    current + L"), which tablets that took it run: publish the new image under a new version, or "
                    L"give --replace to publish it as " + release.version + L" all the same";
            return false;
        }
        // Only the address and the digests change; the path keeps its own share and descriptions.
        if (!editor.SetField(wrapper.Get(), L"url", release.url) || !editor.SetField(wrapper.Get(), L"md5", md5) ||
            !editor.SetField(wrapper.Get(), L"sha256", sha256)) {
            error = L"cannot replace the image on the path from " + current;
            return false;
        }
        notes.push_back(L"replaced the image of " + release.version + L" on the path from " + current + L": MD5 " +
                        oldMd5 + L" is now " + md5);
    }
    // A share the caller named wins. Otherwise a share is written only when it is below the full
    // one, so new paths beside published shares of 50 and 20 get 20, and new paths beside full
    // ones get no rollout element.
    if (rollout.empty() && !published.empty() && smallestShare < kFullRollout) {
        rollout = std::to_wstring(smallestShare);
        notes.push_back(L"the new paths to " + release.version + L" go to " + rollout +
                        L" % of tablets, as its published ones do (--rollout chooses another share)");
    }
    return true;
}
}  // namespace

bool AddRelease(const std::wstring& manifestPath, const NewRelease& release, std::vector<ManifestProblem>& problems,
                std::wstring& error, std::vector<std::wstring>& notes) {
    problems.clear();
    ImageDigest image;
    ManifestEditor editor;
    // The chain stops at the first failure, so the manifest is not opened for bad arguments or an
    // unreadable image.
    if (!ValidateRelease(release, error) || !ReadImage(release.image, image, error) || !editor.Open(manifestPath, error))
        return false;
    // Each call scans the tree as the calls before it left it, so two versions given the same date
    // in one run are refused as well.
    for (const auto& installed : release.installedDates)
        if (!AddMapEntry(editor, installed.first, installed.second, error)) return false;
    if (!AddMapEntry(editor, release.version, release.date, error)) return false;

    ComPtr<IXMLDOMNode> device = LastElement(editor.Document(), L"device", nullptr);
    // A manifest without a device gets a bare one under the root; its latestversion is set further
    // down, as the attribute is absent.
    if (!device) {
        ComPtr<IXMLDOMElement> root;
        ComPtr<IXMLDOMElement> created = editor.NewElement(L"device");
        editor.Document()->get_documentElement(root.Put());
        device = AsNode(created.Get());
        if (!root || !device || !editor.Insert(AsNode(root.Get()).Get(), device.Get())) {
            error = L"cannot add the device entry";
            return false;
        }
    }
    // A copy, since CompareWithPublished may fill in the share while `release` stays as it was
    // given.
    std::wstring rollout = release.rollout;
    if (!CompareWithPublished(editor, device.Get(), release, image.Md5(), image.Sha256(), rollout, error, notes))
        return false;
    // A version named twice in `from` finds its own new path the second time and replaces it,
    // which also adds a note.
    for (const std::wstring& from : release.from) {
        if (!AddPath(editor, device.Get(), release, from, image.Md5(), image.Sha256(), rollout, notes)) {
            error = L"cannot add the path from " + from;
            return false;
        }
    }
    // The newest release stays the latest: adding an older one (a fix for an old line) keeps it.
    std::wstring latest;
    ComPtr<IXMLDOMElement> deviceElement;
    // Setting an attribute takes the element interface, while the search and the insertion above
    // work with plain nodes.
    device->QueryInterface(IID_IXMLDOMElement, deviceElement.PutVoid());
    if (!deviceElement) {
        error = L"cannot change the device entry";
        return false;
    }
    // A result below zero means the listed version is older. With 1.20 listed, adding 1.18 or 1.20
    // again leaves the attribute alone, and adding 1.21 moves it.
    if (!XmlAttribute(device.Get(), L"latestversion", latest) || CompareVersionsNumerically(latest, release.version) < 0) {
        if (!latest.empty()) notes.push_back(L"latestversion was " + latest + L"; it is now " + release.version);
        if (!editor.SetAttribute(deviceElement.Get(), L"latestversion", release.version)) {
            error = L"cannot change the device entry";
            return false;
        }
    }

    return editor.ReplaceIfClean(problems, error);
}
