// BiosPublish as a command-line tool: what each kind of command line prints where and ends with,
// the signature checked as the wizard checks it, and the signing key kept under a passphrase.
#include <gtest/gtest.h>

#include "domain/discovery/ManifestSignature.h"
#include "publish/PublishTool.h"
#include "support/TempFolder.h"

namespace {
// Puts every line back with its newline, so that a failed expectation can show the whole output as
// one text; no lines give an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The words must lie within one line and match case for case. An empty list gives false, so output
// that is missing altogether cannot pass for output that holds the words.
bool Has(const std::vector<std::string>& lines, const std::string& words) {
    for (const std::string& line : lines)
        if (line.find(words) != std::string::npos) return true;
    return false;
}

// Each row runs the program once and pins three things together: the exit code, the stream that
// carries the answer and the silence of the other stream. Problems found in a manifest are an
// answer and go to standard output with 1; wrong use (2) and files that cannot be read (3) go to
// standard error.
TEST(PublishConventions, ExitCodesAndStreams) {
    TempFolder folder;
    const std::string image = Image('c', 2048);
    // The rows share these files, which works because no row gets as far as changing one: the add
    // rows stop at their options, and the sign rows stop at a bad option or at a key that is not
    // there.
    const std::wstring clean = Quote(folder.Write(L"update.xml", CleanManifest(image)));
    // The changed scheme leaves the file readable and well-formed, so check has to end with 1 for
    // a problem found, not with 3 for a file it could not read.
    const std::wstring broken =
        Quote(folder.Write(L"broken.xml", Replaced(CleanManifest(image), "https://", "http://")));
    // An empty log can still be opened. With no reports in it, health has nothing to judge by: the
    // last row expects the advice to hold and exit code 0.
    const std::wstring log = Quote(folder.Write(L"access.log", ""));
    // Only a path: nothing is written there. It serves as manifest, key and log in turn, and each
    // use must end with 3.
    const std::wstring missing = Quote(folder.File(L"missing.xml"));
    // A full add command but for its date. Each row that starts with it appends a --date part with
    // one mistake in it, so the message can only be about that mistake. It names a readable image,
    // which keeps exit code 3 out of these rows.
    const std::wstring add = L"add " + Quote(folder.File(L"new.xml")) + L" --image " +
                             Quote(folder.Write(L"v.bin", image)) +
                             L" --version 1.10 --from 1.09@05/20/2025 --url https://u.example.com/v.bin"
                             L" --description en E --description zh Z";
    // Some rows settle which mistake is told first. Signing with a missing key ends with 3, but
    // the same command with --expires-days 0 ends with 2: the options are judged before the key
    // file is opened.
    const struct {
        std::wstring arguments;
        unsigned exitCode;
        const char* out;  // words on standard output; nullptr: nothing there
        const char* err;  // words on standard error; nullptr: nothing there
    } cases[] = {
        {L"--help", 0, "usage:", nullptr},
        {L"-h", 0, "usage:", nullptr},
        {L"/?", 0, "usage:", nullptr},
        {L"help", 0, "Exit codes: 0 done, 1 problems found", nullptr},
        {L"--version", 0, "BiosPublish 1.", nullptr},
        {L"", 2, nullptr, "usage:"},
        {L"publish", 2, nullptr, "unknown command publish"},
        {L"check", 2, nullptr, "check needs a manifest"},
        {L"check " + clean, 0, "no problems", nullptr},
        {L"check " + broken, 1, "not https", nullptr},
        {L"check " + missing, 3, nullptr, "cannot read "},
        {L"rollout " + clean + L" 1.10 5%", 2, nullptr, "the share must be a whole number 0 to 100"},
        {L"rollout " + missing + L" 1.10 5", 3, nullptr, "cannot read "},
        {add + L" --date 31/12/2025", 2, nullptr, "--date must be a real date"},
        {add + L" --date 09/01/2025 --rollout 150", 2, nullptr, "--rollout must be a whole number"},
        {add + L" --date", 2, nullptr, "--date needs a value"},
        {L"sign " + clean + L" " + missing, 3, nullptr, "cannot read "},
        {L"sign " + clean + L" " + missing + L" --expires-days 0", 2, nullptr, "--expires-days needs"},
        {L"verify " + clean, 2, nullptr, "verify needs a manifest and a public key"},
        {L"verify " + clean + L" 1234", 2, nullptr, "128 hexadecimal digits"},
        {L"verify " + clean + L" " + std::wstring(128, L'a'), 3, nullptr, "cannot read "},
        {L"health " + clean, 2, nullptr, "health needs a manifest and at least one log"},
        {L"health " + clean + L" " + log + L" --max-failure x", 2, nullptr, "--max-failure needs a per cent"},
        {L"health " + clean + L" " + log + L" --min-reports", 2, nullptr, "--min-reports needs a value"},
        {L"health " + clean + L" " + log + L" --widen", 2, nullptr, "unknown option --widen"},
        {L"health " + clean + L" " + missing, 3, nullptr, "cannot read "},
        {L"health " + clean + L" " + log, 0, "advice: hold", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        // Standard input that ends at once. The sign row with a missing key still expects 3 and
        // not the complaint about a missing passphrase, so the key file must be tried before the
        // passphrase is asked for.
        const std::string none;
        // The last argument keeps standard error apart in run.errors; without it those lines
        // arrive in run.lines, and the two columns could not be told from each other.
        const ToolRun run = Publish(c.arguments, &none, true);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // A null column asks for an empty stream, not for any content: a stray notice on the wrong
        // stream fails the row.
        EXPECT_TRUE(c.out == nullptr ? run.lines.empty() : Has(run.lines, c.out)) << Joined(run.lines);
        EXPECT_TRUE(c.err == nullptr ? run.errors.empty() : Has(run.errors, c.err)) << Joined(run.errors);
    }
}

// An edit that changes nothing says so and leaves the signature valid.
TEST(PublishConventions, AnEditThatChangesNothingSaysSo) {
    TempFolder folder;
    const std::wstring manifest = folder.File(L"update.xml");
    const std::wstring add = L"add " + Quote(manifest) + L" --image " + Quote(folder.Write(L"v.bin", Image('n', 4096))) +
                             L" --version 1.10 --from 1.09@05/20/2025 --date 09/01/2025"
                             L" --url https://u.example.com/v.bin --description en E --description zh Z --rollout 5";
    // This first run creates the manifest with a share of 5, which makes both commands below
    // repeat what the file already says.
    ASSERT_EQ(Publish(add).exitCode, 0u);
    const std::string before = ReadFileBytes(manifest);
    // Both ways to edit are tried: the same add once more, and a rollout to the share the release
    // has.
    for (const std::wstring& again : {add, L"rollout " + Quote(manifest) + L" 1.10 5"}) {
        SCOPED_TRACE(Narrow(again));
        const ToolRun run = Publish(again);
        EXPECT_EQ(run.exitCode, 0u);
        // The whole output is compared, so a reminder to sign again, which a real edit prints,
        // would fail here.
        EXPECT_EQ(run.lines, std::vector<std::string>{Narrow(manifest) + " is unchanged: it says so already"});
        // Equal bytes matter, not just equal meaning: the signature covers the file's bytes, and a
        // rewrite with other white space would break it.
        EXPECT_EQ(ReadFileBytes(manifest), before);
    }
}

// verify takes what the wizard built with that key takes, and nothing else.
TEST(PublishVerify, ChecksASignatureAsTheWizardWould) {
    TempFolder folder;
    const std::wstring key = folder.File(L"maker.key");
    const ToolRun keygen = Publish(L"keygen " + Quote(key), &kPassphrase);
    ASSERT_EQ(keygen.exitCode, 0u);
    // keygen prints the public key as its first line. at() throws when there is none, which ends
    // the test as failed where an index would read past the end.
    const std::wstring publicKey = Widen(keygen.lines.at(0));
    const std::wstring manifest = folder.Write(L"update.xml", CleanManifest(Image('v', 1024)));
    ASSERT_EQ(Publish(L"sign " + Quote(manifest) + L" " + Quote(key), &kPassphrase).exitCode, 0u);
    // Read only after sign, which writes its time stamp into the manifest before it signs; the
    // bytes from before would not match the signature.
    const std::string signedBytes = ReadFileBytes(manifest);
    std::string otherKey = Narrow(publicKey);
    // One digit is exchanged for another valid one. The key keeps its 128 hexadecimal digits, so
    // verify accepts its form and goes on to the signature, ending with 1 and not with 2 for wrong
    // use.
    otherKey[10] = otherKey[10] == '0' ? '1' : '0';
    const struct {
        const char* what;
        std::string manifest;
        std::wstring key;
        unsigned exitCode;
        const char* words;
    } cases[] = {
        {"as signed", signedBytes, publicKey, 0, ": signature valid, signed "},
        {"one byte changed", Replaced(signedBytes, "Longer", "longer"), publicKey, 1, "does not match it with this key"},
        {"another key", signedBytes, Widen(otherKey), 1, "does not match it with this key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each row, so that a changed manifest can stand under the same
        // name beside the same signature.
        TempFolder copy;
        const std::wstring path = copy.Write(L"update.xml", c.manifest);
        // verify is not told where the signature is: it looks for the manifest's name with .sig
        // appended, so the copy needs exactly this name.
        copy.Write(L"update.xml.sig", ReadFileBytes(manifest + L".sig"));
        const ToolRun run = Publish(L"verify " + Quote(path) + L" " + c.key);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(Has(run.lines, c.words)) << Joined(run.lines);
    }
}

// The private key is written sealed with the passphrase; sign opens it only with that passphrase.
TEST(PublishKeys, ThePrivateKeyIsSealedWithAPassphrase) {
    TempFolder folder;
    // One manifest for all rows, and the order of the rows counts. The first row signs it and
    // leaves a .sig file, which the rows with a refused sign need later on.
    const std::wstring manifest = folder.Write(L"update.xml", CleanManifest(Image('p', 1024)));
    // A row whose keygenCode is not 0 ends after keygen, so its signInput and signCode are not
    // used. The inputs end in a newline as typed ones do: "1234567\n" counts as 7 characters, one
    // short of the 8 required.
    const struct {
        const char* what;
        std::string keygenInput;
        std::string signInput;
        unsigned keygenCode;
        unsigned signCode;
        const char* words;  // on standard error
    } cases[] = {
        {"the same passphrase", kPassphrase, kPassphrase, 0, 0, nullptr},
        {"another passphrase", kPassphrase, "correct horse battery staple\n", 0, 1, "the passphrase does not open"},
        {"no passphrase for sign", kPassphrase, "", 0, 1, "no passphrase given"},
        {"no passphrase for keygen", "", "", 1, 0, "no passphrase given"},
        {"a passphrase of 7 characters", "1234567\n", "", 1, 0, "shorter than 8 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder keys;
        const std::wstring key = keys.File(L"maker.key");
        const ToolRun keygen = Publish(L"keygen " + Quote(key), &c.keygenInput, true);
        EXPECT_EQ(keygen.exitCode, c.keygenCode);
        if (c.keygenCode != 0) {
            EXPECT_TRUE(Has(keygen.errors, c.words)) << Joined(keygen.errors);
            // A refused passphrase must not leave a key file behind, not even an empty one, since
            // keygen does not replace a file that exists.
            EXPECT_FALSE(FileExists(key));
            continue;
        }
        const std::string sealed = ReadFileBytes(key);
        // rfind from position 0 matches only at the very start. The header names the derivation
        // and its 600000 rounds, so a change of either shows up here.
        EXPECT_EQ(sealed.rfind("BiosPublish ECDSA P-256 private key, sealed with a passphrase\npbkdf2-sha256 600000 ", 0), 0u)
            << sealed;
        // The public half is in the key; the file never holds it or the private half in the clear.
        EXPECT_EQ(sealed.find(keygen.lines.at(0).substr(0, 32)), std::string::npos);
        const ToolRun sign = Publish(L"sign " + Quote(manifest) + L" " + Quote(key), &c.signInput, true);
        EXPECT_EQ(sign.exitCode, c.signCode);
        EXPECT_TRUE(c.words == nullptr || Has(sign.errors, c.words)) << Joined(sign.errors);
        // After a refused sign, the .sig file is still the first row's, made with another key, so
        // verify finds a mismatch and ends with 1. With no .sig file at all it would end with 3.
        const unsigned verified = Publish(L"verify " + Quote(manifest) + L" " + Widen(keygen.lines.at(0))).exitCode;
        EXPECT_EQ(verified, c.signCode == 0 ? 0u : 1u);
    }
}

// A key file an earlier keygen wrote in the clear still signs, with a warning to replace it.
TEST(PublishKeys, AKeyInTheClearStillSignsWithAWarning) {
    TempFolder folder;
    // The digits begin with the 128 of the public key, the same that verify is given at the end of
    // this test, and the rest follows without a break.
    const std::wstring key = folder.Write(
        L"old.key",
        "BiosPublish ECDSA P-256 private key\n"
        "d3590c799e7afd569510d581226c106c51be2036570e54db07b7f863aeb6882e62758b13377d3a9fa1e7e6ceda47e4b753bdb2e9f888aeb"
        "677b8218a0421916acd9681a64853afadaf6ea2568b899a6e553530b60d81c0e6d3c26cdda896db8b\n");
    const std::wstring manifest = folder.Write(L"update.xml", CleanManifest(Image('o', 1024)));
    // No passphrase is supplied. A sealed key would be refused with this input, so success shows
    // that sign recognises the old heading and does not ask.
    const std::string none;
    const ToolRun run = Publish(L"sign " + Quote(manifest) + L" " + Quote(key), &none, true);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(Has(run.errors, "holds the private key in the clear")) << Joined(run.errors);
    // The warning alone would not prove that the right key was read; a signature that matches the
    // key's public digits does.
    EXPECT_EQ(Publish(L"verify " + Quote(manifest) +
                      L" d3590c799e7afd569510d581226c106c51be2036570e54db07b7f863aeb6882e62758b13377d3a9fa1e7e6ceda47e4b"
                      L"753bdb2e9f888aeb677b8218a0421916a")
                  .exitCode,
              0u);
}
}  // namespace
