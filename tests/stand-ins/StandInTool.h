#pragma once
// What every stand-in firmware tool does alike: finds the tablet file beside its own exe, reads
// its modes from it, records what it did there, and prints exact bytes to its standard output.
#include <string>
#include <vector>

#include "stand-ins/TabletFile.h"

class StandInTool {
public:
    StandInTool();
    // The folder of this exe, where its tablet file is.
    const std::wstring& Folder() const { return m_folder; }
    // This exe's file name, such as "AFUWINx64.exe".
    std::wstring FileName() const { return m_fileName; }
    // The command line as the C runtime splits it: a quoted path is one argument.
    std::vector<std::wstring> Arguments() const;
    // Modes are "mode=a,b=3": HasMode("a"), ModeValue("b") is "3".
    bool HasMode(const std::string& name) const;
    std::string ModeValue(const std::string& name) const;
    std::string Value(const std::string& key) const { return TabletValue(m_state, key); }
    // Writes the tablet file at once, so a tool that fails later leaves its records.
    void Record(const std::string& key, const std::string& value);
    // Sets the event a test may have made for `what` (see StandInSignalName); none: nothing.
    void Signal(const std::string& what) const;

private:
    std::wstring m_folder;
    std::wstring m_fileName;
    TabletState m_state;
};

// These bytes, unconverted and unbuffered, to standard output.
void Print(const std::string& text);
// Lower-case MD5 digest of the bytes.
std::string Md5OfBytes(const std::string& bytes);
