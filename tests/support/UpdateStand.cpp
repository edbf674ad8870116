/*
 * Sets up a simulated machine and a local update server for wizard tests. The constructor sets the
 * power state, writes the board identity to the registry, and serves an image with a manifest that
 * describes it. Prepare then points a sheet's settings at that server and at a download folder, so
 * the stand must outlive the sheet's use of them. Trouble during setup is noted in m_problem, and
 * the remaining steps still run.
 */
#include "support/UpdateStand.h"

#include <ctime>

#include "domain/retrieval/ImageVerification.h"
#include "platform/SystemFacts.h"
#include "support/PowerSupply.h"

const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

std::string StandImage() {
    std::string bytes(64 * 1024, '\0');
    // A fixed pattern, the same on each call, so the digest never changes. Byte 1 is 7919 >> 3 =
    // 989, cut to 0xDD.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// An empty sha256 leaves its element out altogether. The values go in without escaping, so they
// must hold no XML special characters.
std::string StandManifest(const std::wstring& imageUrl, const std::string& md5, const std::string& sha256) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n"
           "  <map date=\"05/20/2025\" ver=\"1.09\"/>\n"
           "  <map date=\"09/01/2025\" ver=\"1.10\"/>\n"
           "  <device latestversion=\"1.10\">\n"
           "    <version current=\"1.09\" dest=\"1.10\">\n"
           "      <release>\n"
           "        <url>" + Narrow(imageUrl) + "</url>\n"
           "        <md5>" + md5 + "</md5>\n" +
           (sha256.empty() ? std::string() : "        <sha256>" + sha256 + "</sha256>\n") +
           "        <description language=\"en\">Longer battery life.</description>\n"
           "        <description language=\"zh\">\xE6\x9B\xB4\xE9\x95\xBF\xE7\x9A\x84\xE7\x94\xB5\xE6\xB1\xA0\xE7\xBB\xAD\xE8\x88\xAA\xE3\x80\x82</description>\n"
           "      </release>\n"
           "    </version>\n"
           "  </device>\n"
           "</update>\n";
}

UpdateStand::UpdateStand() : m_image(StandImage()) {
    if (!SetMachinePower(true, 80)) m_problem = "no battery: run through tests/support/with-power-supply.sh (ctest does)";
    // When both checks fail, this message replaces the one about power.
    if (!m_server.IsListening()) m_problem = "the update server does not listen";
    WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardManufacturer", L"MORVANE");
    WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardProduct", L"vOXA");
    // The same date as the manifest's entry for 1.09, the version its release upgrades to 1.10;
    // change them together.
    WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"05/20/2025");
    // The banner was refreshed just now: no refresh from the shipped (outside) address.
    WriteRegDword(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), L"BiosUpgrade"), L"Image Update Time",
                  static_cast<DWORD>(std::time(nullptr)));
    m_server.Serve("/bios.bin", m_image);
    // Address and MD5 are taken from the very image served above, so the two agree.
    m_server.Serve("/update.xml",
                   StandManifest(m_server.Url("/bios.bin"),
                                 Narrow(Md5Hex(reinterpret_cast<const BYTE*>(m_image.data()), m_image.size()))));
}

// The setting is shared by the whole process, so a value chosen by one test would otherwise reach
// the next.
UpdateStand::~UpdateStand() { SystemFacts::Testing::SetNetworkAlive(-1); }

void UpdateStand::Prepare(CBiosSheet& sheet) const {
    sheet.Run().settings.xmlUrl = m_server.Url("/update.xml");
    sheet.Run().settings.localDir = m_folder.File(L"download");
    // Built from the folder assigned just before, so the order matters.
    sheet.Run().settings.romPath = sheet.Run().settings.localDir + L"\\bios_rom_8m.bin";
    sheet.Run().settings.transferSilenceLimitMs = 2000;
}
