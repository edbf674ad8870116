/*
 * Registers, removes and reads back the scheduled task that starts the program at boot. Each of
 * the three operations starts COM for itself, opens the scheduler's root folder through
 * OpenRootFolder and finds the task by the one shared name. Registration hands the scheduler a
 * complete XML definition built by StartupTaskXml, while reading goes through the scheduler's
 * objects and gathers what is really registered, field by field.
 */
#include "domain/records/StartupTask.h"

#include <windows.h>
#include <taskschd.h>

#include "platform/Bstr.h"
#include "platform/FailedCall.h"
#include "platform/Holders.h"

namespace {
// SYSTEM, by its well-known SID: the name is translated on a localised Windows.
constexpr wchar_t kSystemAccount[] = L"S-1-5-18";
// The key's injection has 5 minutes and each tool a few: an hour ends only a run that hangs.
constexpr wchar_t kTimeLimit[] = L"PT1H";

// Records the failing call and gives the false its callers return, so that a result's test and its
// report fit in one expression.
bool Failed(const wchar_t* call, HRESULT result) {
    return CallFailed(call, static_cast<unsigned long>(result));
}

// The Task Scheduler and its root folder; the caller has started COM on its thread (the flash
// runs on a worker).
bool OpenRootFolder(ComPtr<ITaskService>& service, ComPtr<ITaskFolder>& folder) {
    HRESULT result = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                        service.PutVoid());
    if (FAILED(result)) return Failed(L"CoCreateInstance(TaskScheduler)", result);
    // Empty arguments connect to this computer's scheduler as the calling user.
    VARIANT none;
    ::VariantInit(&none);
    result = service->Connect(none, none, none, none);
    if (FAILED(result)) return Failed(L"ITaskService::Connect", result);
    Bstr root(L"\\");
    result = service->GetFolder(root.Get(), folder.Put());
    return SUCCEEDED(result) || Failed(L"ITaskService::GetFolder", result);
}

// Text for an XML element: the program's path may hold '&' and the like.
std::wstring Escaped(const std::wstring& text) {
    std::wstring escaped;
    // Each character is looked at once, so the '&' that an escape brings in is not escaped again.
    // Quotes may stay as they are, because the text goes between tags and not into an attribute.
    for (wchar_t c : text) {
        switch (c) {
        case L'&': escaped += L"&amp;"; break;
        case L'<': escaped += L"&lt;"; break;
        case L'>': escaped += L"&gt;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}
}  // namespace

// Builds text only, without COM. The declaration names UTF-16 because the scheduler receives a
// wide string. IgnoreNew drops a second start while the first still runs, so two continuations
// from this task do not overlap.
std::wstring StartupTaskXml(const std::wstring& programPath) {
    // The path must be a full one: "C:\Tools\a.exe" gives the working folder "C:\Tools", but a
    // name without a backslash would come back whole as its own folder.
    const std::wstring folder = programPath.substr(0, programPath.find_last_of(L'\\'));
    // At boot, as SYSTEM (whose token is the highest there is), on battery too: the key must come
    // back whatever powers the tablet, before anyone logs on.
    return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           L"  <RegistrationInfo>\n"
           L"    <Author>BIOS Upgrade</Author>\n"
           L"    <Description>Puts the tablet's product key back into the firmware after a BIOS update; "
           L"removed once the key is back.</Description>\n"
           L"  </RegistrationInfo>\n"
           L"  <Triggers>\n"
           L"    <BootTrigger>\n"
           L"      <Enabled>true</Enabled>\n"
           L"    </BootTrigger>\n"
           L"  </Triggers>\n"
           L"  <Principals>\n"
           L"    <Principal id=\"Author\">\n"
           L"      <UserId>" + std::wstring(kSystemAccount) + L"</UserId>\n"
           L"      <RunLevel>HighestAvailable</RunLevel>\n"
           L"    </Principal>\n"
           L"  </Principals>\n"
           L"  <Settings>\n"
           L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
           L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           L"    <StartWhenAvailable>true</StartWhenAvailable>\n"
           L"    <ExecutionTimeLimit>" + std::wstring(kTimeLimit) + L"</ExecutionTimeLimit>\n"
           L"    <Enabled>true</Enabled>\n"
           L"  </Settings>\n"
           L"  <Actions Context=\"Author\">\n"
           L"    <Exec>\n"
           L"      <Command>" + Escaped(programPath) + L"</Command>\n"
           L"      <Arguments>" + std::wstring(kStartupTaskArguments) + L"</Arguments>\n"
           L"      <WorkingDirectory>" + Escaped(folder) + L"</WorkingDirectory>\n"
           L"    </Exec>\n"
           L"  </Actions>\n"
           L"</Task>\n";
}

bool RegisterStartupTask(const std::wstring& programPath) {
    // Declared before the interface pointers so that it is destroyed after them: they must be
    // released while COM is still running on this thread.
    const ComApartment com;
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
    if (!OpenRootFolder(service, folder)) return false;
    Bstr name(kStartupTaskName);
    Bstr xml(StartupTaskXml(programPath).c_str());
    VARIANT none;
    ::VariantInit(&none);
    ComPtr<IRegisteredTask> registered;
    // Create-or-update replaces a task already registered under this name, so registering again
    // leaves one task. User and password stay empty: the XML names the account, and a service
    // account logs on without a password.
    const HRESULT result = folder->RegisterTask(name.Get(), xml.Get(), TASK_CREATE_OR_UPDATE, none, none,
                                                TASK_LOGON_SERVICE_ACCOUNT, none, registered.Put());
    return SUCCEEDED(result) || Failed(L"ITaskFolder::RegisterTask", result);
}

void RemoveStartupTask() {
    const ComApartment com;
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
    if (!OpenRootFolder(service, folder)) return;
    Bstr name(kStartupTaskName);
    // The result is not looked at: when no task has this name, there is nothing to remove.
    folder->DeleteTask(name.Get(), 0);
}

bool ReadStartupTask(StartupTaskFacts& facts) {
    // Cleared first, so that facts from an earlier reading cannot survive a failure.
    facts = StartupTaskFacts();
    const ComApartment com;
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
    if (!OpenRootFolder(service, folder)) return false;
    Bstr name(kStartupTaskName);
    ComPtr<IRegisteredTask> registered;
    ComPtr<ITaskDefinition> task;
    // Only a missing scheduler, task or definition makes the reading false. Past this point a
    // property that cannot be read leaves its fact at the default and the reading still succeeds,
    // so callers must check the facts themselves.
    if (FAILED(folder->GetTask(name.Get(), registered.Put())) || FAILED(registered->get_Definition(task.Put())))
        return false;
    Bstr xml;
    if (SUCCEEDED(registered->get_Xml(xml.Put()))) facts.xml = xml.Text();
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if (SUCCEEDED(registered->get_Enabled(&enabled))) facts.enabled = enabled != VARIANT_FALSE;
    ComPtr<IPrincipal> principal;
    if (SUCCEEDED(task->get_Principal(principal.Put()))) {
        Bstr user;
        if (SUCCEEDED(principal->get_UserId(user.Put()))) facts.userId = user.Text();
        TASK_LOGON_TYPE logon = TASK_LOGON_NONE;
        if (SUCCEEDED(principal->get_LogonType(&logon))) facts.logonType = logon;
        TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
        if (SUCCEEDED(principal->get_RunLevel(&level))) facts.runLevel = level;
    }
    ComPtr<ITriggerCollection> triggers;
    LONG count = 0;
    // Exactly one trigger is required: a boot trigger beside another one does not count as
    // `atBoot`.
    if (SUCCEEDED(task->get_Triggers(triggers.Put())) && SUCCEEDED(triggers->get_Count(&count)) && count == 1) {
        ComPtr<ITrigger> trigger;
        // Starts as a type other than boot. The scheduler's collections count from 1, so item 1 is
        // the first.
        TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
        facts.atBoot = SUCCEEDED(triggers->get_Item(1, trigger.Put())) && SUCCEEDED(trigger->get_Type(&type)) &&
                       type == TASK_TRIGGER_BOOT;
    }
    ComPtr<IActionCollection> actions;
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    // Only the first action is read. One that does not run a program has no IExecAction, and path
    // and arguments then keep their defaults.
    if (SUCCEEDED(task->get_Actions(actions.Put())) && SUCCEEDED(actions->get_Item(1, action.Put())) &&
        SUCCEEDED(action->QueryInterface(IID_IExecAction, exec.PutVoid()))) {
        Bstr text;
        if (SUCCEEDED(exec->get_Path(text.Put()))) facts.path = text.Text();
        if (SUCCEEDED(exec->get_Arguments(text.Put()))) facts.arguments = text.Text();
    }
    return true;
}
