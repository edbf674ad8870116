#pragma once
// What a wizard page asks of the sheet that holds it, besides the run value it is handed.
#include <string>

#include "wizard/sheet/UpdateRun.h"

class CPicture;
class CStringTable;

class WizardHost {
public:
    virtual const CStringTable& Strings() const = 0;
    virtual const CPicture& Banner() const = 0;
    // Chooses the banner picture again, after a refresh brought a new one.
    virtual void ChooseBannerPicture() = 0;
    // Shows a page's looked-up title in the title bar once the current page change is done.
    virtual void ShowPageTitle(const std::wstring& title) = 0;
    // Ends the run early on the user-interface thread: records the outcome and the stage, then
    // moves to the finish page.
    virtual void EndRun(Outcome outcome, Stage stage) = 0;
    // Moves to the offer page.
    virtual void ShowOffer() = 0;
    // Closes the wizard as its Cancel would, once nothing runs: the sheet's own ordered end.
    virtual void CloseWizard() = 0;

    // While the update worker runs the wizard cannot be closed by any route, and while a firmware
    // tool runs a logoff or shutdown is refused with a reason the user sees. Window-thread state:
    // begun when the worker starts, each part ended when the worker's result says so.
    virtual void BeginUpdateGuard() = 0;
    virtual void EndToolsGuard() = 0;
    virtual void EndUpdateGuard() = 0;
    virtual bool UpdateRunning() const = 0;
    // Keeps the system and the display awake from the download until the restart question or the
    // end of the injection; released on every way out. User-interface thread only.
    virtual void KeepAwake(bool awake) = 0;

protected:
    ~WizardHost() = default;
};
