// BiosPublish: writes, checks and signs the wizard's update manifest, by the wizard's own rules.
#include <windows.h>

#include <string>
#include <vector>

#include "domain/discovery/ManifestSignature.h"
#include "domain/discovery/SignedStamp.h"
#include "platform/Holders.h"
#include "platform/SystemLibrary.h"
#include "publish/Console.h"
#include "publish/ManifestCheck.h"
#include "publish/ReleaseAdd.h"
#include "publish/RolloutCommand.h"
#include "publish/SigningKey.h"

namespace {
// Exit codes: 0 done and clean, 1 problems found (or the command failed), 2 wrong use.
constexpr int kClean = 0;
constexpr int kProblems = 1;
constexpr int kUsage = 2;

const wchar_t kUsageText[] =
    L"usage:\n"
    L"  BiosPublish add MANIFEST --image FILE --version V --from V[@DATE] [--from V[@DATE]...] --date MM/DD/YYYY\n"
    L"                           --url URL --description en TEXT --description zh TEXT [--rollout N] [--replace]\n"
    L"  BiosPublish rollout MANIFEST VERSION N\n"
    L"  BiosPublish check MANIFEST [IMAGE...]\n"
    L"  BiosPublish keygen KEYFILE\n"
    L"  BiosPublish sign MANIFEST KEYFILE [--expires-days N]\n"
    L"add writes the release into the manifest (made when absent) only when the result passes check;\n"
    L"--from 1.08@01/10/2025 also maps an installed version the manifest does not know yet.\n"
    L"--rollout N offers the release to N per cent of the tablets (each keeps its place as N grows);\n"
    L"rollout sets N for every path to VERSION (0 pulls it from tablets that have not taken it).\n"
    L"--replace lets add give a published version other bits.\n"
    L"check matches each image to the releases whose URL ends in its file name.\n"
    L"keygen prints the public key the wizard is built with (-DBIOS_MANIFEST_PUBLIC_KEY=...);\n"
    L"keep KEYFILE off the update server. sign stamps MANIFEST with the time (UTC) and an expiry N days\n"
    L"later (default 90: publish again before then, or the wizard refuses it), and writes MANIFEST.sig.";

int Usage(const std::wstring& problem) {
    if (!problem.empty()) PrintErrorLine(problem);
    PrintErrorLine(kUsageText);
    return kUsage;
}

int Report(const std::wstring& manifest, const std::vector<ManifestProblem>& problems) {
    for (const ManifestProblem& problem : problems)
        PrintLine(manifest + (problem.line > 0 ? L":" + std::to_wstring(problem.line) : std::wstring()) + L": " +
                  problem.text);
    return problems.empty() ? kClean : kProblems;
}

int Check(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) return Usage(L"check needs a manifest");
    const std::vector<std::wstring> images(arguments.begin() + 1, arguments.end());
    std::vector<RolloutShare> shares;
    const int result = Report(arguments[0], CheckManifest(arguments[0], images, &shares));
    for (const RolloutShare& share : shares)
        PrintLine(arguments[0] + L": the path from " + share.from + L" to " + share.to + L" goes to " +
                  std::to_wstring(share.share) + L" % of tablets (<rollout> on line " + std::to_wstring(share.line) +
                  L")");
    if (result == kClean) PrintLine(arguments[0] + L": no problems");
    return result;
}

// What an edit of the manifest tells: why it was refused, or what changed.
int Edited(const std::wstring& manifest, bool done, const std::vector<ManifestProblem>& problems,
           const std::wstring& error, const std::vector<std::wstring>& notes, const std::wstring& with,
           const std::wstring& doneText) {
    if (!done) {
        if (!error.empty()) {
            PrintErrorLine(error);
        } else {
            Report(manifest, problems);
            PrintErrorLine(manifest + L" is unchanged: " + with + L" it would have the problems above "
                                      L"(their lines are those of the manifest as it would be)");
        }
        return kProblems;
    }
    for (const std::wstring& note : notes) PrintLine(note);
    PrintLine(doneText);
    // Its old signature covers other bytes now: a wizard that requires one would refuse the manifest.
    const std::wstring signature = manifest + kManifestSignatureSuffix;
    if (::GetFileAttributesW(signature.c_str()) != INVALID_FILE_ATTRIBUTES)
        PrintLine(signature + L" no longer matches: sign the manifest again before it is published");
    return kClean;
}

// VERSION, or VERSION@MM/DD/YYYY for an installed firmware the map does not list yet.
void AddFrom(const std::wstring& value, NewRelease& release) {
    const size_t at = value.find(L'@');
    release.from.push_back(value.substr(0, at));
    if (at != std::wstring::npos) release.installedDates.emplace_back(value.substr(0, at), value.substr(at + 1));
}

int Add(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) return Usage(L"add needs a manifest");
    NewRelease release;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& option = arguments[i];
        if (option == L"--replace") {
            release.replace = true;
            continue;
        }
        const size_t values = option == L"--description" ? 2 : 1;
        if (i + values >= arguments.size()) return Usage(option + L" needs a value");
        const std::wstring& value = arguments[i + 1];
        if (option == L"--image") release.image = value;
        else if (option == L"--version") release.version = value;
        else if (option == L"--from") AddFrom(value, release);
        else if (option == L"--date") release.date = value;
        else if (option == L"--url") release.url = value;
        else if (option == L"--description") release.descriptions.emplace_back(value, arguments[i + 2]);
        else if (option == L"--rollout") release.rollout = value;
        else return Usage(L"unknown option " + option);
        i += values;
    }
    std::vector<ManifestProblem> problems;
    std::wstring error;
    std::vector<std::wstring> notes;
    const bool added = AddRelease(arguments[0], release, problems, error, notes);
    return Edited(arguments[0], added, problems, error, notes, L"with this release",
                  L"added " + release.version + L" to " + arguments[0]);
}

int Rollout(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 3) return Usage(L"rollout needs a manifest, a version and a share");
    std::vector<ManifestProblem> problems;
    std::wstring error;
    std::vector<std::wstring> notes;
    const bool set = SetRollout(arguments[0], arguments[1], arguments[2], problems, error, notes);
    return Edited(arguments[0], set, problems, error, notes, L"with this share",
                  arguments[1] + L" goes to " + arguments[2] + L" % of tablets in " + arguments[0]);
}

int Keygen(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 1) return Usage(L"keygen needs one key file");
    std::wstring publicKey, error;
    if (!GenerateSigningKey(arguments[0], publicKey, error)) {
        PrintErrorLine(error);
        return kProblems;
    }
    PrintLine(publicKey);
    return kClean;
}

// A whole number of days, 1 to 3650: a manifest that never expires could be served for ever.
bool ParseExpiryDays(const std::wstring& text, unsigned& days) {
    if (text.empty() || text.size() > 4) return false;
    days = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        days = days * 10 + static_cast<unsigned>(c - L'0');
    }
    return days >= 1 && days <= 3650;
}

int Sign(const std::vector<std::wstring>& arguments) {
    unsigned days = kDefaultExpiryDays;
    if (arguments.size() == 4 && arguments[2] == L"--expires-days") {
        if (!ParseExpiryDays(arguments[3], days)) return Usage(L"--expires-days needs a whole number of days, 1 to 3650");
    } else if (arguments.size() != 2) {
        return Usage(L"sign needs a manifest and a key file");
    }
    const std::wstring signature = arguments[0] + kManifestSignatureSuffix;
    std::wstring publicKey, stamp, expires, error;
    std::vector<ManifestProblem> problems;
    if (!SignManifest(arguments[0], arguments[1], signature, days, publicKey, stamp, expires, problems, error)) {
        Report(arguments[0], problems);
        PrintErrorLine(error);
        return kProblems;
    }
    PrintLine(L"stamped " + arguments[0] + L" signed=\"" + stamp + L"\" expires=\"" + expires + L"\"");
    PrintLine(L"wrote " + signature + L" for the public key " + publicKey);
    return kClean;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    RestrictDllSearchToSystemFolder();
    ComApartment com;
    if (FAILED(com.Result())) return kProblems;
    if (argc < 2) return Usage(L"");
    const std::wstring command = argv[1];
    const std::vector<std::wstring> arguments(argv + 2, argv + argc);
    if (command == L"add") return Add(arguments);
    if (command == L"check") return Check(arguments);
    if (command == L"rollout") return Rollout(arguments);
    if (command == L"keygen") return Keygen(arguments);
    if (command == L"sign") return Sign(arguments);
    return Usage(L"unknown command " + command);
}
