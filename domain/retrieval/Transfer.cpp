#include "domain/retrieval/Transfer.h"


#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "domain/files/RunLog.h"
#include "domain/retrieval/WinInetApi.h"
#include "domain/strings/AsciiCase.h"
#include "platform/Holders.h"
#include "platform/SiblingFile.h"
#include "platform/Worker.h"

namespace {
// How often the waiting worker looks whether the wizard is closing or the server has gone silent.
constexpr DWORD kWatchPollMs = 50;
constexpr DWORD kReadPieceBytes = 256 * 1024;
// A read may ask for more than has arrived only while such reads keep ending this quickly: large
// reads while the server is quick, small ones as soon as it slows, so that its silence shows.
constexpr double kQuickReadMs = 20.0;
// And never for more than a server sending this many bytes a second sends within the silence
// limit: one that slows down suddenly is still heard from in time, unless it slows below this.
constexpr unsigned long long kSlowestPaceBytesPerSecond = 4096;
constexpr int kMaxRedirects = 5;
// Longer header values (a Location, a length) are refused rather than read in part.
constexpr DWORD kMaxHeaderChars = 4096;

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

double Milliseconds() {
    LARGE_INTEGER frequency, now;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool IsHttps(const std::wstring& url) { return StartsWithIgnoringCase(url, L"https://"); }

bool ParseLength(const std::wstring& text, unsigned long long& length) {
    if (text.empty() || text.size() > 19) return false;
    length = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        length = length * 10 + static_cast<unsigned long long>(c - L'0');
    }
    return true;
}

bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header's value; false with the system's error (ERROR_HTTP_HEADER_NOT_FOUND when absent).
bool QueryHeader(HINTERNET request, DWORD info, std::wstring& value) {
    std::wstring buffer(kMaxHeaderChars, L'\0');
    DWORD bytes = kMaxHeaderChars * sizeof(wchar_t);
    if (!WinInetApi().queryInfo(request, info, &buffer[0], &bytes, nullptr)) return false;
    buffer.resize(bytes / sizeof(wchar_t));
    value = buffer;
    return true;
}

// One request chain and its body, on a pool thread of its own. Under Wine 8 neither closing the
// handles nor CancelSynchronousIo ends a blocking WinINet call, so the worker that waits for it
// must be able to leave it behind: everything the thread touches lives here, kept alive by the
// thread's own reference. The body goes piece by piece into a file of the transfer's own, which
// the worker moves over the target once the transfer is whole and the thread has let go of it.
class Transfer {
public:
    Transfer(const std::wstring& url, TransferProgress* progress, unsigned long long maxBytes, DWORD silenceLimitMs,
             UniqueHandle file)
        : m_url(url),
          m_progress(progress),
          m_maxBytes(maxBytes),
          m_maxAskAhead(static_cast<DWORD>(
              std::min<unsigned long long>(kReadPieceBytes, kSlowestPaceBytesPerSecond * silenceLimitMs / 1000))),
          m_file(std::move(file)),
          m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_session(WinInetApi().open(L"BiosUpgrade", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    [[nodiscard]] static bool Start(const std::shared_ptr<Transfer>& transfer) noexcept {
        if (!transfer->m_done || !transfer->m_session || !transfer->m_file) return false;
        auto* reference = new (std::nothrow) std::shared_ptr<Transfer>(transfer);
        if (reference == nullptr) return false;
        // A thread of the process's pool: one that a transfer before has used is ready at once,
        // where a new thread costs milliseconds.
        if (::TrySubmitThreadpoolCallback(&Transfer::Entry, reference, nullptr)) return true;
        delete reference;
        return false;
    }

    // True once the whole body is here; false at once when the wizard closes, the server has
    // been silent for longer than its limit, or the transfer has taken longer than its own.
    [[nodiscard]] bool Wait(DWORD silenceLimitMs, DWORD timeLimitMs) noexcept {
        const ULONGLONG startedAt = ::GetTickCount64();
        for (;;) {
            const DWORD waited = ::WaitForSingleObject(m_done.Get(), kWatchPollMs);
            if (waited == WAIT_OBJECT_0) return m_whole;
            // The sign of life before the clock: one that lands in between cannot be later than now.
            const ULONGLONG lastSign = m_lastSign.load();
            const ULONGLONG now = ::GetTickCount64();
            if (waited != WAIT_TIMEOUT || WorkerStopRequested() || now - lastSign > silenceLimitMs ||
                now - startedAt > timeLimitMs) {
                GiveUp();
                return false;
            }
        }
    }

private:
    static void CALLBACK Entry(PTP_CALLBACK_INSTANCE instance, void* raw) {
        const std::unique_ptr<std::shared_ptr<Transfer>> reference(static_cast<std::shared_ptr<Transfer>*>(raw));
        // A transfer left behind may block for long; the pool is told so it does not wait for it.
        ::CallbackMayRunLong(instance);
        (*reference)->Run();
    }

    void Run() {
        const bool whole = Fetch();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_request.Reset();
            m_session.Reset();
            m_file.Reset();
        }
        m_whole = whole;
        ::SetEvent(m_done.Get());
    }

    bool Fetch() {
        std::wstring url = m_url;
        for (int hop = 0; hop <= kMaxRedirects; ++hop) {
            const HINTERNET session = Session();
            if (session == nullptr) return false;
            const HINTERNET request = WinInetApi().openUrl(session, url.c_str(), nullptr, 0, kPlainRequestFlags, 0);
            if (request == nullptr) WriteRunLog(L"No answer from " + url + L": " + FailedCallText(L"InternetOpenUrlW", ::GetLastError()));
            if (request == nullptr || !Adopt(request)) return false;
            NoteSignOfLife();
            DWORD status = 0;
            DWORD size = sizeof(status);
            if (!WinInetApi().queryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
                WriteRunLog(L"No status from " + url + L": " + FailedCallText(L"HttpQueryInfoW", ::GetLastError()));
                return false;
            }
            WriteRunLog(L"HTTP " + std::to_wstring(status) + L" from " + url);
            if (!IsRedirect(status)) return status >= 200 && status <= 299 && Receive(request);
            std::wstring location;
            if (!QueryHeader(request, HTTP_QUERY_LOCATION, location) || !RedirectTarget(url, location, url))
                return false;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_request.Reset();
        }
        return false;
    }

    bool Receive(HINTERNET request) {
        std::wstring lengthText;
        unsigned long long announced = 0;
        const bool hasLength = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH, lengthText);
        if (!hasLength && ::GetLastError() != ERROR_HTTP_HEADER_NOT_FOUND) return false;
        if (hasLength && (!ParseLength(lengthText, announced) || announced > m_maxBytes)) return false;
        // One piece buffer, written out whenever it is full: memory touched for the first time
        // is dear, and a whole image held in memory would be touched only once.
        std::unique_ptr<char[]> piece(new (std::nothrow) char[kReadPieceBytes]);
        if (!piece) return false;
        DWORD filled = 0;
        DWORD pace = 0;  // how much a read may ask for, beyond what has arrived
        unsigned long long received = 0;
        for (;;) {
            // A read waits until its whole buffer is filled; asking what has arrived first makes
            // every arrival a sign of life, however slowly the server sends. While reads keep
            // ending quickly the server is ahead, and the asking is skipped: the read is bounded
            // by what a slow server sends within the silence limit all the same.
            DWORD arrived = 0;
            if (pace == 0 || m_maxAskAhead == 0) {
                if (!WinInetApi().available(request, &arrived, 0, 0)) return false;
                if (arrived == 0) break;
            }
            // One byte past the cap is enough to know the body is too long.
            const unsigned long long room = m_maxBytes - received;
            DWORD want = std::min(std::max(arrived, std::min(pace, arrived + m_maxAskAhead)), kReadPieceBytes - filled);
            if (room < want) want = static_cast<DWORD>(room + 1);
            DWORD got = 0;
            const double started = Milliseconds();
            if (!WinInetApi().read(request, piece.get() + filled, want, &got)) return false;
            const bool quick = want <= arrived || Milliseconds() - started < kQuickReadMs;
            pace = quick ? std::min(2 * std::max(want, pace), kReadPieceBytes) : 0;
            received += got;
            if (received > m_maxBytes) return false;
            if (got == 0) break;
            filled += got;
            if (filled == kReadPieceBytes && !WritePiece(piece.get(), filled)) return false;
            NoteSignOfLife();
            Report(received, announced);
        }
        // Wine ends a body cut short with a successful read of nothing.
        return WritePiece(piece.get(), filled) && (!hasLength || received == announced);
    }

    // Writes the piece's bytes to the file and empties it. Never after GiveUp: the worker then
    // removes the file, which must not be held open by a transfer it left behind.
    bool WritePiece(const char* piece, DWORD& filled) {
        std::lock_guard<std::mutex> lock(m_mutex);
        DWORD written = 0;
        const bool whole = !m_givenUp && (filled == 0 || (::WriteFile(m_file.Get(), piece, filled, &written, nullptr) &&
                                                          written == filled));
        filled = 0;
        return whole;
    }

    void Report(unsigned long long bytes, unsigned long long total) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_givenUp || m_progress == nullptr) return;
        m_progress->Received(bytes, total);
    }

    HINTERNET Session() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_givenUp ? nullptr : m_session.Get();
    }

    // Keeps the request where GiveUp can close it; closes it at once when that has happened.
    bool Adopt(HINTERNET request) {
        UniqueInternet owned(request);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_givenUp) return false;
        m_request = std::move(owned);
        return true;
    }

    // On Windows the closed handles end the blocking call at once; under Wine the call ends when
    // the server lets go, and the thread then only cleans up.
    void GiveUp() noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_givenUp = true;
        m_request.Reset();
        m_session.Reset();
        m_file.Reset();
    }

    void NoteSignOfLife() noexcept { m_lastSign = ::GetTickCount64(); }

    const std::wstring m_url;
    TransferProgress* const m_progress;
    const unsigned long long m_maxBytes;
    const DWORD m_maxAskAhead;   // bytes a read may ask for beyond what has arrived
    UniqueHandle m_file;         // guarded by m_mutex; closed before m_done is set
    const UniqueHandle m_done;
    std::atomic<ULONGLONG> m_lastSign{::GetTickCount64()};
    bool m_whole = false;        // set before m_done
    std::mutex m_mutex;
    UniqueInternet m_session;    // guarded by m_mutex
    UniqueInternet m_request;    // guarded by m_mutex
    bool m_givenUp = false;      // guarded by m_mutex
};

}  // namespace

std::wstring QuerySuffix(DWORD tickCount) {
    // Printed signed, as "%d" does: negative after about 24.8 days of uptime.
    return L"?skq=" + std::to_wstring(static_cast<int>(tickCount));
}

bool IsFetchableUrl(const std::wstring& url) noexcept {
    for (wchar_t c : url) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return StartsWithIgnoringCase(url, L"http://") || IsHttps(url);
}

bool RedirectTarget(const std::wstring& from, const std::wstring& location, std::wstring& to) {
    std::wstring next = location;
    const size_t schemeEnd = from.find(L"://");
    if (schemeEnd != std::wstring::npos && location.compare(0, 2, L"//") == 0) {
        next = from.substr(0, schemeEnd + 1) + location;
    } else if (schemeEnd != std::wstring::npos && location.compare(0, 1, L"/") == 0) {
        next = from.substr(0, from.find_first_of(L"/?#", schemeEnd + 3)) + location;
    }
    if (!IsFetchableUrl(next) || (IsHttps(from) && !IsHttps(next))) return false;
    to = next;
    return true;
}

bool FetchToFile(const std::wstring& url, const std::wstring& path, TransferProgress* progress, unsigned long long maxBytes,
                 DWORD silenceLimitMs, DWORD timeLimitMs) {
    if (WorkerStopRequested() || !IsFetchableUrl(url) || !WinInetApi().Loaded()) return false;
    // Made first: a target that cannot be written costs no request.
    SiblingFile file(path);
    if (!file.IsValid()) {
        WriteRunLog(L"No file could be made beside " + path + L" for " + url + L": " + TakeFailedCallText());
        return false;
    }
    const auto transfer = std::make_shared<Transfer>(url + QuerySuffix(::GetTickCount()), progress, maxBytes,
                                                     silenceLimitMs, file.OpenForWriting());
    if (!Transfer::Start(transfer) || !transfer->Wait(silenceLimitMs, timeLimitMs)) return false;
    if (file.MoveOverTarget()) return true;
    WriteRunLog(L"What came from " + url + L" could not take the place of " + path + L": " + TakeFailedCallText());
    return false;
}
