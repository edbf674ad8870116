// BiosPublish: writes, checks and signs the wizard's update manifest, by the wizard's own rules.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/ManifestSignature.h"
#include "domain/discovery/SignedStamp.h"
#include "domain/records/ManifestFreshness.h"
#include "domain/discovery/Rollout.h"
#include "platform/Cng.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "platform/SystemLibrary.h"
#include "publish/Console.h"
#include "publish/HealthCommand.h"
#include "publish/ManifestCheck.h"
#include "publish/ReleaseAdd.h"
#include "publish/RolloutCommand.h"
#include "publish/SigningKey.h"

namespace {
// Exit codes: 0 done and clean, 1 problems found (or the command failed), 2 wrong use, 3 a file
// that is missing or cannot be read.
constexpr int kClean = 0;
// Also returned when COM cannot be started, and by health when a pull is advised, even if
// everything was read and written without trouble.
constexpr int kProblems = 1;
constexpr int kUsage = 2;
constexpr int kUnreadable = 3;

// Printed by Usage after a wrong call and by wmain for --help; it has to be kept in step with the
// argument loops of Add, Sign and Health.
const wchar_t kUsageText[] =
    L"usage:\n"
    L"  BiosPublish add MANIFEST --image FILE --version V --from V[@DATE] [--from V[@DATE]...] --date MM/DD/YYYY\n"
    L"                           --url URL --description en TEXT --description zh TEXT [--rollout N] [--replace]\n"
    L"  BiosPublish rollout MANIFEST VERSION N\n"
    L"  BiosPublish check MANIFEST [IMAGE...]\n"
    L"  BiosPublish keygen KEYFILE\n"
    L"  BiosPublish sign MANIFEST KEYFILE [--expires-days N]\n"
    L"  BiosPublish verify MANIFEST PUBLICKEY\n"
    L"  BiosPublish health MANIFEST LOG... [--max-failure P] [--min-failures N] [--min-reports N] [--json] [--apply]\n"
    L"  BiosPublish --help | --version\n"
    L"add writes the release into the manifest (made when absent) only when the result passes check;\n"
    L"--from 1.08@01/10/2025 also maps an installed version the manifest does not know yet.\n"
    L"--rollout N offers the release to N per cent of the tablets (each keeps its place as N grows);\n"
    L"rollout sets N for every path to VERSION (0 pulls it from tablets that have not taken it).\n"
    L"--replace lets add give a published version other bits.\n"
    L"check matches each image to the releases whose URL ends in its file name.\n"
    L"keygen prints the public key the wizard is built with (-DBIOS_MANIFEST_PUBLIC_KEY=...) and seals\n"
    L"the private key in KEYFILE with a passphrase (asked at the console, or one line on standard input);\n"
    L"keep KEYFILE off the update server. sign asks for the passphrase, stamps MANIFEST with the time (UTC) and an expiry N days\n"
    L"later (default 90: publish again before then, or the wizard refuses it), and writes MANIFEST.sig.\n"
    L"verify checks MANIFEST.sig and the stamps as a wizard built with PUBLICKEY (128 hex digits) would.\n"
    L"health reads the update server's access logs (Common or Combined Log Format; - is standard input)\n"
    L"and tells for each path: the tablets that reported, updated and failed, the failure rate with its\n"
    L"95 % interval, and the advice: pull above --max-failure per cent (default 1) with at least\n"
    L"--min-failures failures (3), widen to the next stage (1 5 25 50 100) once --min-reports tablets (100)\n"
    L"reported and the interval stays below the limit, else hold. --apply sets the advised shares as\n"
    L"rollout does. --json prints one object per path.\n"
    L"Exit codes: 0 done, 1 problems found (health: a pull advised), 2 wrong use, 3 a file that cannot be read.";

// Gives back the exit code as well, so that a command can end with it directly.
int CannotRead(const std::wstring& path) {
    PrintErrorLine(L"cannot read " + path);
    return kUnreadable;
}

// A file this command reads, there and open to this user; directories are not.
bool IsReadable(const std::wstring& path) {
    // All three share modes are granted, so a file that another program holds open for writing or
    // deletion can still be opened here. Without FILE_FLAG_BACKUP_SEMANTICS the call fails for a
    // directory, which is how directories are ruled out.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

// The first of the files that cannot be read, or empty.
std::wstring FirstUnreadable(const std::vector<std::wstring>& paths) {
    // The order of the command line is kept, so the user is told of the first bad file as typed.
    for (const std::wstring& path : paths)
        if (!IsReadable(path)) return path;
    return {};
}

// An empty problem prints the usage text alone, as when the program is started without a command.
int Usage(const std::wstring& problem) {
    if (!problem.empty()) PrintErrorLine(problem);
    PrintErrorLine(kUsageText);
    return kUsage;
}

// A problem without a line of its own (0 or less) is printed without a number: "m.xml:12: text"
// against "m.xml: text". The return value is the exit code for check; the other callers return
// their own code and use this only for printing.
int Report(const std::wstring& manifest, const std::vector<ManifestProblem>& problems) {
    for (const ManifestProblem& problem : problems)
        PrintLine(manifest + (problem.line > 0 ? L":" + std::to_wstring(problem.line) : std::wstring()) + L": " +
                  problem.text);
    return problems.empty() ? kClean : kProblems;
}

int Check(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) return Usage(L"check needs a manifest");
    const std::vector<std::wstring> images(arguments.begin() + 1, arguments.end());
    // The manifest and the images are tested together before any checking, so an unreadable file
    // gives exit code 3 and not a list of problems.
    const std::wstring unreadable = FirstUnreadable(arguments);
    if (!unreadable.empty()) return CannotRead(unreadable);
    std::vector<RolloutShare> shares;
    const int result = Report(arguments[0], CheckManifest(arguments[0], images, &shares));
    for (const RolloutShare& share : shares)
        if (share.line != 0)
            PrintLine(arguments[0] + L": the path from " + share.from + L" to " + share.to + L" goes to " +
                  std::to_wstring(share.share) + L" % of tablets (<rollout> on line " + std::to_wstring(share.line) +
                  L")");
    if (result == kClean) PrintLine(arguments[0] + L": no problems");
    return result;
}

// The manifest's bytes as they are, to tell afterwards whether an edit changed anything.
std::string ManifestBytes(const std::wstring& manifest) {
    FileBytes bytes;
    // A manifest that cannot be read gives an empty string, the same as one that is absent. Edited
    // relies on this to recognise a manifest that was not there before.
    if (!ReadWholeFile(manifest, kMaxManifestBytes, bytes)) return {};
    return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
}

// What an edit of the manifest tells: why it was refused, that nothing changed, or what changed.
int Edited(const std::wstring& manifest, const std::string& before, bool done,
           const std::vector<ManifestProblem>& problems, const std::wstring& error,
           const std::vector<std::wstring>& notes, const std::wstring& with, const std::wstring& doneText) {
    if (!done) {
        // An error text takes precedence over the problem list. With neither a change nor an
        // error, the refusal comes from the checks, and their line numbers belong to the edited
        // text and not to the file on disk.
        if (!error.empty()) {
            PrintErrorLine(error);
        } else {
            Report(manifest, problems);
            PrintErrorLine(manifest + L" is unchanged: " + with + L" it would have the problems above "
                                      L"(their lines are those of the manifest as it would be)");
        }
        return kProblems;
    }
    // Success alone does not mean that bytes changed, so the file is read again and compared. The
    // test for an empty `before` keeps a new manifest out of the comparison: if the second read
    // failed, two empty strings would otherwise pass for "unchanged".
    if (!before.empty() && ManifestBytes(manifest) == before) {
        PrintLine(manifest + L" is unchanged: it says so already");
        return kClean;
    }
    for (const std::wstring& note : notes) PrintLine(note);
    PrintLine(doneText);
    // Its old signature covers other bytes now: a wizard that requires one would refuse the manifest.
    const std::wstring signature = manifest + kManifestSignatureSuffix;
    // The reminder appears only when a signature file exists; a manifest that was never signed has
    // nothing to go stale.
    if (::GetFileAttributesW(signature.c_str()) != INVALID_FILE_ATTRIBUTES)
        PrintLine(signature + L" no longer matches: sign the manifest again before it is published");
    return kClean;
}

// VERSION, or VERSION@MM/DD/YYYY for an installed firmware the map does not list yet.
void AddFrom(const std::wstring& value, NewRelease& release) {
    // "1.08@01/10/2025" adds 1.08 to the versions and the pair (1.08, 01/10/2025) to the dates.
    // Without an "@" the position is npos, so substr takes the whole value as the version and no
    // date is added.
    const size_t at = value.find(L'@');
    release.from.push_back(value.substr(0, at));
    if (at != std::wstring::npos) release.installedDates.emplace_back(value.substr(0, at), value.substr(at + 1));
}

int Add(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) return Usage(L"add needs a manifest");
    NewRelease release;
    // Index 0 is the manifest, so options start at 1. A repeated --from or --description adds an
    // entry, while a repeat of the other options with a value replaces the earlier one.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& option = arguments[i];
        if (option == L"--replace") {
            release.replace = true;
            continue;
        }
        // --description takes a language and a text, the other options here one value.
        const size_t values = option == L"--description" ? 2 : 1;
        // Makes sure that the last value exists before arguments[i + 1] and arguments[i + 2] are
        // read. With 5 arguments and --description at index 3, 3 + 2 reaches 5 and the call is
        // refused.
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
        // Skips the values just used; the loop's own step then moves on to the next option.
        i += values;
    }
    std::wstring wrong;
    // The release is judged before any file is touched, so a bad value is reported as wrong use
    // (2) even when the image is missing as well (3).
    if (!ValidateRelease(release, wrong)) return Usage(wrong);
    // Only the image must exist already. The manifest is not tested, because add makes it when it
    // is absent.
    if (!IsReadable(release.image)) return CannotRead(release.image);
    std::vector<ManifestProblem> problems;
    std::wstring error;
    std::vector<std::wstring> notes;
    // Has to be taken before AddRelease, which may rewrite the file; Edited compares the two
    // states.
    const std::string before = ManifestBytes(arguments[0]);
    const bool added = AddRelease(arguments[0], release, problems, error, notes);
    return Edited(arguments[0], before, added, problems, error, notes, L"with this release",
                  L"added " + release.version + L" to " + arguments[0]);
}

// Also called by Health, once for each advised share, so its checks and messages apply to those
// edits too.
int Rollout(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 3) return Usage(L"rollout needs a manifest, a version and a share");
    // The number serves only to validate the text; SetRollout is given the text itself.
    int share = 0;
    if (!ParseRolloutShare(arguments[2], share)) return Usage(L"the share must be a whole number 0 to 100");
    if (!IsReadable(arguments[0])) return CannotRead(arguments[0]);
    std::vector<ManifestProblem> problems;
    std::wstring error;
    std::vector<std::wstring> notes;
    const std::string before = ManifestBytes(arguments[0]);
    const bool set = SetRollout(arguments[0], arguments[1], arguments[2], problems, error, notes);
    return Edited(arguments[0], before, set, problems, error, notes, L"with this share",
                  arguments[1] + L" goes to " + arguments[2] + L" % of tablets in " + arguments[0]);
}

int Keygen(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 1) return Usage(L"keygen needs one key file");
    std::wstring publicKey, error;
    // The key file is the only place the private key is meant for: what comes back here is the
    // public key, printed on a line by itself so that it can be copied into the wizard's build.
    if (!GenerateSigningKey(arguments[0], publicKey, error)) {
        PrintErrorLine(error);
        return kProblems;
    }
    PrintLine(publicKey);
    return kClean;
}

// A whole number of days, 1 to 3650: a manifest that never expires could be served for ever.
bool ParseExpiryDays(const std::wstring& text, unsigned& days) {
    // Four digits at most keep the sum below 10000, so it cannot overflow. Leading zeros are
    // accepted: "0365" gives 365.
    if (text.empty() || text.size() > 4) return false;
    days = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        days = days * 10 + static_cast<unsigned>(c - L'0');
    }
    // The range is tested last, after `days` has been overwritten, so the caller must not use it
    // when the result is false. "0" and "3651" both end here.
    return days >= 1 && days <= 3650;
}

int Sign(const std::vector<std::wstring>& arguments) {
    unsigned days = kDefaultExpiryDays;
    // The option is accepted only in third place and with its value, after the manifest and the
    // key file. Three arguments, or four in another order, fall through to the usage message.
    if (arguments.size() == 4 && arguments[2] == L"--expires-days") {
        if (!ParseExpiryDays(arguments[3], days)) return Usage(L"--expires-days needs a whole number of days, 1 to 3650");
    } else if (arguments.size() != 2) {
        return Usage(L"sign needs a manifest and a key file");
    }
    // Both files are tested before SignManifest runs, so a mistyped path gives exit code 3 before
    // any signing begins.
    const std::wstring unreadable = FirstUnreadable({arguments[0], arguments[1]});
    if (!unreadable.empty()) return CannotRead(unreadable);
    const std::wstring signature = arguments[0] + kManifestSignatureSuffix;
    std::wstring publicKey, stamp, expires, error;
    std::vector<ManifestProblem> problems;
    // On failure the problems in the manifest, if there are some, are listed before the error that
    // ended the signing.
    if (!SignManifest(arguments[0], arguments[1], signature, days, publicKey, stamp, expires, problems, error)) {
        Report(arguments[0], problems);
        PrintErrorLine(error);
        return kProblems;
    }
    // Stamp and expiry are printed as SignManifest returned them, so the user sees the exact times
    // to publish by.
    PrintLine(L"stamped " + arguments[0] + L" signed=\"" + stamp + L"\" expires=\"" + expires + L"\"");
    PrintLine(L"wrote " + signature + L" for the public key " + publicKey);
    return kClean;
}
// Whether the manifest would be taken by a wizard built with the key, on a tablet that has accepted
// none before: the signature over its exact bytes, its signing time and its expiry.
int Verify(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 2) return Usage(L"verify needs a manifest and a public key");
    const std::wstring& manifestPath = arguments[0];
    std::wstring publicKey = arguments[1];
    BYTE parsed[kP256PublicKeyBytes] = {};
    // The decoded bytes are not used further: this step only tells a mistyped key (exit code 2)
    // from a signature that does not match (exit code 1). LoadSigned receives the key as text.
    if (!ParseHex(publicKey, parsed, sizeof(parsed))) return Usage(L"the public key must be 128 hexadecimal digits, as keygen prints it");
    const std::wstring signature = manifestPath + kManifestSignatureSuffix;
    // The signature file is required as well; without it the command ends with 3 and not with a
    // failed verification.
    const std::wstring unreadable = FirstUnreadable({manifestPath, signature});
    if (!unreadable.empty()) return CannotRead(unreadable);
    CManifest manifest;
    if (!manifest.LoadSigned(manifestPath, signature, publicKey)) {
        PrintLine(manifestPath + L": the signature in " + signature + L" does not match it with this key");
        return kProblems;
    }
    std::wstring stamp, expires;
    manifest.ReadSignedStamp(stamp);
    // Whether an expiry was found is kept apart from its text, so that a manifest without one
    // reaches the judgement as a null pointer and an unreadable one as the text it holds.
    const bool hasExpiry = manifest.ReadSignedExpiry(expires);
    SYSTEMTIME utc = {};
    ::GetSystemTime(&utc);
    // Taken in UTC and written by SignedStampText, so that the clock can be judged and printed
    // beside the manifest's own stamps.
    const std::wstring now = SignedStampText(utc);
    std::wstring verdict;
    // The accepted verdicts return from inside the switch. Each refusal only fills `verdict` and
    // breaks, to be printed by the one line after the switch; a new StampVerdict needs a case of
    // its own or that line ends without a reason.
    switch (JudgeSignedStamp(stamp, hasExpiry ? &expires : nullptr, L"", now)) {
    case StampVerdict::kFresh:
    case StampVerdict::kOlder:
        PrintLine(manifestPath + L": signature valid, signed " + stamp +
                  (hasExpiry ? L", expires " + expires : std::wstring(L", no expiry")));
        // A manifest without an expiry can get here too; the line above then says so.
        return kClean;
    case StampVerdict::kMissing:
        verdict = L"it has no signing time";
        break;
    case StampVerdict::kAhead:
        verdict = L"it was signed " + stamp + L", more than a day after this machine's clock (" + now + L")";
        break;
    case StampVerdict::kBadExpiry:
        verdict = L"its expiry \"" + expires + L"\" is no time";
        break;
    case StampVerdict::kExpired:
        verdict = L"it expired " + expires + L" (this machine's clock: " + now + L")";
        break;
    }
    PrintLine(manifestPath + L": the signature matches, but the wizard refuses the manifest: " + verdict);
    return kProblems;
}

// A per-cent limit: 2, 0.5 or 2.5%, from 0 to 100.
bool ParsePercent(std::wstring text, double& value) {
    // The text is a copy, so the sign can be cut off without changing the argument that the caller
    // quotes in its error message.
    if (!text.empty() && text.back() == L'%') text.pop_back();
    if (text.empty() || text.size() > 12 || text.find_first_not_of(L"0123456789.") != std::wstring::npos ||
        text.front() == L'.' || text.find(L'.') != text.rfind(L'.'))
        return false;
    // By now the text holds only digits and at most one point, not in front, so wcstod never meets
    // a sign, an exponent or a word such as "inf". "2.5%" arrives as "2.5" and gives 2.5; "100.5"
    // is converted but refused by the range below.
    value = std::wcstod(text.c_str(), nullptr);
    return value >= 0 && value <= 100;
}

bool ParseCount(const std::wstring& text, int& value) {
    // Nine digits at most give 999999999, which fits an int, so std::stoi below cannot throw. Zero
    // is accepted.
    if (text.empty() || text.size() > 9 || text.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
    value = std::stoi(text);
    return true;
}

int Health(const std::vector<std::wstring>& arguments) {
    HealthLimits limits;
    bool json = false, apply = false;
    std::vector<std::wstring> files;
    // Options and files may be mixed in any order; the files keep their own order, and the first
    // of them is the manifest.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& option = arguments[i];
        if (option == L"--json") {
            json = true;
        } else if (option == L"--apply") {
            apply = true;
        } else if (option == L"--max-failure" || option == L"--min-failures" || option == L"--min-reports") {
            if (i + 1 >= arguments.size()) return Usage(option + L" needs a value");
            // Moves the index onto the value, so that the loop does not take it for a file or an
            // option.
            const std::wstring& value = arguments[++i];
            // The option selects both the parser and the limit it writes to: a per cent for
            // --max-failure, a whole number for the other two. Limits not named keep the defaults
            // of HealthLimits.
            if (option == L"--max-failure" ? !ParsePercent(value, limits.maxFailure)
                                           : !ParseCount(value, option == L"--min-failures" ? limits.minFailures
                                                                                            : limits.minReports))
                return Usage(option + (option == L"--max-failure" ? L" needs a per cent from 0 to 100"
                                                                   : L" needs a whole number"));
        } else if (option.size() > 1 && option[0] == L'-') {
            // A lone "-" is one character long and so does not come here: it is kept as a file
            // name and stands for standard input.
            return Usage(L"unknown option " + option);
        } else {
            files.push_back(option);
        }
    }
    if (files.size() < 2) return Usage(L"health needs a manifest and at least one log");
    // Standard input cannot be tested by opening a path, so "-" is passed over.
    for (const std::wstring& file : files)
        if (file != L"-" && !IsReadable(file)) return CannotRead(file);
    // A copy, not a reference: the erase below shifts the vector, and a reference to its first
    // element would then name the first log.
    const std::wstring manifest = files[0];
    files.erase(files.begin());
    HealthRun run;
    std::vector<ManifestProblem> problems;
    std::wstring error;
    // Problems in the manifest end with 1 and an unreadable input with 3, both before any figures
    // are printed or shares changed.
    switch (ReadHealth(manifest, files, limits, run, problems, error)) {
    case HealthFailure::kUnreadable:
        PrintErrorLine(error);
        return kUnreadable;
    case HealthFailure::kManifest:
        Report(manifest, problems);
        return kProblems;
    case HealthFailure::kNone:
        break;
    }
    // With --json the summary goes through PrintErrorLine, which keeps it apart from the objects
    // that another program is to parse.
    if (json) {
        PrintLine(HealthJson(run));
        PrintErrorLine(HealthSummary(run));
    } else {
        for (const std::wstring& line : HealthText(run, limits)) PrintLine(line);
        PrintLine(HealthSummary(run));
    }
    bool pulled = false;
    // One path with a pull advised is enough to make the exit code 1.
    for (const PathHealth& path : run.paths) pulled = pulled || path.advice == Advice::kPull;
    // Without --apply the advice is only printed and the manifest stays as it is.
    if (!apply) return pulled ? kProblems : kClean;
    const std::vector<std::pair<std::wstring, int>> shares = AdvisedShares(run);
    if (shares.empty()) {
        PrintLine(manifest + L" is unchanged: every path holds its share");
        return pulled ? kProblems : kClean;
    }
    // Each share is set by its own Rollout call, which reads, edits and reports separately. The
    // first call that fails ends the loop with 1, whatever code it gave; shares set before it are
    // not taken back here.
    for (const auto& share : shares)
        if (Rollout({manifest, share.first, std::to_wstring(share.second)}) != kClean) return kProblems;
    PrintLine(L"sign " + manifest + L" again before it is published: its signature covers the old shares");
    // A pull still gives 1 after it has been applied, so a script calling the command learns of it
    // either way.
    return pulled ? kProblems : kClean;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Comes first, before COM is started, so that libraries loaded from here on are looked for
    // under the restricted search.
    RestrictDllSearchToSystemFolder();
    // Lives until wmain returns and so covers every command; the MSXML loader needs COM on the
    // calling thread.
    ComApartment com;
    if (FAILED(com.Result())) return kProblems;
    // Must come before argv[1] is read, and it also makes argv + 2 below a valid start: a command
    // without arguments gives an empty vector.
    if (argc < 2) return Usage(L"");
    const std::wstring command = argv[1];
    if (command == L"--help" || command == L"-h" || command == L"/?" || command == L"help") {
        // Help that was asked for is normal output with exit code 0, unlike Usage, which prints
        // the same text as an error and returns 2.
        PrintLine(kUsageText);
        return kClean;
    }
    if (command == L"--version") {
        // The two parts are joined at compile time, so the macro has to be a string literal.
        PrintLine(L"BiosPublish " BIOS_PUBLISH_VERSION);
        return kClean;
    }
    const std::vector<std::wstring> arguments(argv + 2, argv + argc);
    // Command names are compared exactly, including case. Each handler gets the arguments after
    // its name, checks them itself and returns the exit code of the process.
    if (command == L"add") return Add(arguments);
    if (command == L"check") return Check(arguments);
    if (command == L"rollout") return Rollout(arguments);
    if (command == L"keygen") return Keygen(arguments);
    if (command == L"sign") return Sign(arguments);
    if (command == L"verify") return Verify(arguments);
    if (command == L"health") return Health(arguments);
    return Usage(L"unknown command " + command);
}
