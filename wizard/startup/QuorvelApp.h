#pragma once
// The application object: single instance, platform set-up, profile, run-mode argument, wizard.
#include "platform/WinApp.h"
#include "wizard/startup/RunOptions.h"

class CQuorvelApp : public CWinApp {
public:
    CQuorvelApp();
    ~CQuorvelApp() override;

    // Always false: the program ends when the wizard has closed.
    bool InitInstance() override;

    static CQuorvelApp* Instance();

    // 0: normal run; any other value: continuation run (1612 from the run-once entry, 1613
    // when the recorded key path alone says so).
    int m_resumeArg = 0;
    // /quiet, /restart, /norestart.
    RunOptions m_options;
    // What the process ends with: 0 for a run with a user, the documented code for a quiet one.
    int m_exitCode = 0;
};

// The named event whose existence marks a running instance: one per machine, whoever runs it (a
// deployment as SYSTEM and the user at the screen), in the namespace only administrators and
// services may create names in.
constexpr const wchar_t kSingleInstanceMarker[] = L"Global\\Quorvel-cdc86389e859";
