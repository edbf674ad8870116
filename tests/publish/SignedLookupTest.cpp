// The wizard built to require signed manifests (this program links the key file compiled with the
// test public key, as BiosUpgrade.exe does with the maker's), against a real server.
#include <gtest/gtest.h>

#include "domain/discovery/ManifestSignature.h"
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
    if (!child.Start(program, L"\"" + program + L"\" sign \"" + path + L"\" \"" + key + L"\"") || !child.Wait(60000) ||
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

std::string ImageMd5(const UpdateStand& stand) {
    return Narrow(Md5Hex(reinterpret_cast<const BYTE*>(stand.m_image.data()), stand.m_image.size()));
}

std::string ImageSha256(const UpdateStand& stand) {
    return Narrow(Sha256Hex(reinterpret_cast<const BYTE*>(stand.m_image.data()), stand.m_image.size()));
}

// The stand's manifest for its image, with both digests, stamped as given (nullptr: no stamp).
std::string StampedManifest(const UpdateStand& stand, const char* stamp) {
    std::string manifest = StandManifest(stand.m_server.Url("/bios.bin"), ImageMd5(stand), ImageSha256(stand));
    if (stamp != nullptr) manifest.replace(manifest.find("<update>"), 8, std::string("<update signed=\"") + stamp + "\">");
    return manifest;
}

// The newest signing time the machine keeps, as a deployment tool or support would read it.
std::wstring KeptStamp(bool* exists) {
    return ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MorvaneBiosUpgrade", L"ManifestSignedTime", exists);
}

// One run of the keyed wizard on what the stand serves: Next, then "not now" when an offer is
// expected. The finish page's result text when none is (empty otherwise).
std::wstring RunLookupOnce(const UpdateStand& stand, bool offered) {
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
    return shown;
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
// (an old one served again) is refused. The rows run in order on one machine.
TEST(SignedLookup, AManifestSignedBeforeTheNewestAcceptedIsRefused) {
    const char* const first = "2026-12-16T14:00:00Z";
    const char* const later = "2027-01-01T00:00:00Z";
    const struct {
        const char* what;
        const char* stamp;      // nullptr: none
        bool changeAByte;       // after signing
        bool offered;
        const char* kept;       // the machine's value afterwards
    } steps[] = {
        {"a stamp on a machine that kept none", first, false, true, first},
        {"a second older", "2026-12-16T13:59:59Z", false, false, first},
        {"the same stamp again", first, false, true, first},
        {"newer, but its signature broken: never kept", "2030-01-01T00:00:00Z", true, false, first},
        {"signed without a stamp", nullptr, false, false, first},
        {"a stamp that is no time", "2026-12-16 15:00:00", false, false, first},
        {"a stamp with a time zone", "2027-01-01T00:00:00+08:00", false, false, first},
        {"a newer stamp", later, false, true, later},
        {"the first manifest served again", first, false, false, later},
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
        RunLookupOnce(stand, step.offered);
        EXPECT_EQ(KeptStamp(&exists), Widen(step.kept));
        EXPECT_TRUE(exists);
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
        const SignedManifest published =
            Signed(stand.m_folder,
                   StandManifest(kUnfetchedImageUrl, ImageMd5(stand), c.sha256 ? ImageSha256(stand) : std::string()));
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
