// Tool runs against the stand-in tools as real child processes, each test with its own copies and
// tablet file in a folder of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashing/ToolOutput.h"
#include "flashing/ToolRun.h"
#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/StandInTablet.h"
#include "support/TempFolder.h"

namespace {
const char kProductKey[] = "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY";

// Everything a run delivered, and how many progress reports came between the chunks.
class RecordingSink : public ToolRunSink {
public:
    // Appends the chunk as text up to its NUL and keeps no pointer to it after the call.
    void OnChunk(const char* chunk) override { m_output += chunk; }
    void WhileRunning() override { ++m_reports; }
    std::string m_output;
    int m_reports = 0;
};

// What the update page will do with a displayed run: lines through the splitter.
class DisplayingSink : public ToolRunSink {
public:
    // Reset turns forwarding off, so StartForwarding has to come second.
    DisplayingSink() {
        m_lines.Reset();
        m_lines.StartForwarding();
    }
    void OnChunk(const char* chunk) override {
        // One call may bring several lines, which are cut apart after each CR LF. For "a\r\nb\r\n"
        // the first end is 1, giving three characters from 0, and the next search starts at 3.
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
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // tools.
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
    // Built from the path of m_folder, so it has to be declared after it.
    StandInTablet m_tablet{m_folder.Path()};
    // Empty until FlashCommandLine has run; a test can then compare it with the path the tool
    // received.
    std::wstring m_imagePath;
};

TEST_F(ToolRunTest, OutputArrivesWholeAndInOrderAndTheCommandLineAsGiven) {
    // The tablet starts with a table in msdm, so that finding it empty after the run shows a
    // change made by the flash.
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
    // From block 1 on the lines must follow one another without a gap, so a lost, doubled, split
    // or misplaced line fails at its number. The iterator is checked before each use because the
    // output may end early.
    for (int i = 1; i <= 3000; ++i, ++block) {
        ASSERT_NE(block, shown.end());
        ASSERT_EQ(*block, L"Block " + std::to_wstring(i) + L" written\r\n");
    }
    std::wstring allShown;
    for (const std::wstring& line : shown) allShown += line;
    // The text kept and the lines shown come from the same chunks and must agree to the last
    // character.
    EXPECT_EQ(sink.m_lines.ToolText(), allShown);
}

TEST_F(ToolRunTest, ProgressIsReportedWhileTheToolRuns) {
    // The tool waits for its gate, which only a report while it runs opens.
    class GateSink : public RecordingSink {
    public:
        explicit GateSink(const std::wstring& folder) : m_folder(folder) {}
        // Calls the base first so that reports are still counted; each later report just writes
        // the gate again.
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
        // Holds the first chunk back until the tool has ended. The process is opened before the
        // gate file is written, while the tool still waits: once it has ended, its id could no
        // longer be opened or could belong to another process. Later chunks are only recorded.
        void OnChunk(const char* chunk) override {
            RecordingSink::OnChunk(chunk);
            if (m_waited) return;
            m_waited = true;
            const DWORD pid = std::strtoul(m_tablet.Read("fptw.pid").c_str(), nullptr, 10);
            UniqueHandle tool(::OpenProcess(SYNCHRONIZE, FALSE, pid));
            TempFolderWriteTo(m_tablet.Folder(), L"gate", "");
            m_toolEnded = tool && ::WaitForSingleObject(tool.Get(), 10000) == WAIT_OBJECT_0;
        }
        const StandInTablet& m_tablet;
        bool m_waited = false;
        bool m_toolEnded = false;
    } sink(m_tablet);
    m_tablet.Write({{"mode", "gate"}});
    ASSERT_TRUE(RunTool(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink));
    // Without this the test could pass although the tool outlived the wait, and then it would say
    // nothing about output left over at the end.
    ASSERT_TRUE(sink.m_toolEnded);
    EXPECT_NE(sink.m_output.find("Verifying... done\r\nFPT Operation Passed\r\n"), std::string::npos);
}

// PATH and the current folder of this process point at a folder, restored afterwards.
class SearchPlacesAt {
public:
    explicit SearchPlacesAt(const std::wstring& folder) {
        wchar_t buffer[32768] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"PATH", buffer, 32768);
        // When the value doesn't fit, the call returns the size needed and not the length of what
        // is in the buffer, so PATH is then taken as empty.
        m_path.assign(buffer, length < 32768 ? length : 0);
        // Reuses the buffer, which is possible because PATH has already been copied out. The call
        // fills it before assign reads it, as arguments are evaluated first.
        m_current.assign(buffer, ::GetCurrentDirectoryW(32768, buffer));
        ::SetEnvironmentVariableW(L"PATH", (folder + L";" + m_path).c_str());
        ::SetCurrentDirectoryW(folder.c_str());
    }
    // Runs as well when an ASSERT leaves the test early, so later tests find the old PATH and
    // current folder.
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
    // A tool that would run if it were found: its folder becomes the current one, stands first in
    // PATH and is also passed to RunTool as the folder to run in.
    ASSERT_TRUE(plantedTablet.CopyTool(L"fptw.exe"));
    plantedTablet.Write({{"mode", ""}});
    TempFolder empty;
    // Declared after both temporary folders and so destroyed before them. The process leaves the
    // planted folder before it is removed, which Windows would refuse for a current folder.
    SearchPlacesAt searchPlaces(planted.Path());

    struct Case {
        const char* name;
        std::wstring applicationPath;
    };
    // The planted copy could answer to the bare name through PATH or the current folder, and to
    // the relative path through the current folder. The first case has a full path that leads to
    // no file.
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
    // The tool notes its arguments in the folder it lies in, so an empty note means that the
    // planted copy never started.
    EXPECT_EQ(plantedTablet.Read("fptw.args"), "");
}

TEST_F(ToolRunTest, AToolThatAsksReadsEndOfFileNotOurInput) {
    // This process's own standard input holds an answer that the tool must never see.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    UniqueHandle answerRead;
    UniqueHandle answerWrite;
    ASSERT_TRUE(::CreatePipe(answerRead.Put(), answerWrite.Put(), &inheritable, 0));
    DWORD written = 0;
    // The answer waits in the pipe and the write end stays open, so a tool reading from here would
    // get "y" and no end of file.
    ASSERT_TRUE(::WriteFile(answerWrite.Get(), "y\r\n", 3, &written, nullptr));
    const HANDLE savedInput = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, answerRead.Get());
    m_tablet.Write({{"mode", "ask"}});
    RecordingSink sink;
    // The result is only kept for now: an ASSERT at this point would leave the test with standard
    // input still set to the pipe.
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
    // Shared for reading, so that the content can be checked below while this handle is still
    // open.
    UniqueHandle file(::CreateFileW(ours.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    // An inherited handle has the same value in the child, so the number is all the tool needs to
    // try writing through it.
    m_tablet.Write({{"mode", "leak=" + std::to_string(reinterpret_cast<ULONG_PTR>(file.Get()))}});
    RecordingSink sink;
    ASSERT_TRUE(RunTool(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink));

    EXPECT_EQ(m_tablet.Read("fptw.leak"), "refused");
    // A second witness beside the tool's own note: anything written through the handle would be in
    // the file.
    EXPECT_EQ(ReadFileBytes(ours), "");
}

TEST_F(ToolRunTest, AProcessLeftHoldingTheOutputDoesNotHoldTheRun) {
    m_tablet.Write({{"mode", "grandchild"}});
    RecordingSink sink;
    ASSERT_TRUE(RunTool(Tool(L"fptw.exe"), FlashCommandLine(), m_folder.Path(), sink));

    const DWORD pid = std::strtoul(m_tablet.Read("fptw.grandchild").c_str(), nullptr, 10);
    // strtoul gives 0 for an empty note, so this catches a tool that started no process.
    ASSERT_NE(pid, 0u);
    UniqueHandle grandchild(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    ASSERT_TRUE(grandchild);
    // A wait of 0 only asks for the state, and a timeout means that the process is alive. It is
    // asked before the process is ended, and the answer is judged afterwards, so a failure leaves
    // no process behind.
    const bool stillRunning = ::WaitForSingleObject(grandchild.Get(), 0) == WAIT_TIMEOUT;
    ::TerminateProcess(grandchild.Get(), 1);
    ::WaitForSingleObject(grandchild.Get(), 5000);

    EXPECT_TRUE(stillRunning) << "the run waited for the process the tool left behind";
    EXPECT_NE(sink.m_output.find("FPT Operation Passed\r\n"), std::string::npos);
}

TEST_F(ToolRunTest, TheKeyToolFindsItsKeyFileInTheCurrentFolderGiven) {
    const std::string table = MsdmTable(kProductKey);
    m_folder.Write(L"oa3.bin", table);
    for (const wchar_t* name : {L"afuwin", L"AFUWINx64"}) {
        SCOPED_TRACE(Narrow(name));
        // Empties msdm before each round, so the second name can't pass on the table written by
        // the first.
        m_tablet.Write({{"msdm", ""}, {"mode", ""}});
        RecordingSink sink;
        // The command line names oa3.bin without a folder, so the tool finds it only through the
        // current folder passed to RunTool.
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
    ASSERT_TRUE(CollectToolOutput(Tool(L"oa3tool.exe"), L"oa3tool.exe /validate", m_folder.Path(), text));
    const size_t start = text.find(hexMarker);
    const size_t end = text.find(payloadMarker);
    ASSERT_NE(start, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    // The lengths below are unsigned, so markers in the wrong order would make the subtraction
    // wrap around.
    ASSERT_LT(start, end);
    // Takes what lies between the markers. The first is 29 characters long, so with start 100 and
    // end 400 the text begins at 129 and has 400 - 100 - 29 = 271 characters.
    EXPECT_EQ(BytesOfHex(text.substr(start + hexMarker.size(), end - start - hexMarker.size())), table);
    EXPECT_EQ(text.find("OA key is NULL"), std::string::npos);

    m_tablet.Write({{"msdm", ""}});
    // The string still holds the first run's output, so the missing payload marker below also
    // shows that it is replaced and not added to.
    ASSERT_TRUE(CollectToolOutput(Tool(L"oa3tool.exe"), L"oa3tool.exe /validate", m_folder.Path(), text));
    EXPECT_NE(text.find("OA key is NULL"), std::string::npos) << text;
    EXPECT_EQ(text.find(payloadMarker), std::string::npos);
}

TEST(CollectToolOutputTest, FailsWhenTheToolIsMissing) {
    TempFolder empty;
    // Filled beforehand to show that a failed start leaves the caller's string alone.
    std::string text = "unchanged";
    EXPECT_FALSE(CollectToolOutput(ToolPath(empty.Path(), L"oa3tool.exe"), L"oa3tool.exe /validate", empty.Path(),
                                   text));
    EXPECT_EQ(text, "unchanged");
}
}  // namespace
