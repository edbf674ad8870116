/*
 * Answers HTTP requests on the loopback address with a planned reply or a planned fault. The
 * constructor opens the listening socket and starts one accept thread, which gives each connection
 * a thread of its own; that thread reads one request, records its first line, looks up the route
 * and acts on the route's mode. The Serve functions only fill in a route and store it, so a path
 * has to be registered before the client asks for it. Routes, request lines and connection threads
 * share one mutex, and a stop event polled by the server's threads lets the destructor end them.
 */
#include "stand-ins/TestServer.h"

#include <ws2tcpip.h>

#include <chrono>

namespace {
// How often blocked socket waits look at the stop event.
constexpr long kPollMs = 20;
// Bounds a request whose blank line never comes: past 65536 bytes the connection is dropped with
// no answer and no record. The size is looked at before each read, so one more buffer of 4096
// bytes may be held.
constexpr size_t kMaxRequestBytes = 64 * 1024;

// Closes the socket on each way out of HandleConnection, which has many early returns. Copying is
// off because two owners would close the same handle twice.
class SocketOwner {
public:
    explicit SocketOwner(SOCKET s) : m_socket(s) {}
    ~SocketOwner() { Close(); }
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;
    SOCKET Get() const { return m_socket; }
    void Close() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    // A linger time of 0 makes the close send RST instead of FIN.
    void Reset() {
        if (m_socket == INVALID_SOCKET) return;
        linger abortive = {1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof(abortive));
        Close();
    }

private:
    SOCKET m_socket;
};

// True when the socket has something to read (or was closed) within the wait.
bool Readable(SOCKET s, long waitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Seconds and microseconds: a wait of 20 ms gives {0, 20000}, one of 1000 ms gives {1, 0}. An
    // error from select counts as not readable.
    timeval timeout = {waitMs / 1000, (waitMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &timeout) > 0;
}

std::string StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Without a length when contentLength is npos; extraHeaders are whole lines.
std::string Headers(int status, size_t contentLength, const std::string& extraHeaders = std::string()) {
    std::string headers = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                          "\r\nContent-Type: application/octet-stream\r\n";
    // Without this line the client can only take the close of the connection as the end of the
    // body, which Unannounced and Endless rely on.
    if (contentLength != std::string::npos) headers += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    return headers + extraHeaders + "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
}
}  // namespace

// The event is manual-reset, so one SetEvent in the destructor releases all waiting threads and
// stays set for later checks.
TestServer::TestServer() : m_stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    WSADATA data;
    m_winsockStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!m_winsockStarted || !m_stopEvent) return;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    int length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(listener);
        return;
    }
    // Set only after bind, listen and getsockname have all worked, so a failed start leaves an
    // invalid socket, port 0 and no accept thread. The thread starts last because it reads
    // m_listener.
    m_listener = listener;
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
    if (m_stopEvent) ::SetEvent(m_stopEvent.Get());
    // The accept thread ends first, so that no connection can be added while the list is taken and
    // joined.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock but joined without it: a connection thread may still need the
        // mutex to record its request, and joining while holding it would deadlock.
        connections.swap(m_connections);
    }
    for (std::thread& t : connections) t.join();
    if (m_listener != INVALID_SOCKET) ::closesocket(m_listener);
    if (m_winsockStarted) ::WSACleanup();
}

std::wstring TestServer::Url(const std::string& path) const {
    return L"http://127.0.0.1:" + std::to_wstring(m_port) + std::wstring(path.begin(), path.end());
}

void TestServer::AddRoute(const std::string& path, const Route& route) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces an earlier route of the same path. A reply under way keeps its own copy, so the
    // change only affects later requests.
    m_routes[path] = route;
}

void TestServer::Serve(const std::string& path, const std::string& body) {
    Route route;
    route.body = body;
    AddRoute(path, route);
}

void TestServer::ServeStatus(const std::string& path, int status) {
    Route route;
    route.mode = Mode::Status;
    route.status = status;
    route.body = "<html><body>" + std::to_string(status) + " " + StatusText(status) + "</body></html>";
    AddRoute(path, route);
}

void TestServer::ServeReset(const std::string& path, const std::string& body, size_t sentBytes) {
    Route route;
    route.mode = Mode::Reset;
    route.body = body;
    route.sentBytes = sentBytes;
    AddRoute(path, route);
}

void TestServer::ServeTruncated(const std::string& path, const std::string& body, size_t sentBytes) {
    Route route;
    route.mode = Mode::Truncate;
    route.body = body;
    route.sentBytes = sentBytes;
    AddRoute(path, route);
}

void TestServer::ServeStalled(const std::string& path) {
    Route route;
    route.mode = Mode::Stall;
    AddRoute(path, route);
}

void TestServer::ServeSlowly(const std::string& path, const std::string& body, size_t pieceBytes, DWORD pauseMs) {
    ServeQuicklyThenSlowly(path, body, 0, pieceBytes, pauseMs);
}

void TestServer::ServeQuicklyThenSlowly(const std::string& path, const std::string& body, size_t quickBytes,
                                        size_t pieceBytes, DWORD pauseMs) {
    Route route;
    route.mode = Mode::Slow;
    route.body = body;
    // Kept within the body, because HandleConnection sends this many bytes straight from its
    // start.
    route.sentBytes = std::min(quickBytes, body.size());
    // A piece of 0 bytes would never move the sending loop forward.
    route.pieceBytes = pieceBytes == 0 ? 1 : pieceBytes;
    route.pauseMs = pauseMs;
    AddRoute(path, route);
}

void TestServer::ServeEncoded(const std::string& path, const std::string& body, const std::string& encoding) {
    Route route;
    route.body = body;
    route.extraHeaders = "Content-Encoding: " + encoding + "\r\n";
    AddRoute(path, route);
}

void TestServer::ServeUnannounced(const std::string& path, const std::string& body) {
    Route route;
    route.mode = Mode::Unannounced;
    route.body = body;
    AddRoute(path, route);
}

void TestServer::ServeEndless(const std::string& path) {
    Route route;
    route.mode = Mode::Endless;
    route.body = std::string(64 * 1024, 'x');
    AddRoute(path, route);
}

void TestServer::ServeRedirect(const std::string& path, int status, const std::string& location) {
    Route route;
    route.mode = Mode::Status;
    route.status = status;
    route.extraHeaders = "Location: " + location + "\r\n";
    AddRoute(path, route);
}

std::vector<std::string> TestServer::RequestLines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> TestServer::RequestTargets() const {
    std::vector<std::string> targets;
    // Works on the copy that RequestLines() makes under its own lock; taking the mutex here as
    // well would lock it twice in one thread.
    for (const std::string& line : RequestLines()) {
        const size_t first = line.find(' ');
        const size_t last = line.rfind(' ');
        // For "GET /a.bin?skq=123 HTTP/1.1" the spaces are at 3 and 18, so 14 characters from 4
        // are taken: "/a.bin?skq=123". A line without two spaces gives an empty entry, which keeps
        // the positions equal to those of RequestLines().
        targets.push_back(first != std::string::npos && last > first ? line.substr(first + 1, last - first - 1)
                                                                      : std::string());
    }
    return targets;
}

bool TestServer::WaitForRequests(size_t count, DWORD milliseconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Looked at before the deadline, so a wait of 0 ms still makes one check. A request
            // counts once it is recorded, which may be before its answer has gone out.
            if (m_requests.size() >= count) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::Sleep(10);
    }
}

bool TestServer::Stopping(DWORD waitMs) const {
    return ::WaitForSingleObject(m_stopEvent.Get(), waitMs) == WAIT_OBJECT_0;
}

void TestServer::AcceptLoop() {
    while (!Stopping(0)) {
        // The short wait keeps accept from blocking, so the loop sees the stop event within about
        // 20 ms.
        if (!Readable(m_listener, kPollMs)) continue;
        SOCKET connection = ::accept(m_listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread takes over the socket and closes it. Its handle stays in the list until the
        // destructor joins it.
        m_connections.emplace_back([this, connection] { HandleConnection(connection); });
    }
}

void TestServer::HandleConnection(SOCKET raw) {
    SocketOwner connection(raw);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (Stopping(0) || request.size() > kMaxRequestBytes) return;
        if (!Readable(connection.Get(), kPollMs)) continue;
        const int received = ::recv(connection.Get(), buffer, sizeof(buffer), 0);
        if (received <= 0) return;
        request.append(buffer, static_cast<size_t>(received));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    // Stands when no route matches: a 404 with an empty body.
    Route route;
    route.mode = Mode::Status;
    route.status = 404;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before anything is sent, so a client that has its answer will find its request
        // in the list.
        m_requests.push_back(line);
        const size_t first = line.find(' ');
        const size_t last = line.rfind(' ');
        std::string target = first != std::string::npos && last > first ? line.substr(first + 1, last - first - 1) : "";
        // The query is cut off for the lookup only: "/a.bin?skq=123" finds the route "/a.bin",
        // while the recorded line keeps it.
        target = target.substr(0, target.find('?'));
        const auto found = m_routes.find(target);
        if (found != m_routes.end()) route = found->second;
    }
    switch (route.mode) {
    case Mode::Bytes:
    case Mode::Status:
    case Mode::Unannounced: {
        const size_t length = route.mode == Mode::Unannounced ? std::string::npos : route.body.size();
        const std::string reply = Headers(route.status, length, route.extraHeaders) + route.body;
        SendAll(connection.Get(), reply.data(), reply.size());
        ::shutdown(connection.Get(), SD_SEND);
        // Lets the client read everything before the socket goes.
        while (!Stopping(0) && Readable(connection.Get(), 1000)) {
            if (::recv(connection.Get(), buffer, sizeof(buffer), 0) <= 0) break;
        }
        break;
    }
    case Mode::Reset:
    case Mode::Truncate: {
        // The length announced is that of the whole body, so the client can tell that bytes are
        // missing. A sentBytes beyond the end sends the whole body.
        const std::string reply = Headers(200, route.body.size()) + route.body.substr(0, route.sentBytes);
        SendAll(connection.Get(), reply.data(), reply.size());
        if (route.mode == Mode::Reset) {
            ::Sleep(100);  // the bytes sent are seen before the reset
            connection.Reset();
        } else {
            ::shutdown(connection.Get(), SD_SEND);
            while (!Stopping(0) && Readable(connection.Get(), 1000)) {
                if (::recv(connection.Get(), buffer, sizeof(buffer), 0) <= 0) break;
            }
        }
        break;
    }
    case Mode::Stall:
        // Holds this thread, with the connection open and silent, until the destructor sets the
        // event.
        Stopping(INFINITE);
        connection.Reset();
        break;
    case Mode::Slow: {
        const std::string headers = Headers(200, route.body.size());
        if (!SendAll(connection.Get(), headers.data(), headers.size())) return;
        if (!SendAll(connection.Get(), route.body.data(), route.sentBytes)) return;
        // With a body of 10 bytes, 4 sent at once and pieces of 4, this sends 4 bytes from offset
        // 4 and 2 from offset 8. The pause also follows the last piece, and a stop during it
        // resets the connection.
        for (size_t at = route.sentBytes; at < route.body.size(); at += route.pieceBytes) {
            const size_t piece = std::min(route.pieceBytes, route.body.size() - at);
            if (!SendAll(connection.Get(), route.body.data() + at, piece)) return;
            if (Stopping(route.pauseMs)) {
                connection.Reset();
                return;
            }
        }
        ::shutdown(connection.Get(), SD_SEND);
        break;
    }
    case Mode::Endless: {
        const std::string headers = Headers(200, std::string::npos);
        if (!SendAll(connection.Get(), headers.data(), headers.size())) return;
        // Ends with a failed send once the client has gone.
        while (!Stopping(0) && SendAll(connection.Get(), route.body.data(), route.body.size())) {
        }
        // A normal close would look like the proper end of a body that has no announced length.
        connection.Reset();
        break;
    }
    }
}

bool TestServer::SendAll(SOCKET connection, const char* data, size_t size) {
    while (size > 0) {
        // send may take less than it is offered, so the loop goes on from where it stopped. Its
        // length is an int, hence pieces of at most 1 MiB.
        const int sent = ::send(connection, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}
