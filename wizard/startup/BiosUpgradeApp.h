#pragma once
// The BIOS upgrade program's application object: the switches, the single copy per machine, COM
// and the profile, then the start's plan carried out (a wizard, or a box that says why not).
#include <string>

#include "platform/WinApp.h"
#include "wizard/startup/RunOptions.h"

class CBiosUpgradeApp : public CWinApp {
public:
    CBiosUpgradeApp();
    ~CBiosUpgradeApp() override;

    // Always false: the program ends when the wizard has closed.
    bool InitInstance() override;

    static CBiosUpgradeApp* Instance();

    // The command line InitInstance reads: the process's own unless one is set before.
    std::wstring m_commandLine;
    // /quiet, /passive, /restart, /norestart, /log.
    RunOptions m_options;
    // What the process ends with: the documented code, with a user or without.
    int m_exitCode = 0;
};
