// The wizard built to require signed manifests (this program links the key file compiled with the
// test public key, as BiosUpgrade.exe does with the maker's), against a real server.
#include <gtest/gtest.h>

#include "app/BiosSheet.h"
#include "app/UpdateRun.h"
#include "discovery/ManifestSignature.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/UpdateStand.h"
#include "support/WizardDriver.h"

namespace {
// The private half of the test key (tests/CMakeLists.txt has the public half); it signs nothing else.
const char kTestKeyFile[] =
    "BiosPublish ECDSA P-256 private key\n"
    "d3590c799e7afd569510d581226c106c51be2036570e54db07b7f863aeb6882e62758b13377d3a9fa1e7e6ceda47e4b753bdb2e9f888aeb"
    "677b8218a0421916acd9681a64853afadaf6ea2568b899a6e553530b60d81c0e6d3c26cdda896db8b\n";

// The manifest's signature as BiosPublish sign makes it with the test key.
std::string Signed(const TempFolder& folder, const std::string& manifest) {
    const std::wstring key = folder.Write(L"test.key", kTestKeyFile);
    const std::wstring path = folder.Write(L"signed.xml", manifest);
    const std::wstring program = TestProgramFolder() + L"\\..\\BiosPublish.exe";
    ChildProcess child;
    if (!child.Start(program, L"\"" + program + L"\" sign \"" + path + L"\" \"" + key + L"\"") || !child.Wait(60000) ||
        child.ExitCode() != 0)
        return {};
    return ReadFileBytes(path + kManifestSignatureSuffix);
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
        std::string manifest = StandManifest(stand.m_server.Url("/bios.bin"), "");
        const std::string signature = Signed(stand.m_folder, manifest);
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
}  // namespace
