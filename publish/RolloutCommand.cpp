/*
 * Gives each path to one version, under the last device element, the same new share. A bad share,
 * a missing file or a version without paths is turned away before anything is edited. One loop
 * then reads each old share, writes the new one and adds a note. Returning early from that loop
 * leaves the manifest file alone, as the edits stay in the tree until ReplaceIfClean.
 */
#include "publish/RolloutCommand.h"

#include "domain/discovery/Rollout.h"
#include "platform/XmlDocument.h"
#include "publish/ManifestEditor.h"

bool SetRollout(const std::wstring& manifestPath, const std::wstring& version, const std::wstring& share,
                std::vector<ManifestProblem>& problems, std::wstring& error, std::vector<std::wstring>& notes) {
    problems.clear();
    int newShare = 0;
    if (!ParseRolloutShare(share, newShare)) {
        error = L"the share must be a whole number 0 to 100";
        return false;
    }
    // Only a published release is rolled out: no manifest is started here.
    if (::GetFileAttributesW(manifestPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = L"cannot read " + manifestPath;
        return false;
    }
    ManifestEditor editor;
    if (!editor.Open(manifestPath, error)) return false;
    const ComPtr<IXMLDOMNode> device = LastElement(editor.Document(), L"device", nullptr);
    // A manifest without a device gives an empty list, so it ends in the same error as an unknown
    // version.
    const std::vector<ComPtr<IXMLDOMNode>> paths = device ? PathsTo(device.Get(), version) : std::vector<ComPtr<IXMLDOMNode>>();
    if (paths.empty()) {
        error = L"no path leads to " + version + L" in " + manifestPath;
        return false;
    }
    int highestBefore = 0;
    for (const ComPtr<IXMLDOMNode>& path : paths) {
        std::wstring current;
        XmlAttribute(path.Get(), L"current", current);
        const ComPtr<IXMLDOMNode> release = ReleaseOf(path.Get());
        int before = kFullRollout;
        if (!release) {
            error = L"the path from " + current + L" to " + version + L" has no release element; run check";
            return false;
        }
        // The old share must be read before SetField overwrites it. An unreadable one becomes -1,
        // which picks its own wording in the note and never raises `highestBefore`.
        if (!ParseRolloutShare(FieldText(release.Get(), L"rollout", kFullRollout), before)) before = -1;
        if (before > highestBefore) highestBefore = before;
        if (!editor.SetField(release.Get(), L"rollout", std::to_wstring(newShare))) {
            error = L"cannot change the path from " + current;
            return false;
        }
        notes.push_back(L"the path from " + current + L" to " + version + L" went to " +
                        (before < 0 ? std::wstring(L"no tablet (its share was unreadable)")
                                    : std::to_wstring(before) + L" % of tablets") +
                        L"; it now goes to " + std::to_wstring(newShare) + L" %");
    }
    // The highest old share decides: with paths at 50 and 10, a new share of 30 warns, although
    // the second path goes up.
    if (newShare < highestBefore)
        notes.push_back(L"warning: " + version + L" now goes to fewer tablets than before: those that took it keep it; "
                        L"only tablets that have not taken it yet are held back");
    return editor.ReplaceIfClean(problems, error);
}
