#pragma once
// Whether the program may run from where it is. It runs as administrator and starts the firmware
// tools, reads its settings and pictures, and writes the saved key in its own folder: a folder
// that another user of the machine can change would let that user pick what runs, or which image
// is flashed.
#include <windows.h>

#include <string>

// Rights on the folder and on the files in it that would let someone replace, plant, rename or
// re-permission what the program runs and reads.
constexpr ACCESS_MASK kProgramItemRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                           FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                           GENERIC_ALL;

// The first of the program's folder and the entries in it that someone other than SYSTEM,
// Administrators, TrustedInstaller or the user running the program can change; empty when there
// is none (or the program's path cannot be had, which the start-up reports on its own). A folder
// made at a drive's root inherits "Authenticated Users: Modify" and so fails here.
std::wstring FirstPartOthersCanChange(const std::wstring& programPath);

// The message for that part, in both languages: the settings are not read yet.
std::wstring UntrustedFolderText(const std::wstring& part);
