// The start-up task: registered with the run-once entry and gone with it, its definition starting
// this very program as a continuation at boot as SYSTEM whatever the run's own switches. Wine's
// Task Scheduler takes the registration and lists the task back by name with its settings, but
// keeps neither its trigger, nor its account, nor its command (it stores its own re-reading of the
// definition): the definition is checked as the scheduler is handed it, read by the system's XML
// parser. Only Windows starts the task at boot.
#include <gtest/gtest.h>

#include <windows.h>

#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/records/StartupTask.h"
#include "platform/XmlDocument.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"

namespace {
std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// The task's file in the scheduler's own store.
std::wstring TaskFile() {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\Tasks\\" + kStartupTaskName;
}

// Each element's text, "" for none, "(2)" when there are more than one.
struct Definition {
    ComPtr<IXMLDOMDocument2> document;
    std::wstring Text(const wchar_t* tag) const {
        ComPtr<IXMLDOMNodeList> elements;
        long count = 0;
        if (!XmlElementsByTagName(document.Get(), tag, elements) || FAILED(elements->get_length(&count)) || count == 0)
            return L"";
        if (count > 1) return L"(" + std::to_wstring(count) + L")";
        ComPtr<IXMLDOMNode> node;
        return SUCCEEDED(elements->get_item(0, node.Put())) ? XmlNodeText(node.Get()) : L"";
    }
};

bool Parse(const std::wstring& xml, Definition& definition) {
    std::wstring bytes = L"\xFEFF" + xml;
    return LoadXmlBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size() * sizeof(wchar_t),
                        {1 << 20, false, false}, definition.document);
}

TEST(StartupTask, TheSchedulerTakesItWithTheEntryAndDropsItWithIt) {
    RegistrySandbox sandbox;  // the run-once entry; the task itself is the scheduler's
    for (const wchar_t* options : {L"", L" /quiet /restart", L" /passive /norestart"}) {
        SCOPED_TRACE(Narrow(options));
        ASSERT_TRUE(SaveContinuationStarts(options)) << Narrow(TakeFailedCallText());
        StartupTaskFacts task;
        ASSERT_TRUE(ReadStartupTask(task)) << "the scheduler lists the task";
        EXPECT_TRUE(task.enabled);
        EXPECT_NE(task.xml.find(L"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"), std::wstring::npos)
            << "on battery too\n" << Narrow(task.xml);
        EXPECT_NE(task.xml.find(L"<ExecutionTimeLimit>PT1H</ExecutionTimeLimit>"), std::wstring::npos);
        EXPECT_FALSE(ReadFileBytes(TaskFile()).empty()) << "the scheduler's own file of the task";

        ClearContinuationStarts();
        EXPECT_FALSE(ReadStartupTask(task)) << "the task goes with the record";
        EXPECT_EQ(::GetFileAttributesW(TaskFile().c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// At boot, as SYSTEM, the program's own full path and the continuation unattended without a
// window: nothing of the run's command line, and a path that needs escaping stays whole.
TEST(StartupTask, StartsTheProgramItselfAtBootAsSystem) {
    for (const std::wstring program : {OwnPath(), std::wstring(L"C:\\Program Files\\R&D <tools>\\BiosUpgrade.exe")}) {
        SCOPED_TRACE(Narrow(program));
        Definition definition;
        ASSERT_TRUE(Parse(StartupTaskXml(program), definition));
        EXPECT_EQ(definition.Text(L"Command"), program);
        EXPECT_EQ(definition.Text(L"Arguments"), L"1612 /quiet");
        EXPECT_EQ(definition.Text(L"WorkingDirectory"), program.substr(0, program.find_last_of(L'\\')));
        EXPECT_EQ(definition.Text(L"BootTrigger"), L"true") << "one trigger: the system's start";
        EXPECT_EQ(definition.Text(L"UserId"), L"S-1-5-18") << "SYSTEM";
        EXPECT_EQ(definition.Text(L"DisallowStartIfOnBatteries"), L"false");
    }
}
}  // namespace
