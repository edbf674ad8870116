// Tool runs against the stand-in tools as real child processes, each test with its own copies and
// tablet file in a folder of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "domain/flashing/ToolOutput.h"
#include "domain/flashing/ToolRun.h"
#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/ProbeFields.h"
#include "support/StandInTablet.h"
#include "support/TempFolder.h"

namespace {
const char kProductKey[] = "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY";
// What the stand-in flash tool records as the firmware once it has written the test's image.
const char kImageWritten[] = "900150983cd24fb0d6963f7d28e17f72";  // MD5 of "abc"

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What a healthy tool does in a moment; only a broken one is waited for this long.
constexpr DWORD kGuardMs = 60000;
// As long as a run gives the processes it ends to go.
constexpr DWORD kEndingMs = 10000;

bool Signalled(const UniqueHandle& event) { return ::WaitForSingleObject(event.Get(), kGuardMs) == WAIT_OBJECT_0; }

// A process of a run, opened while it runs so that its end can be told afterwards. Ended with the
// test whatever became of it: a process left running holds the output the test runner reads, and
// the test would never be seen to end.
class RunProcess {
public:
    ~RunProcess() {
        if (m_handle) ::TerminateProcess(m_handle.Get(), 1);
    }
    void Open(DWORD processId) { m_handle.Reset(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId)); }
    // The process the tablet recorded under `key` (such as "fptw.pid"): read only once the tool
    // has signalled that it is past that record.
    void OpenRecorded(const StandInTablet& tablet, const char* key) {
        const DWORD processId = std::strtoul(tablet.Read(key).c_str(), nullptr, 10);
        if (processId != 0) Open(processId);
    }
    bool IsOpen() const { return m_handle.IsValid(); }
    bool EndsWithin(DWORD ms) const { return m_handle && ::WaitForSingleObject(m_handle.Get(), ms) == WAIT_OBJECT_0; }

private:
    UniqueHandle m_handle;
};

// Everything a run delivered, and how many progress reports came between the chunks.
class RecordingSink : public ToolRunSink {
public:
    void OnChunk(const char* chunk) override { m_output += chunk; }
    void WhileRunning() override { ++m_reports; }
    std::string m_output;
    int m_reports = 0;
};

// What the update page will do with a displayed run: lines through the splitter.
class DisplayingSink : public ToolRunSink {
public:
    DisplayingSink() {
        m_lines.Reset();
        m_lines.StartForwarding();
    }
    void OnChunk(const char* chunk) override {
        m_lines.ProcessOutputChunk(chunk, [this](const std::wstring& lines) {
            for (size_t start = 0, end; (end = lines.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
                m_shown.push_back(lines.substr(start, end + 2 - start));
        });
    }
    CToolOutput m_lines;
    std::vector<std::wstring> m_shown;
};

class ToolRunTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tablet.CopyTools()); }

    std::wstring Tool(const wchar_t* fileName) const { return ToolPath(m_folder.Path(), fileName); }
    // "fptw -f <image>" for an image in a folder whose name has blanks, quoted as the flash step
    // quotes it.
    std::wstring FlashCommandLine() {
        const std::wstring imageFolder = m_folder.File(L"download dir");
        ::CreateDirectoryW(imageFolder.c_str(), nullptr);
        m_imagePath = TempFolderWriteTo(imageFolder, L"bios_rom_8m.bin", "abc");
        return L"fptw -f \"" + m_imagePath + L"\"";
    }

    TempFolder m_folder;
    StandInTablet m_tablet{m_folder.Path()};
    std::wstring m_imagePath;
};

TEST_F(ToolRunTest, OutputArrivesWholeAndInOrderAndTheCommandLineAsGiven) {
    m_tablet.Write({{"msdm", "4D53444D"}, {"mode", "counter,flood=3000"}});
    const std::wstring commandLine = FlashCommandLine();
    DisplayingSink sink;
    ASSERT_TRUE(RunTool(Tool(L"fptw.exe"), commandLine, m_folder.Path(), sink));

    EXPECT_EQ(m_tablet.Read("fptw.args"), Narrow(commandLine));
    EXPECT_EQ(m_tablet.Read("fptw.image"), Narrow(m_imagePath));
    EXPECT_EQ(m_tablet.Read("firmware"), "900150983cd24fb0d6963f7d28e17f72");  // MD5 of "abc"
    EXPECT_EQ(m_tablet.Read("msdm"), "");

    const std::vector<std::wstring>& shown = sink.m_shown;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), L"FPT Operation Passed\r\n");
    EXPECT_NE(std::find(shown.begin(), shown.end(), L"Writing 100%\r\n"), shown.end());
    auto block = std::find(shown.begin(), shown.end(), L"Block 1 written\r\n");
    ASSERT_NE(block, shown.end());
    for (int i = 1; i <= 3000; ++i, ++block) {
        ASSERT_NE(block, shown.end());
        ASSERT_EQ(*block, L"Block " + std::to_wstring(i) + L" written\r\n");
    }
    std::wstring allShown;
    for (const std::wstring& line : shown) allShown += line;
    EXPECT_EQ(sink.m_lines.ToolText(), allShown);
}

TEST_F(ToolRunTest, ProgressIsReportedWhileTheToolRuns) {
    // The tool waits for its gate, which only a report while it runs opens.
    class GateSink : public RecordingSink {
    public:
        explicit GateSink(const std::wstring& folder) : m_folder(folder) {}
        void WhileRunning() override {
            RecordingSink::WhileRunning();
            TempFolderWriteTo(m_folder, L"gate", "");
        }
        std::wstring m_folder;
    } sink(m_folder.Path());
    m_tablet.Write({{"mode", "gate"}});
    ASSERT_TRUE(RunTool(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink));
    EXPECT_EQ(m_tablet.Read("fptw.gate"), "opened");
    EXPECT_GE(sink.m_reports, 1);
    EXPECT_NE(sink.m_output.find("FPT Operation Passed\r\n"), std::string::npos);
}

TEST_F(ToolRunTest, OutputWrittenJustBeforeTheEndIsStillRead) {
    // The first chunk is handled only once the tool has written the rest and ended.
    class SlowSink : public RecordingSink {
    public:
        explicit SlowSink(const StandInTablet& tablet) : m_tablet(tablet) {}
        void OnChunk(const char* chunk) override {
            RecordingSink::OnChunk(chunk);
            if (m_waited) return;
            m_waited = true;
            TempFolderWriteTo(m_tablet.Folder(), L"gate", "");
            m_toolEnded = m_tool.EndsWithin(kGuardMs);
        }
        bool ToolStarting(const ToolStart& start) override {
            m_tool.Open(start.processId);
            return true;
        }
        const StandInTablet& m_tablet;
        RunProcess m_tool;
        bool m_waited = false;
        bool m_toolEnded = false;
    } sink(m_tablet);
    m_tablet.Write({{"mode", "gate"}});
    ASSERT_TRUE(RunTool(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink));
    ASSERT_TRUE(sink.m_toolEnded);
    EXPECT_NE(sink.m_output.find("Verifying... done\r\nFPT Operation Passed\r\n"), std::string::npos);
}

// PATH and the current folder of this process point at a folder, restored afterwards.
class SearchPlacesAt {
public:
    explicit SearchPlacesAt(const std::wstring& folder) {
        wchar_t buffer[32768] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"PATH", buffer, 32768);
        m_path.assign(buffer, length < 32768 ? length : 0);
        m_current.assign(buffer, ::GetCurrentDirectoryW(32768, buffer));
        ::SetEnvironmentVariableW(L"PATH", (folder + L";" + m_path).c_str());
        ::SetCurrentDirectoryW(folder.c_str());
    }
    ~SearchPlacesAt() {
        ::SetEnvironmentVariableW(L"PATH", m_path.c_str());
        ::SetCurrentDirectoryW(m_current.c_str());
    }

private:
    std::wstring m_path;
    std::wstring m_current;
};

TEST_F(ToolRunTest, AToolMissingFromItsPathIsNeverFoundElsewhere) {
    TempFolder planted;
    StandInTablet plantedTablet(planted.Path());
    ASSERT_TRUE(plantedTablet.CopyTool(L"fptw.exe"));
    plantedTablet.Write({{"mode", ""}});
    TempFolder empty;
    SearchPlacesAt searchPlaces(planted.Path());

    struct Case {
        const char* name;
        std::wstring applicationPath;
    };
    const Case cases[] = {
        {"missing from the tools folder", ToolPath(empty.Path(), L"fptw.exe")},
        {"bare name", L"fptw.exe"},
        {"relative path", L".\\fptw.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        EXPECT_FALSE(RunTool(c.applicationPath, L"fptw -f image.bin", planted.Path(), sink));
        EXPECT_EQ(sink.m_output, "");
    }
    EXPECT_EQ(plantedTablet.Read("fptw.args"), "");
}

TEST_F(ToolRunTest, AToolThatAsksReadsEndOfFileNotOurInput) {
    // This process's own standard input holds an answer that the tool must never see.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    UniqueHandle answerRead;
    UniqueHandle answerWrite;
    ASSERT_TRUE(::CreatePipe(answerRead.Put(), answerWrite.Put(), &inheritable, 0));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(answerWrite.Get(), "y\r\n", 3, &written, nullptr));
    const HANDLE savedInput = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, answerRead.Get());
    m_tablet.Write({{"mode", "ask"}});
    RecordingSink sink;
    const bool ran = RunTool(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink);
    ::SetStdHandle(STD_INPUT_HANDLE, savedInput);

    ASSERT_TRUE(ran);
    EXPECT_EQ(m_tablet.Read("fptw.stdin"), "eof");
    EXPECT_NE(sink.m_output.find("FPT Operation Passed"), std::string::npos);
}

TEST_F(ToolRunTest, TheToolInheritsNoOtherHandleOfOurs) {
    // A file the wizard holds open for writing, inheritable as a careless part of it might make it.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    const std::wstring ours = m_folder.File(L"ours.bin");
    UniqueHandle file(::CreateFileW(ours.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    m_tablet.Write({{"mode", "leak=" + std::to_string(reinterpret_cast<ULONG_PTR>(file.Get()))}});
    RecordingSink sink;
    ASSERT_TRUE(RunTool(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink));

    EXPECT_EQ(m_tablet.Read("fptw.leak"), "refused");
    EXPECT_EQ(ReadFileBytes(ours), "");
}

TEST_F(ToolRunTest, TheRunLastsUntilItsLastProcessHasEnded) {
    const std::string quietEnd = "Writing done.\r\nVerifying... done\r\nFPT Operation Passed\r\n";
    const std::string childEnd = "FPT Operation Passed\r\nBackground task finished\r\n";
    const struct {
        const char* name;
        const char* mode;
        DWORD limitMs;
        const std::string& outputEnd;
    } cases[] = {
        {"quiet for a while, no limit", "slow=1000", kNoTimeLimit, quietEnd},
        {"quiet for a while, within its limit", "slow=1000", 60000, quietEnd},
        {"a process it started outlives it, no limit", "grandchild=1000", kNoTimeLimit, childEnd},
        {"a process it started outlives it, within the limit", "grandchild=1000", 60000, childEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_tablet.Write({{"mode", c.mode}});
        RecordingSink sink;
        const ToolRunResult result =
            RunToolWithin(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink, c.limitMs);
        EXPECT_TRUE(result.Succeeded());
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(EndsWith(sink.m_output, c.outputEnd)) << sink.m_output;
        EXPECT_EQ(m_tablet.Read("firmware"), kImageWritten);
    }
}

TEST_F(ToolRunTest, TheToolsExitCodeIsRead) {
    const struct {
        const char* name;
        const char* mode;
        DWORD exitCode;
    } cases[] = {
        {"ends well", "", 0},
        {"reports a failure", "flashfail", 1},
        {"crashes", "crash", 0xC0000005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_tablet.Write({{"mode", c.mode}});
        RecordingSink sink;
        const ToolRunResult result =
            RunToolWithin(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink, kNoTimeLimit);
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.Succeeded(), c.exitCode == 0);
        EXPECT_NE(sink.m_output.find("Erasing flash block 0x000000 - 0x7FFFFF... done\r\n"), std::string::npos)
            << "what it printed before its end is read: " << sink.m_output;
    }
}

TEST_F(ToolRunTest, AtItsLimitARunIsEndedWithEveryProcessInIt) {
    // Long enough for the tool to start and print its first line on a loaded machine. From that
    // line on the sink holds the run until the process the tool starts runs (and, where the tool
    // ends by itself, until it has ended), so the limit finds the run as the case says.
    const DWORD limitMs = 10000;
    class HoldingSink : public RecordingSink {
    public:
        HoldingSink(const StandInTablet& tablet, bool toolEnds) : m_tablet(tablet), m_toolEnds(toolEnds) {}
        bool ToolStarting(const ToolStart& start) override {
            m_tool.Open(start.processId);
            return true;
        }
        void OnChunk(const char* chunk) override {
            RecordingSink::OnChunk(chunk);
            if (m_held) return;
            m_held = true;
            m_childRan = Signalled(m_childRuns);
            if (m_childRan) m_child.OpenRecorded(m_tablet, "fptw.grandchild");
            if (m_toolEnds) m_toolEnded = m_tool.EndsWithin(kGuardMs);
        }
        const StandInTablet& m_tablet;
        const bool m_toolEnds;
        const UniqueHandle m_childRuns = m_tablet.Signal("grandchild");
        RunProcess m_tool;
        RunProcess m_child;
        bool m_held = false;
        bool m_childRan = false;
        bool m_toolEnded = false;
    };
    const struct {
        const char* name;
        const char* mode;
        bool toolEnds;
        DWORD exitCode;  // ERROR_TIMEOUT: the tool itself was ended
        const char* outputEnd;
    } cases[] = {
        {"the tool never ends", "hang,grandchild=600000", false, ERROR_TIMEOUT,
         "Waiting for the flash part to answer...\r\n"},
        {"the tool ends, a process it started does not", "grandchild=600000", true, 0, "FPT Operation Passed\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_tablet.Write({{"mode", c.mode}});
        HoldingSink sink(m_tablet, c.toolEnds);
        const ToolRunResult result = RunToolWithin(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink, limitMs);

        ASSERT_TRUE(sink.m_childRan) << "the process the tool starts was never seen running";
        ASSERT_TRUE(sink.m_child.IsOpen()) << "the process the tool starts was not recorded";
        if (c.toolEnds) ASSERT_TRUE(sink.m_toolEnded) << "the tool did not end by itself";
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.timedOut);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(sink.m_child.EndsWithin(kEndingMs)) << "the process the tool started still runs";
        EXPECT_TRUE(EndsWith(sink.m_output, c.outputEnd)) << sink.m_output;
    }
}

// The command line of the probe that runs fptw as the wizard does.
std::wstring ProbeCommandLine(const wchar_t* limit, const std::wstring& tool, const std::wstring& toolLine,
                              const std::wstring& folder) {
    std::wstring quotedLine;
    for (wchar_t c : toolLine) quotedLine += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
    return std::wstring(L"tool_run_probe.exe ") + limit + L" \"" + tool + L"\" \"" + quotedLine + L"\" \"" + folder + L"\"";
}

TEST_F(ToolRunTest, ARunFromAWindowedProgramEndsWithTheTool) {
    // The wizard has no console: the tool is given one of its own, which must not hold the run.
    m_tablet.Write({{"mode", ""}});
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(TestProgramFolder() + L"\\tool_run_probe.exe",
                            ProbeCommandLine(L"none", Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path()),
                            FirstMark::Output().Or(FirstMark::ToolRecord(m_folder.Path(), "fptw"))));
    ASSERT_TRUE(probe.Wait(kGuardMs));
    auto fields = ParseFields(probe.Output());
    EXPECT_EQ(fields["started"], "1");
    EXPECT_EQ(fields["timedOut"], "0");
    EXPECT_EQ(fields["exitCode"], "0");
    EXPECT_EQ(fields["lastLine"], "FPT Operation Passed");
}

TEST_F(ToolRunTest, OnlyARunWithALimitEndsWithTheProgramThatStartedIt) {
    const struct {
        const char* name;
        const wchar_t* limit;
        bool toolGoesOn;
    } cases[] = {
        {"no limit: the tool finishes its work", L"none", true},
        {"a limit: the tool ends with the program", L"60000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring gate = m_folder.File(L"gate");
        ::DeleteFileW(gate.c_str());
        m_tablet.Write({{"mode", "gate"}});
        const UniqueHandle atTheGate = m_tablet.Signal("gate");
        ChildProcess probe;
        ASSERT_TRUE(probe.Start(TestProgramFolder() + L"\\tool_run_probe.exe",
                                ProbeCommandLine(c.limit, Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path()),
                                FirstMark::Output().Or(FirstMark::ToolRecord(m_folder.Path(), "fptw"))));
        ASSERT_TRUE(Signalled(atTheGate)) << "the tool was never seen running";
        RunProcess tool;
        tool.OpenRecorded(m_tablet, "fptw.pid");
        ASSERT_TRUE(tool.IsOpen());
        probe.Kill();
        ASSERT_FALSE(probe.Running());

        if (c.toolGoesOn) {
            TempFolderWriteTo(m_folder.Path(), L"gate", "");
            EXPECT_TRUE(tool.EndsWithin(kGuardMs));
            EXPECT_EQ(m_tablet.Read("fptw.gate"), "opened");
            EXPECT_EQ(m_tablet.Read("firmware"), kImageWritten);
        } else {
            // Left alone, the tool would give up waiting at its gate after a minute and write.
            EXPECT_TRUE(tool.EndsWithin(kGuardMs)) << "the tool runs on";
            EXPECT_EQ(m_tablet.Read("fptw.gate"), "");
            EXPECT_EQ(m_tablet.Read("firmware"), "");
        }
    }
}

TEST_F(ToolRunTest, TheKeyToolFindsItsKeyFileInTheCurrentFolderGiven) {
    const std::string table = MsdmTable(kProductKey);
    m_folder.Write(L"oa3.bin", table);
    for (const wchar_t* name : {L"afuwin", L"AFUWINx64"}) {
        SCOPED_TRACE(Narrow(name));
        m_tablet.Write({{"msdm", ""}, {"mode", ""}});
        RecordingSink sink;
        ASSERT_TRUE(RunTool(Tool((std::wstring(name) + L".exe").c_str()), std::wstring(name) + L"  /aoa3.bin",
                            m_folder.Path(), sink));
        EXPECT_EQ(m_tablet.Read("afuwin.name"), Narrow(name) + ".exe");
        EXPECT_EQ(m_tablet.Read("msdm"), HexOfBytes(table));
        EXPECT_NE(sink.m_output.find("Program ended successfully."), std::string::npos);
    }
}

TEST_F(ToolRunTest, CollectedActivationOutputCarriesTheTableBetweenItsMarkers) {
    const std::string table = MsdmTable(kProductKey);
    ASSERT_EQ(table.size(), 85u);
    const std::string hexMarker = "The ACPI MSDM table in hex:\r\n";
    const std::string payloadMarker = "ACPI MSDM table payload:";

    m_tablet.Write({{"msdm", HexOfBytes(table)}});
    std::string text;
    const ToolRunResult result = CollectToolOutputWithin(Tool(L"oa3tool.exe"), L"oa3tool.exe /validate",
                                                         m_folder.Path(), text, kActivationToolLimitMs);
    EXPECT_TRUE(result.Succeeded());
    const size_t start = text.find(hexMarker);
    const size_t end = text.find(payloadMarker);
    ASSERT_NE(start, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    ASSERT_LT(start, end);
    EXPECT_EQ(BytesOfHex(text.substr(start + hexMarker.size(), end - start - hexMarker.size())), table);
    EXPECT_EQ(text.find("OA key is NULL"), std::string::npos);

    // The tool ends with 1 here; the run without a result still counts as made.
    m_tablet.Write({{"msdm", ""}});
    ASSERT_TRUE(CollectToolOutputWithin(Tool(L"oa3tool.exe"), L"oa3tool.exe /validate", m_folder.Path(), text,
                                        kActivationToolLimitMs)
                    .started);
    EXPECT_NE(text.find("OA key is NULL"), std::string::npos) << text;
    EXPECT_EQ(text.find(payloadMarker), std::string::npos);
}

TEST(CollectToolOutputTest, FailsWhenTheToolIsMissing) {
    TempFolder empty;
    std::string text = "unchanged";
    EXPECT_FALSE(CollectToolOutputWithin(ToolPath(empty.Path(), L"oa3tool.exe"), L"oa3tool.exe /validate",
                                         empty.Path(), text, kActivationToolLimitMs)
                     .started);
    EXPECT_EQ(text, "unchanged");
}

// The user's PATH lives in HKCU\Environment, theirs to change: set there for the test (the value it
// found put back after it), and in this process's own environment with a variable of its own.
class UserPathEntry {
public:
    explicit UserPathEntry(const std::wstring& folder) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                          m_key.Put(), nullptr);
        DWORD type = 0;
        DWORD size = sizeof(m_saved);
        m_existed = ::RegQueryValueExW(m_key.Get(), L"PATH", nullptr, &type, reinterpret_cast<BYTE*>(m_saved),
                                       &size) == ERROR_SUCCESS;
        m_savedType = type;
        m_savedSize = size;
        ::RegSetValueExW(m_key.Get(), L"PATH", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                         static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        std::vector<wchar_t> inherited(32767);
        ::GetEnvironmentVariableW(L"PATH", inherited.data(), static_cast<DWORD>(inherited.size()));
        m_inherited = inherited.data();
        ::SetEnvironmentVariableW(L"PATH", (folder + L";" + m_inherited).c_str());
        ::SetEnvironmentVariableW(L"BIOS_WIZARD_ONLY", L"inherited");
    }
    ~UserPathEntry() {
        if (m_existed) ::RegSetValueExW(m_key.Get(), L"PATH", 0, m_savedType, reinterpret_cast<const BYTE*>(m_saved), m_savedSize);
        else ::RegDeleteValueW(m_key.Get(), L"PATH");
        ::SetEnvironmentVariableW(L"PATH", m_inherited.c_str());
        ::SetEnvironmentVariableW(L"BIOS_WIZARD_ONLY", nullptr);
    }
    UserPathEntry(const UserPathEntry&) = delete;
    UserPathEntry& operator=(const UserPathEntry&) = delete;

private:
    UniqueHKey m_key;
    bool m_existed = false;
    DWORD m_savedType = 0;
    DWORD m_savedSize = 0;
    wchar_t m_saved[4096] = {};
    std::wstring m_inherited;
};

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// A tool gets the machine's variables: the system's PATH and folders, never the user's PATH or a
// variable of the wizard's own, which would steer where the elevated tool loads its DLLs from.
TEST_F(ToolRunTest, AToolGetsTheMachinesEnvironmentNotTheWizards) {
    const std::wstring marker = m_folder.File(L"users-own-dlls");
    const UserPathEntry userPath(marker);
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring shell = std::wstring(system) + L"\\cmd.exe";
    std::string text;
    const ToolRunResult run = CollectToolOutputWithin(shell, L"cmd.exe /c set", m_folder.Path(), text, kActivationToolLimitMs);
    ASSERT_TRUE(run.Succeeded());
    const std::wstring environment = Lower(Widen(text));
    EXPECT_EQ(environment.find(Lower(marker)), std::wstring::npos) << text;
    EXPECT_EQ(environment.find(L"bios_wizard_only"), std::wstring::npos) << text;
    const size_t path = environment.find(L"\npath=");
    ASSERT_NE(path, std::wstring::npos) << text;
    EXPECT_NE(environment.substr(path, environment.find(L'\n', path + 1) - path).find(Lower(system)), std::wstring::npos)
        << text;
    EXPECT_NE(environment.find(L"systemroot="), std::wstring::npos) << text;
}
}  // namespace
