#pragma once
// Everything a whole wizard run needs besides the program: a supported tablet in a private
// registry (board values, an older firmware's release date, a banner refreshed just now), a
// battery on mains, a local update server with a manifest and an image, and a folder of its own.
// One per test or per row, never shared: each row starts from the same state.
#include <string>

#include "stand-ins/TestServer.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "wizard/sheet/BiosSheet.h"

extern const wchar_t kBiosKey[];

// 64 KiB of bytes that a text-mode or truncating path would damage.
std::string StandImage();
// A manifest that offers 1.10 to 1.09 with the image's URL and digest (and a SHA-256 digest when given).
std::string StandManifest(const std::wstring& imageUrl, const std::string& md5, const std::string& sha256 = "");

class UpdateStand {
public:
    UpdateStand();
    ~UpdateStand();
    UpdateStand(const UpdateStand&) = delete;
    UpdateStand& operator=(const UpdateStand&) = delete;

    // False (with the reason in `Problem`) when the machine could not be arranged.
    bool Ready() const { return m_problem.empty(); }
    const std::string& Problem() const { return m_problem; }

    // Points a normal run's sheet at the server and at a download folder of the stand's own;
    // transfers give up after a short silence.
    void Prepare(CBiosSheet& sheet) const;

    RegistrySandbox m_registry;
    TempFolder m_folder;
    TestServer m_server;
    std::string m_image;

private:
    std::string m_problem;
};
