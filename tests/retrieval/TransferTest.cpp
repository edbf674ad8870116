/*
 * Exercises FetchToFile against a TestServer that answers in full, with an error, cut short,
 * slowly or not at all. The checks look at the returned flag, the bytes that reach the file, the
 * requests the server recorded and the progress messages that reach a window. Some tests run the
 * transfer on a bare std::thread, others on the test thread or on a worker, because the caller's
 * COM state and the worker shutdown both matter to the result. Whether workers are stopped is
 * state that outlives a single test, so the fixture reopens them before and after each one.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/Messages.h"
#include "platform/Holders.h"
#include "platform/Worker.h"
#include "retrieval/Transfer.h"
#include "stand-ins/TestServer.h"
#include "support/TempFolder.h"

namespace {
// Bytes that a text-mode or truncating path would damage: zeros, CR LF, high bytes.
std::string ImageBytes(size_t size) {
    std::string bytes(size, '\0');
    // The fixed start value makes the bytes repeatable: the same size gives the same content on
    // every run. Unsigned overflow wraps by definition, so the multiplication below is well
    // defined.
    unsigned value = 12345;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator barely vary; the lowest
        // one just alternates between 0 and 1.
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

// Runs FetchToFile on a new thread that sets up no COM, as the firmware download's worker does.
bool FetchOnPlainThread(const std::wstring& url, const std::wstring& path, HWND window = nullptr,
                        DWORD silenceLimitMs = kTransferSilenceLimitMs) {
    bool result = false;
    // COM is initialised per thread, so a fresh thread starts without it. The join must come
    // before the return, since the lambda works on this function's locals by reference.
    std::thread([&] { result = FetchToFile(url, path, window, silenceLimitMs); }).join();
    return result;
}

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The tick number of a request target "<path>?skq=<n>"; false when the target is not of that form.
bool TickOfTarget(const std::string& target, const std::string& expectedPrefix, int& tick) {
    // With the prefix "/a?x=1" the marker is "/a?x=1?skq=", so a suffix joined with "&" is
    // refused.
    const std::string marker = expectedPrefix + "?skq=";
    if (target.compare(0, marker.size(), marker) != 0) return false;
    const std::string number = target.substr(marker.size());
    if (number.empty()) return false;
    char* end = nullptr;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    // strtoll also accepts "+5", " 5", "007" and "-0"; printing the value again and comparing
    // refuses them all. A number too long for long long is clamped by strtoll and then fails the
    // int range. On failure tick keeps its old value.
    if (*end != '\0' || value < INT_MIN || value > INT_MAX || std::to_string(value) != number) return false;
    tick = static_cast<int>(value);
    return true;
}

// Each test gets its own server and folder, so request counts start at zero and no file is left
// from another test.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A sheet destroyed by an earlier test leaves workers stopped.
        ReopenWorkers();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // server that is not listening.
        ASSERT_TRUE(m_server.IsListening());
    }
    void TearDown() override { ReopenWorkers(); }

    TestServer m_server;
    TempFolder m_folder;
};

// From 2147483648 on, the printed number is the tick minus 4294967296: 3000000000 becomes
// -1294967296.
TEST(QuerySuffixTest, TickCountIsPrintedAsSigned32BitNumber) {
    const struct {
        DWORD tick;
        const wchar_t* suffix;
    } cases[] = {
        {0, L"?skq=0"},
        {123456, L"?skq=123456"},
        {2147483647u, L"?skq=2147483647"},
        {2147483648u, L"?skq=-2147483648"},
        {3000000000u, L"?skq=-1294967296"},
        {4294967295u, L"?skq=-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuerySuffix(c.tick), c.suffix) << c.tick;
}

TEST_F(TransferTest, DeliversTheServedBytesAndAsksWithTheTickCount) {
    const std::string image = ImageBytes(300000);
    m_server.Serve("/bios/image.bin", image);
    const struct {
        const char* name;
        std::string urlPath;      // as configured, before the suffix
        bool plainThread;         // no COM of its own, or the test thread's apartment
    } cases[] = {
        {"plain URL on a thread without COM", "/bios/image.bin", true},
        {"URL with a query gets a second question mark", "/bios/image.bin?x=1", true},
        {"plain URL on a thread with COM", "/bios/image.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows write to this one path. The file is deleted first, so a row that writes nothing
        // cannot pass on the bytes of the row before.
        const std::wstring target = m_folder.File(L"image.bin");
        ::DeleteFileW(target.c_str());
        // The server is shared by the rows and its list keeps growing, so each row checks for one
        // more entry than it found here.
        const size_t before = m_server.RequestLines().size();
        const DWORD tickBefore = ::GetTickCount();
        const bool fetched = c.plainThread ? FetchOnPlainThread(m_server.Url(c.urlPath), target)
                                           : FetchToFile(m_server.Url(c.urlPath), target, nullptr);
        const DWORD tickAfter = ::GetTickCount();
        EXPECT_TRUE(fetched);
        EXPECT_TRUE(ReadFileBytes(target) == image) << "the file differs from the served bytes";

        const std::vector<std::string> targets = m_server.RequestTargets();
        ASSERT_EQ(targets.size(), before + 1) << "exactly one request per transfer";
        int tick = 0;
        ASSERT_TRUE(TickOfTarget(targets.back(), c.urlPath, tick)) << targets.back();
        // Both sides are unsigned distances from tickBefore, which keeps the check right when the
        // counter wraps. With 4294967290 before and 5 after, the window is 11; a printed -1 is
        // 4294967295, at distance 5, and passes. A tick read before the window gives a huge
        // distance and fails.
        EXPECT_LE(static_cast<DWORD>(tick) - tickBefore, tickAfter - tickBefore)
            << "the number is the tick count read for this transfer";
    }
}

TEST_F(TransferTest, ComIsBalancedOnAThreadWithoutComOfItsOwn) {
    m_server.Serve("/update.xml", "<root/>");
    HRESULT laterInit = E_FAIL;
    bool fetched = false;
    std::thread([&] {
        fetched = FetchToFile(m_server.Url("/update.xml"), m_folder.File(L"update.xml"), nullptr);
        // Left in a single-threaded apartment, the thread could not join the multithreaded one.
        laterInit = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Every successful CoInitializeEx needs its own CoUninitialize, and that includes S_FALSE.
        if (SUCCEEDED(laterInit)) ::CoUninitialize();
    }).join();
    EXPECT_TRUE(fetched);
    // S_OK rather than mere success: S_FALSE would mean that the transfer left COM initialised on
    // this thread.
    EXPECT_EQ(laterInit, S_OK);
}

TEST_F(TransferTest, ServerFaultsAreFailures) {
    const std::string image = ImageBytes(200000);
    m_server.ServeStatus("/missing.bin", 404);
    m_server.ServeStatus("/broken.bin", 500);
    m_server.ServeTruncated("/truncated.bin", image, image.size() / 2);
    m_server.ServeReset("/reset-after-headers.bin", image, 0);
    m_server.ServeReset("/reset-mid-body.bin", image, image.size() / 2);
    // The port number is kept beyond the block, while the server that held it is destroyed at the
    // block's end. The "connection refused" row depends on that order.
    unsigned short closedPort = 0;
    {
        TestServer gone;
        closedPort = gone.Port();
    }
    // Wine never ends a transfer whose connection was reset mid-body; those rows end by the
    // silence limit there, and by the platform's own error on Windows.
    const DWORD silenceLimitMs = 2000;
    const struct {
        const char* name;
        std::wstring url;
    } cases[] = {
        {"404", m_server.Url("/missing.bin")},
        {"500", m_server.Url("/broken.bin")},
        {"body shorter than announced", m_server.Url("/truncated.bin")},
        {"reset after the headers", m_server.Url("/reset-after-headers.bin")},
        {"reset mid-body", m_server.Url("/reset-mid-body.bin")},
        {"connection refused", L"http://127.0.0.1:" + std::to_wstring(closedPort) + L"/image.bin"},
        {"empty URL", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(FetchOnPlainThread(c.url, m_folder.File(L"image.bin"), nullptr, silenceLimitMs));
        // The limit of 2000 ms plus 5000 ms of slack gives each row 7 seconds, so a transfer that
        // fails only after a long hang is caught too.
        EXPECT_LT(ElapsedMs(start), silenceLimitMs + 5000);
    }
}

TEST_F(TransferTest, SilenceLimitCountsSilenceNotDuration) {
    // About 3 seconds in all, never more than 150 ms without data.
    const std::string image = ImageBytes(40000);
    m_server.ServeSlowly("/slow.bin", image, 2000, 150);
    const std::wstring target = m_folder.File(L"slow.bin");
    // 40000 bytes in pieces of 2000 are 20 pieces. The limit of 1000 ms lies between one gap of
    // 150 ms and the whole 3 seconds, so a limit measured from the start would end this transfer
    // about a third of the way through.
    EXPECT_TRUE(FetchOnPlainThread(m_server.Url("/slow.bin"), target, nullptr, 1000));
    EXPECT_TRUE(ReadFileBytes(target) == image);
}

// A message-only window on the test thread that records the progress posted to it.
class ProgressWindow {
public:
    ProgressWindow() {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &ProgressWindow::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TransferTestProgressWindow";
        ::RegisterClassW(&windowClass);
        // Messages sent while the window is being created arrive before the user data is set, so
        // Procedure has to cope with a null pointer. The window belongs to the thread that creates
        // it: the same thread must pump its messages and destroy it.
        m_hwnd = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
        ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~ProgressWindow() { ::DestroyWindow(m_hwnd); }
    HWND Handle() const { return m_hwnd; }
    // Pumps this thread's messages until `finished` is set, then once more for what is still queued.
    void PumpUntil(const std::atomic<bool>& finished) {
        for (;;) {
            // The flag is read before the queue is drained. The worker sets it after its last
            // report, so once it is seen, that report is already queued and the drain below picks
            // it up. Read after the drain, the flag could hide reports posted in between.
            const bool last = finished.load();
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            // Setting the flag posts no message, so the wait below is cut off after 20 ms to look
            // at the flag again.
            if (last) return;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }

    // Bytes so far and total, in order of arrival. Procedure runs on the window's own thread, the
    // one that also reads the list, so no lock is needed.
    std::vector<std::pair<WPARAM, LPARAM>> m_reports;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_TRANSFER_PROGRESS && self != nullptr) {
            self->m_reports.emplace_back(wParam, lParam);
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND m_hwnd = nullptr;
};

TEST_F(TransferTest, ProgressArrivesAtTheWindowWithTheTotal) {
    const std::string image = ImageBytes(250000);
    m_server.Serve("/image.bin", image);
    ProgressWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    std::atomic<bool> finished{false};
    // A plain bool is enough because it is read only after the join; finished is read while the
    // worker still runs and so has to be atomic.
    bool fetched = false;
    std::thread worker([&] {
        fetched = FetchToFile(m_server.Url("/image.bin"), m_folder.File(L"image.bin"), window.Handle());
        finished = true;
    });
    window.PumpUntil(finished);
    worker.join();
    EXPECT_TRUE(fetched);

    const WPARAM total = image.size();
    ASSERT_FALSE(window.m_reports.empty());
    EXPECT_EQ(window.m_reports.back(), std::make_pair(total, static_cast<LPARAM>(total)))
        << "the last report is the whole file";
    WPARAM previous = 0;
    for (const auto& report : window.m_reports) {
        if (report.second == 0) continue;  // connection steps carry no size
        EXPECT_EQ(report.second, static_cast<LPARAM>(total));
        EXPECT_GE(report.first, previous);
        previous = report.first;
    }
}

TEST_F(TransferTest, ASinkWithoutWindowPostsNothing) {
    // What a null window would receive goes to the posting thread's own queue.
    bool queued = true;
    std::thread([&] {
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
        ComPtr<CBindCallback> sink;
        *sink.Put() = new CBindCallback();
        EXPECT_EQ(sink->OnProgress(4096, 8192, BINDSTATUS_DOWNLOADINGDATA, L""), S_OK);
        // The null window argument matters: it makes PeekMessageW return messages posted to the
        // thread itself as well as those for its windows.
        queued = ::PeekMessageW(&msg, nullptr, WM_TRANSFER_PROGRESS, WM_TRANSFER_PROGRESS, PM_REMOVE) != FALSE;
    }).join();
    EXPECT_FALSE(queued);
}

// What a page's worker sees when the wizard closes during its transfer.
struct WorkerTransfer {
    std::wstring url;
    std::wstring path;
    std::atomic<bool> done{false};
    // Starts as true, so a false seen later can only come from FetchToFile. Run stores it before
    // done, and whoever sees done set therefore reads the final result.
    std::atomic<bool> result{true};

    static UINT Run(void* raw) {
        auto* self = static_cast<WorkerTransfer*>(raw);
        self->result = FetchToFile(self->url, self->path, nullptr);
        self->done = true;
        return 0;
    }
};

TEST_F(TransferTest, ClosingTheWizardEndsARunningTransfer) {
    const std::string image = ImageBytes(400000);
    m_server.ServeSlowly("/slow.bin", image, 2000, 200);           // would take 40 s
    m_server.ServeSlowly("/silent-after-headers.bin", image, 1000, 600000);
    m_server.ServeStalled("/stalled.bin");                         // never answers
    const char* paths[] = {"/slow.bin", "/silent-after-headers.bin", "/stalled.bin"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // The row before has stopped the workers, and this row needs a running one.
        ReopenWorkers();
        const size_t before = m_server.RequestLines().size();
        WorkerTransfer transfer;
        transfer.url = m_server.Url(path);
        transfer.path = m_folder.File(L"image.bin");
        ASSERT_TRUE(AfxBeginThread(&WorkerTransfer::Run, &transfer));
        // Waiting for the request to reach the server makes sure that the close interrupts a
        // transfer and not a worker that has yet to start one.
        ASSERT_TRUE(m_server.WaitForRequests(before + 1, 10000));
        ::Sleep(500);  // the transfer is under way
        ASSERT_FALSE(transfer.done.load());

        const auto start = std::chrono::steady_clock::now();
        StopWorkersAndWait();
        // Far below the 40 seconds or ten minutes that the server would take, so only a transfer
        // that is cut off can pass.
        EXPECT_LT(ElapsedMs(start), 3000) << "the close waited for the transfer";
        EXPECT_TRUE(transfer.done.load());
        EXPECT_FALSE(transfer.result.load());
    }
}

TEST_F(TransferTest, NothingIsRequestedOnceTheWizardIsClosing) {
    m_server.Serve("/image.bin", "bytes");
    StopWorkersAndWait();
    // The thread is a plain std::thread and not one from AfxBeginThread, so the refusal has to
    // come from FetchToFile itself. The server would have answered this URL.
    EXPECT_FALSE(FetchOnPlainThread(m_server.Url("/image.bin"), m_folder.File(L"image.bin")));
    EXPECT_TRUE(m_server.RequestLines().empty());
}
}  // namespace
