#pragma once
// Every network access of the wizard: a URL fetched whole into a file, with progress posted to the
// page that asked for it.
#include <windows.h>
#include <urlmon.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/Holders.h"

// The progress sink of one transfer. Besides posting progress it learns the server's status code
// and announced length, so that a transfer the platform calls finished can still be judged, and
// it keeps the binding so that a transfer can be aborted when the wizard closes.
// Made with new and counted for real: Wine lets go of it only after the transfer call returned.
class CBindCallback : public IBindStatusCallback, public IHttpNegotiate {
public:
    CBindCallback();
    virtual ~CBindCallback();
    CBindCallback(const CBindCallback&) = delete;
    CBindCallback& operator=(const CBindCallback&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IBindStatusCallback
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                         LPCWSTR statusText) override;
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format,
                                              STGMEDIUM* medium) override;
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) override;

    // IHttpNegotiate
    HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                   LPWSTR* additionalHeaders) override;
    HRESULT STDMETHODCALLTYPE OnResponse(DWORD statusCode, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                                         LPWSTR* additionalRequestHeaders) override;

    // Ends the running transfer; safe from a thread other than the transfer's.
    void AbortTransfer();
    // Tick count of the last call the platform made into this sink.
    DWORD LastSignOfLife() const { return m_lastSign.load(); }
    // True when the server answered 2xx, the binding ended without error and, where the server
    // announced a length for an unencoded body, the file holds exactly that many bytes.
    bool DeliveredWhole(const std::wstring& path) const;

    // The page that receives WM_TRANSFER_PROGRESS; null posts nothing.
    HWND m_progressWnd = nullptr;

private:
    void NoteSignOfLife() { m_lastSign = ::GetTickCount(); }

    LONG m_references = 1;
    std::atomic<DWORD> m_lastSign{::GetTickCount()};
    mutable std::mutex m_mutex;
    ComPtr<IBinding> m_binding;       // guarded by m_mutex
    bool m_stopped = false;           // guarded by m_mutex
    HRESULT m_stopResult = S_OK;      // guarded by m_mutex
    DWORD m_statusCode = 0;           // guarded by m_mutex; 0 until a response arrived
    bool m_lengthAnnounced = false;   // guarded by m_mutex
    bool m_bodyEncoded = false;       // guarded by m_mutex
    ULONGLONG m_announcedLength = 0;  // guarded by m_mutex
};

// "?skq=" and the tick count printed as a signed 32-bit number.
std::wstring QuerySuffix(DWORD tickCount);

// How long a transfer may go without any sign of life (a connection step, a response, data)
// before it is given up: Wine never ends a transfer whose connection was reset mid-body, and a
// server that stops sending would otherwise hold the run forever.
constexpr DWORD kTransferSilenceLimitMs = 60000;

// Fetches the URL, with the query suffix appended, into the file. Progress goes to progressWnd
// (may be null). True only for a complete, successful HTTP answer. Ends early, false, when the
// wizard closes or after silenceLimitMs without a sign of life. Call from a worker thread.
[[nodiscard]] bool FetchToFile(const std::wstring& url, const std::wstring& path, HWND progressWnd,
                               DWORD silenceLimitMs = kTransferSilenceLimitMs);
