#pragma once
// The stand-in firmware tools copied into a folder of a test's own, with the simulated tablet they
// act on: "tablet.txt" beside them, lines "key=value".
//
// What the tools read: "firmware" (MD5 of the last flashed image), "msdm" (hex of the firmware's
// MSDM table; empty: no key), "datefile" and "newdate" (fptw writes the new firmware's release
// date, a line, to that Windows path after a write), "mode" (comma-separated):
//   oa3tool: nokey.
//   fptw:    console (writes as a console tool does: a rule of box-drawing characters and a word
//            in code page 437 on lines ended by LF alone, a percentage redrawn after a lone CR, and
//            a last line without an ending; console=gate holds it at 40 % and signals "gate"
//            without printing, console=fail erases the key and fails at 70 %; pace=MS between
//            percentages), counter, manylines, flood=N, slow=MS, flashfail, markercase, ask (reads standard input
//            once), leak=H (writes through handle value H), gate (waits, up to 60 s, for a file
//            "gate" beside it; signals "gate" as it starts to wait), grandchild=MS (leaves a
//            process holding its output that prints "Background task finished" after MS ms and
//            ends; that process is recorded, then signals "grandchild" once it runs), crash (an
//            access violation), hang (prints "Waiting for the flash part to answer..." and never ends; with
//            grandchild, starts that process then), erasefail (erases the key, then fails),
//            powerloss=MS (erases the key, writes for MS, leaves half the image written and records
//            "power=cut" for the simulated machine to cut its power; fails after 60 s without the cut),
//            handoff (the launcher starts "fptw --write <image>" with its output, records its id as
//            "fptw.writer" and ends at once; that process writes, with the other modes),
//            twothings (prints the success line, then an error, erases the key, exit 1).
//   afuwin:  injectfail, errorszero, capsonly, showkey (prints the key it writes), failedexit (says
//            FAILED, exit 1), crash (no word, 0xC0000005), utf16 and nulbyte (an error the text hides,
//            exit 0), wrongkey (writes another key, exit 0); none of these five writes the key.
// What they record: "<tool>.args" (raw command line), "fptw.image", "fptw.pid", "fptw.launches"
// (how many times fptw was started, a writer of "handoff" not counted), "fptw.writer", "fptw.stdin",
// "fptw.leak", "fptw.gate", "fptw.grandchild" (process id), "power" (cut, or "stayed on"), "afuwin.ran",
// "afuwin.name" (the exe it ran as).
// Signals: a tool sets the event that StandInTablet::Signal made for that point when it gets there,
// so a test waits for the tool instead of reading the tablet file while the tool writes it.
#include <string>

#include "platform/Holders.h"
#include "stand-ins/TabletFile.h"

class StandInTablet {
public:
    explicit StandInTablet(const std::wstring& folder) : m_folder(folder) {}
    const std::wstring& Folder() const { return m_folder; }

    // Copies oa3tool.exe, fptw.exe, afuwin.exe and AFUWINx64.exe from the build into the folder.
    bool CopyTools() const;
    bool CopyTool(const wchar_t* fileName) const;
    // Replaces the tablet's whole state.
    void Write(const TabletState& state) const;
    // The last value recorded for the key; empty when absent.
    std::string Read(const std::string& key) const;
    // A new, unset event that the tools in the folder set when they reach `what` (see the modes).
    UniqueHandle Signal(const std::string& what) const;

private:
    std::wstring m_folder;
};

// The built stand-ins: the "stand-ins" folder beside the test program.
std::wstring StandInFolder();

// An MSDM table as firmware holds it: a 36-byte table header, 20 bytes of data header, then the
// 29-character product key; 85 bytes for a well-formed key, with a valid checksum.
std::string MsdmTable(const std::string& productKey);
