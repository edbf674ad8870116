#pragma once
// A small HTTP/1.1 server on 127.0.0.1 inside the test process: it serves registered paths with
// the faults a real update server can show, and records every request line it receives.
#include <winsock2.h>
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Holders.h"

class TestServer {
public:
    // Listens on a free port of 127.0.0.1 and serves on its own thread until destroyed.
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool IsListening() const { return m_listener != INVALID_SOCKET; }
    unsigned short Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::wstring Url(const std::string& path) const;

    // Paths are matched without their query. An unregistered path gets 404.
    void Serve(const std::string& path, const std::string& body);  // 200 with Content-Length
    void ServeStatus(const std::string& path, int status);          // 404, 500...: a short error body
    // Announces the whole body, sends its first `sentBytes`, then resets the connection.
    void ServeReset(const std::string& path, const std::string& body, size_t sentBytes);
    // Announces the whole body, sends its first `sentBytes`, then closes the connection normally.
    void ServeTruncated(const std::string& path, const std::string& body, size_t sentBytes);
    // Reads the request and never answers, until the server stops.
    void ServeStalled(const std::string& path);
    // Sends headers at once, then the body in pieces of `pieceBytes` with a pause between them.
    void ServeSlowly(const std::string& path, const std::string& body, size_t pieceBytes, DWORD pauseMs);
    // The same after the body's first `quickBytes` have gone at once.
    void ServeQuicklyThenSlowly(const std::string& path, const std::string& body, size_t quickBytes, size_t pieceBytes,
                                DWORD pauseMs);
    // 200 with a Content-Encoding header; the body goes as given.
    void ServeEncoded(const std::string& path, const std::string& body, const std::string& encoding);
    // 200 with no length: the body ends when the connection closes.
    void ServeUnannounced(const std::string& path, const std::string& body);
    // 200 with no length and a body that never ends, until the client goes or the server stops.
    void ServeEndless(const std::string& path);
    // A redirect (301, 302...) to the Location value as given.
    void ServeRedirect(const std::string& path, int status, const std::string& location);

    // Request lines received so far, such as "GET /a.bin?skq=123 HTTP/1.1".
    std::vector<std::string> RequestLines() const;
    // The request targets (path and query) received so far.
    std::vector<std::string> RequestTargets() const;
    // Waits until at least `count` requests have arrived.
    bool WaitForRequests(size_t count, DWORD milliseconds) const;

private:
    enum class Mode { Bytes, Status, Reset, Truncate, Stall, Slow, Unannounced, Endless };
    struct Route {
        Mode mode = Mode::Bytes;
        int status = 200;
        std::string body;
        std::string extraHeaders;  // whole lines, each ending in CRLF
        size_t sentBytes = 0;  // Reset and Truncate: bytes sent before the end; Slow: sent at once
        size_t pieceBytes = 0;
        DWORD pauseMs = 0;
    };

    void AcceptLoop();
    void HandleConnection(SOCKET connection);
    void Answer(SOCKET connection, const Route& route);
    bool SendAll(SOCKET connection, const char* data, size_t size);
    bool Stopping(DWORD waitMs) const;
    void AddRoute(const std::string& path, const Route& route);

    bool m_winsockStarted = false;
    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    UniqueHandle m_stopEvent;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;  // guarded by m_mutex
    std::vector<std::string> m_requests;    // guarded by m_mutex
    std::vector<std::thread> m_connections; // guarded by m_mutex
    std::thread m_acceptThread;
};
