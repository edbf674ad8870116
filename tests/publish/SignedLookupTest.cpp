// The wizard built to require signed manifests (this program links the key file compiled with the
// test public key, as BiosUpgrade.exe does with the maker's), against a real server.
#include <gtest/gtest.h>

#include <cstdio>

#include "domain/discovery/ManifestSignature.h"
#include "domain/files/RunLog.h"
#include "domain/retrieval/ImageVerification.h"
#include "platform/Cng.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/UpdateStand.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/UpdateRun.h"

namespace {
// The private half of the test key (tests/CMakeLists.txt has the public half); it signs nothing else.
const char kTestKeyFile[] =
    "BiosPublish ECDSA P-256 private key\n"
    "d3590c799e7afd569510d581226c106c51be2036570e54db07b7f863aeb6882e62758b13377d3a9fa1e7e6ceda47e4b753bdb2e9f888aeb"
    "677b8218a0421916acd9681a64853afadaf6ea2568b899a6e553530b60d81c0e6d3c26cdda896db8b\n";

struct SignedManifest {
    std::string manifest;   // as published: stamped by sign
    std::string signature;
};

// sign signs only what check finds clean, and check wants the image's URL to be https: the manifests
// signed here name one that the runs never fetch (each ends at the offer).
const wchar_t kUnfetchedImageUrl[] = L"https://updates.example.com/bios.bin";

// The manifest as BiosPublish sign leaves it, stamped and signed with the test key.
SignedManifest Signed(const TempFolder& folder, const std::string& manifest) {
    const std::wstring key = folder.Write(L"test.key", kTestKeyFile);
    const std::wstring path = folder.Write(L"signed.xml", manifest);
    const std::wstring program = TestProgramFolder() + L"\\..\\BiosPublish.exe";
    ChildProcess child;
    if (!child.Start(program, L"\"" + program + L"\" sign \"" + path + L"\" \"" + key + L"\"", FirstMark::Output()) ||
        !child.Wait(60000) ||
        child.ExitCode() != 0)
        return {};
    return {ReadFileBytes(path), ReadFileBytes(path + kManifestSignatureSuffix)};
}

// The signature the maker's key gives these exact bytes, for a manifest signed at a chosen time.
std::string SignatureOf(const std::string& bytes) {
    const std::string text = kTestKeyFile;
    const std::string hex = text.substr(text.find('\n') + 1, 2 * kP256PrivateKeyBytes);
    BYTE key[kP256PrivateKeyBytes] = {};
    BYTE digest[kSha256Bytes] = {};
    BYTE signature[kP256SignatureBytes] = {};
    if (!ParseHex(Widen(hex), key, sizeof(key)) ||
        !Sha256Digest(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), digest) ||
        !SignP256(key, digest, signature))
        return {};
    return std::string(reinterpret_cast<const char*>(signature), sizeof(signature));
}

// The machine's clock that many seconds from now (negative: before), as sign writes a stamp.
std::string StampFromNow(long long seconds) {
    FILETIME file = {};
    ::GetSystemTimeAsFileTime(&file);
    ULARGE_INTEGER ticks = {};
    ticks.LowPart = file.dwLowDateTime;
    ticks.HighPart = file.dwHighDateTime;
    ticks.QuadPart += seconds * 10000000LL;
    file.dwLowDateTime = ticks.LowPart;
    file.dwHighDateTime = ticks.HighPart;
    SYSTEMTIME time = {};
    ::FileTimeToSystemTime(&file, &time);
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return text;
}

constexpr long long kDay = 24 * 60 * 60;

std::string ImageMd5(const UpdateStand& stand) {
    return Narrow(Md5Hex(reinterpret_cast<const BYTE*>(stand.m_image.data()), stand.m_image.size()));
}

std::string ImageSha256(const UpdateStand& stand) {
    return Narrow(Sha256Hex(reinterpret_cast<const BYTE*>(stand.m_image.data()), stand.m_image.size()));
}

// The stand's manifest for its image, with both digests, stamped and given an expiry as asked
// (empty: none).
std::string StampedManifest(const UpdateStand& stand, const std::string& stamp, const std::string& expires = "") {
    std::string manifest = StandManifest(stand.m_server.Url("/bios.bin"), ImageMd5(stand), ImageSha256(stand));
    std::string attributes;
    if (!stamp.empty()) attributes += " signed=\"" + stamp + "\"";
    if (!expires.empty()) attributes += " expires=\"" + expires + "\"";
    manifest.replace(manifest.find("<update>"), 8, "<update" + attributes + ">");
    return manifest;
}

// The newest signing time the machine keeps, as a deployment tool or support would read it.
std::wstring KeptStamp(bool* exists) {
    return ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MorvaneBiosUpgrade", L"ManifestSignedTime", exists);
}

// One run of the keyed wizard on what the stand serves: Next, then "not now" when an offer is
// expected. The run's log.
std::string RunLookupOnce(const UpdateStand& stand, bool offered) {
    TempFolder logs;
    const std::wstring logFolder = logs.File(L"log");
    const std::wstring before = RunLogTesting::SetFolder(logFolder);
    std::wstring shown;
    CBiosSheet sheet;
    stand.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        if (offered) {
            ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
            view.Click(sheet.m_newPage, IDC_NOT_NOW);
            view.PressNext();
        }
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
        if (!offered) shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
    });
    EXPECT_EQ(sheet.Run().stage, offered ? Stage::kPostponed : Stage::kFailed);
    if (!offered) {
        EXPECT_FALSE(sheet.m_newPage.WasCreated()) << "nothing is offered from a refused manifest";
    }
    EXPECT_EQ(shown, offered ? std::wstring() : Text(sheet, L"manifest_download_error"));
    RunLogTesting::SetFolder(before);
    return ReadFileBytes(logFolder + L"\\BiosUpgrade.log");
}

TEST(SignedLookup, OnlyAManifestWithAValidSignatureIsRead) {
    ASSERT_EQ(std::wstring(ManifestPublicKey()).size(), 128u) << "built with the test key";
    const struct {
        const char* what;
        bool changeAByte;  // of the manifest after signing
        int signatureBytes;  // served; -1: not served at all
        bool offered;
    } cases[] = {
        {"signed", false, 64, true},
        {"a byte changed after signing", true, 64, false},
        {"no signature on the server", false, -1, false},
        {"a signature cut short", false, 63, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        const SignedManifest published =
            Signed(stand.m_folder, StandManifest(kUnfetchedImageUrl, ImageMd5(stand), ImageSha256(stand)));
        std::string manifest = published.manifest;
        const std::string& signature = published.signature;
        ASSERT_EQ(signature.size(), 64u);
        // A description changed: still a manifest the wizard would read and offer from.
        if (c.changeAByte) manifest.replace(manifest.find("Longer"), 1, "l");
        stand.m_server.Serve("/update.xml", manifest);
        if (c.signatureBytes >= 0) stand.m_server.Serve("/update.xml.sig", signature.substr(0, c.signatureBytes));
        CBiosSheet sheet;
        stand.Prepare(sheet);
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            if (c.offered) {
                ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
                view.Click(sheet.m_newPage, IDC_NOT_NOW);
                view.PressNext();
            }
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
            if (!c.offered) {
                EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, L"manifest_download_error"));
            }
        });
        EXPECT_EQ(sheet.Run().stage, c.offered ? Stage::kPostponed : Stage::kFailed);
        // The signature is asked for right after the manifest, with the same kind of suffix.
        const auto targets = stand.m_server.RequestTargets();
        ASSERT_GE(targets.size(), 2u);
        EXPECT_EQ(targets[0].rfind("/update.xml?skq=", 0), 0u) << targets[0];
        EXPECT_EQ(targets[1].rfind("/update.xml.sig?skq=", 0), 0u) << targets[1];
    }
}
// A freeze: the machine keeps the newest signing time it accepted, and a manifest signed before it
// (an old one served again) is refused. A stamp far ahead of the clock is refused and never kept:
// kept, it would refuse every manifest signed until then. The rows run in order on one machine.
TEST(SignedLookup, AManifestSignedBeforeTheNewestAcceptedIsRefused) {
    const std::string first = StampFromNow(-10 * kDay);
    const std::string later = StampFromNow(-kDay);
    const std::string hourAhead = StampFromNow(60 * 60);
    const struct {
        const char* what;
        std::string stamp;      // empty: none
        bool changeAByte;       // after signing
        bool offered;
        std::string kept;       // the machine's value afterwards
        const char* logged;     // in the run's log
    } steps[] = {
        {"a stamp on a machine that kept none", first, false, true, first, "accepted"},
        {"a second older", StampFromNow(-10 * kDay - 1), false, false, first, "before the one accepted already"},
        {"the same stamp again", first, false, true, first, "accepted"},
        {"newer, but its signature broken: never kept", later, true, false, first, "not obtained"},
        {"signed without a stamp", "", false, false, first, "Manifest refused: no signing time"},
        {"a stamp that is no time", "2026-12-16 15:00:00", false, false, first, "Manifest refused: no signing time"},
        {"a stamp with a time zone", "2027-01-01T00:00:00+08:00", false, false, first,
         "Manifest refused: no signing time"},
        {"a year ahead of the clock", StampFromNow(365 * kDay), false, false, first,
         "more than a day after this machine's clock"},
        // An hour past the limit: the rows before it take seconds, never an hour, on any machine.
        {"a day and an hour ahead of the clock", StampFromNow(kDay + 60 * 60), false, false, first,
         "more than a day after this machine's clock"},
        {"a newer stamp", later, false, true, later, "accepted"},
        {"the first manifest served again", first, false, false, later, "before the one accepted already"},
        // Clocks drift: an hour ahead is taken.
        {"an hour ahead of the clock", hourAhead, false, true, hourAhead, "accepted"},
    };
    UpdateStand stand;
    ASSERT_TRUE(stand.Ready()) << stand.Problem();
    bool exists = true;
    KeptStamp(&exists);
    ASSERT_FALSE(exists) << "the machine starts with no stamp kept";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        std::string manifest = StampedManifest(stand, step.stamp);
        const std::string signature = SignatureOf(manifest);
        ASSERT_EQ(signature.size(), 64u);
        if (step.changeAByte) manifest.replace(manifest.find("Longer"), 1, "l");
        stand.m_server.Serve("/update.xml", manifest);
        stand.m_server.Serve("/update.xml.sig", signature);
        const std::string log = RunLookupOnce(stand, step.offered);
        EXPECT_NE(log.find(step.logged), std::string::npos) << log;
        EXPECT_EQ(KeptStamp(&exists), Widen(step.kept));
        EXPECT_TRUE(exists);
    }
}

// A stamp far ahead of the clock that an earlier version kept would refuse every manifest until
// then: it no longer counts, and the first manifest accepted replaces it. One within the drift a
// clock may have still holds.
TEST(SignedLookup, AStampKeptFarAheadOfTheClockIsLetGo) {
    const std::string stamp = StampFromNow(-kDay);
    const struct {
        const char* what;
        std::string kept;
        bool offered;
        std::string keptAfter;
    } cases[] = {
        {"kept a year ahead", StampFromNow(365 * kDay), true, stamp},
        {"kept an hour ahead", StampFromNow(60 * 60), false, StampFromNow(60 * 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MorvaneBiosUpgrade", L"ManifestSignedTime", Widen(c.kept));
        const std::string manifest = StampedManifest(stand, stamp);
        stand.m_server.Serve("/update.xml", manifest);
        stand.m_server.Serve("/update.xml.sig", SignatureOf(manifest));
        const std::string log = RunLookupOnce(stand, c.offered);
        EXPECT_NE(log.find(c.offered ? "accepted" : "before the one accepted already"), std::string::npos) << log;
        EXPECT_EQ(KeptStamp(nullptr), Widen(c.keptAfter));
    }
}

// A signed manifest is taken only until its expiry: one withheld from the server's updates is not
// served as current for ever. One without an expiry was signed before sign wrote it and is taken.
TEST(SignedLookup, AnExpiredManifestIsRefused) {
    const std::string stamp = StampFromNow(-30 * kDay);
    const struct {
        const char* what;
        std::string expires;  // empty: none
        bool offered;
        const char* logged;
    } cases[] = {
        {"expires in a day", StampFromNow(kDay), true, "accepted"},
        {"expired a minute ago", StampFromNow(-60), false, "Manifest refused: expired "},
        {"expired before it was signed", StampFromNow(-31 * kDay), false, "Manifest refused: expired "},
        {"an expiry that is no time", "in 90 days", false, "is no time"},
        {"no expiry: an older publisher's", "", true, "has no expiry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        const std::string manifest = StampedManifest(stand, stamp, c.expires);
        stand.m_server.Serve("/update.xml", manifest);
        stand.m_server.Serve("/update.xml.sig", SignatureOf(manifest));
        const std::string log = RunLookupOnce(stand, c.offered);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        if (!c.offered) {
            EXPECT_NE(log.find(c.expires), std::string::npos) << "the log names the expiry";
        }
        bool exists = false;
        EXPECT_EQ(KeptStamp(&exists), c.offered ? Widen(stamp) : std::wstring()) << "a refused manifest's time is never kept";
    }
}

// Signed manifests name each image by SHA-256; an MD5 alone is not enough to offer it.
TEST(SignedLookup, AReleaseWithoutSha256IsRefused) {
    const struct {
        const char* what;
        bool sha256;
        bool offered;
    } cases[] = {
        {"MD5 and SHA-256", true, true},
        {"MD5 only", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        // sign refuses a release without SHA-256 (check reports it): signed here as an older publisher would.
        std::string manifest = StandManifest(kUnfetchedImageUrl, ImageMd5(stand), c.sha256 ? ImageSha256(stand) : std::string());
        manifest.replace(manifest.find("<update>"), 8, "<update signed=\"" + StampFromNow(0) + "\">");
        const SignedManifest published = {manifest, SignatureOf(manifest)};
        ASSERT_EQ(published.signature.size(), 64u);
        stand.m_server.Serve("/update.xml", published.manifest);
        stand.m_server.Serve("/update.xml.sig", published.signature);
        RunLookupOnce(stand, c.offered);
        // A refused manifest leaves nothing behind, its signing time included.
        bool exists = false;
        const std::wstring kept = KeptStamp(&exists);
        EXPECT_EQ(exists, c.offered);
        if (c.offered) {
            EXPECT_NE(published.manifest.find("signed=\"" + Narrow(kept) + "\""), std::string::npos) << Narrow(kept);
        }
    }
}
}  // namespace
