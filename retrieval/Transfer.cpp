#include "retrieval/Transfer.h"

#include "app/Messages.h"
#include "platform/SystemLibrary.h"
#include "platform/Thread.h"
#include "platform/Worker.h"
#include "strings/AsciiCase.h"

namespace {
// How often a running transfer is looked at: whether the wizard is closing, whether it has gone silent.
constexpr DWORD kWatchPollMs = 50;

std::wstring Trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// The value of the first header of that name in a CRLF-separated header block.
bool FindHeader(const std::wstring& headers, const std::wstring& name, std::wstring& value) {
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find(L"\r\n", start);
        if (end == std::wstring::npos) end = headers.size();
        const std::wstring line = headers.substr(start, end - start);
        const size_t colon = line.find(L':');
        if (colon != std::wstring::npos && EqualsIgnoringAsciiCase(Trimmed(line.substr(0, colon)), name)) {
            value = Trimmed(line.substr(colon + 1));
            return true;
        }
        start = end + 2;
    }
    return false;
}

bool ParseLength(const std::wstring& text, ULONGLONG& length) {
    if (text.empty() || text.size() > 19) return false;
    length = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        length = length * 10 + static_cast<ULONGLONG>(c - L'0');
    }
    return true;
}

// Watches the transfer while the platform call blocks this thread: that call does not return for
// a server that stops sending (under Wine not even for a connection reset mid-body), and its wait
// neither calls the sink nor dispatches our messages, so only another thread can end it.
class TransferWatch {
public:
    TransferWatch(CBindCallback& sink, DWORD silenceLimitMs)
        : m_sink(sink), m_silenceLimitMs(silenceLimitMs), m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // Without a watch the transfer still runs; it only loses its limits.
        if (m_done && !m_thread.Start(&TransferWatch::Watch, this)) m_done.Reset();
    }
    ~TransferWatch() {
        if (m_done) ::SetEvent(m_done.Get());
        m_thread.Join();
    }
    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

private:
    static void Watch(void* raw) {
        auto* self = static_cast<TransferWatch*>(raw);
        while (::WaitForSingleObject(self->m_done.Get(), kWatchPollMs) == WAIT_TIMEOUT) {
            if (WorkerStopRequested() || ::GetTickCount() - self->m_sink.LastSignOfLife() > self->m_silenceLimitMs) {
                self->m_sink.AbortTransfer();
                return;
            }
        }
    }

    CBindCallback& m_sink;
    const DWORD m_silenceLimitMs;
    UniqueHandle m_done;
    CThread m_thread;
};

// Wine releases its hold on the sink through a message posted to this thread after the call has
// returned; delivering it now lets the sink go instead of lingering until the thread ends.
void DeliverPendingMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}
}  // namespace

CBindCallback::CBindCallback() = default;

CBindCallback::~CBindCallback() = default;

HRESULT CBindCallback::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback))
        *object = static_cast<IBindStatusCallback*>(this);
    else if (IsEqualIID(riid, IID_IHttpNegotiate))
        *object = static_cast<IHttpNegotiate*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CBindCallback::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_references)); }

ULONG CBindCallback::Release() {
    const LONG left = ::InterlockedDecrement(&m_references);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT CBindCallback::OnStartBinding(DWORD, IBinding* binding) {
    NoteSignOfLife();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (binding != nullptr) {
        binding->AddRef();
        *m_binding.Put() = binding;
    }
    return WorkerStopRequested() ? E_ABORT : S_OK;
}

HRESULT CBindCallback::GetPriority(LONG*) { return E_NOTIMPL; }

HRESULT CBindCallback::OnLowResource(DWORD) { return E_NOTIMPL; }

HRESULT CBindCallback::OnProgress(ULONG progress, ULONG progressMax, ULONG, LPCWSTR) {
    NoteSignOfLife();
    if (WorkerStopRequested()) return E_ABORT;
    if (m_progressWnd != nullptr)
        PostFromWorker(m_progressWnd, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(progress),
                       static_cast<LPARAM>(progressMax));
    return S_OK;
}

HRESULT CBindCallback::OnStopBinding(HRESULT result, LPCWSTR) {
    ComPtr<IBinding> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_stopResult = result;
        finished = std::move(m_binding);
    }
    return S_OK;
}

HRESULT CBindCallback::GetBindInfo(DWORD*, BINDINFO*) { return E_NOTIMPL; }

HRESULT CBindCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT CBindCallback::OnObjectAvailable(REFIID, IUnknown*) { return E_NOTIMPL; }

HRESULT CBindCallback::BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additionalHeaders) {
    NoteSignOfLife();
    if (additionalHeaders != nullptr) *additionalHeaders = nullptr;
    return S_OK;
}

HRESULT CBindCallback::OnResponse(DWORD statusCode, LPCWSTR responseHeaders, LPCWSTR,
                                  LPWSTR* additionalRequestHeaders) {
    NoteSignOfLife();
    if (additionalRequestHeaders != nullptr) *additionalRequestHeaders = nullptr;
    const std::wstring headers = responseHeaders != nullptr ? responseHeaders : L"";
    std::wstring length;
    std::wstring encoding;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusCode = statusCode;
    m_lengthAnnounced = FindHeader(headers, L"Content-Length", length) && ParseLength(length, m_announcedLength);
    // A decoded body is longer than the length the server announced for the encoded one.
    m_bodyEncoded = FindHeader(headers, L"Content-Encoding", encoding) && !encoding.empty() &&
                    !EqualsIgnoringAsciiCase(encoding, L"identity");
    // The platform goes on whatever is answered here; the status is judged when the call returns.
    return S_OK;
}

void CBindCallback::AbortTransfer() {
    ComPtr<IBinding> binding;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return;
        binding = m_binding;
    }
    if (binding) binding->Abort();
}

bool CBindCallback::DeliveredWhole(const std::wstring& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopResult != S_OK || m_statusCode < 200 || m_statusCode > 299) return false;
    if (!m_lengthAnnounced || m_bodyEncoded) return true;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return size == m_announcedLength;
}

std::wstring QuerySuffix(DWORD tickCount) {
    // Printed signed, as "%d" does: negative after about 24.8 days of uptime.
    return L"?skq=" + std::to_wstring(static_cast<int>(tickCount));
}

bool FetchToFile(const std::wstring& url, const std::wstring& path, HWND progressWnd, DWORD silenceLimitMs) {
    if (WorkerStopRequested()) return false;
    const std::wstring fullUrl = url + QuerySuffix(::GetTickCount());
    // From the system folder only: urlmon is not a known DLL (see platform/SystemLibrary.h).
    using DownloadFn = HRESULT(WINAPI*)(LPUNKNOWN, LPCWSTR, LPCWSTR, DWORD, LPBINDSTATUSCALLBACK);
    static const auto download = SystemFunction<DownloadFn>(L"urlmon.dll", "URLDownloadToFileW");
    // The firmware download's worker has set up no COM of its own.
    ComApartment apartment;
    ComPtr<CBindCallback> sink;
    *sink.Put() = new CBindCallback();
    sink->m_progressWnd = progressWnd;
    HRESULT result = E_FAIL;
    {
        TransferWatch watch(*sink.Get(), silenceLimitMs);
        result = download != nullptr ? download(nullptr, fullUrl.c_str(), path.c_str(), 0, sink.Get()) : E_FAIL;
    }
    DeliverPendingMessages();
    // Wine reports S_OK for error statuses and cut bodies, so the sink's own record decides too.
    return result == S_OK && sink->DeliveredWhole(path);
}
