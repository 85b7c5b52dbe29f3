/*
 * Serves scripted HTTP replies from a loopback socket on a thread of its own. The thread accepts
 * one connection at a time, copies the current reply under the mutex and plays its steps before it
 * accepts the next. The request log, the connection count and the reply are shared with the test's
 * thread and guarded by the mutex. Every wait polls for at most one tick and checks the stop flag,
 * so the destructor's join ends soon after it sets the flag.
 */
#include "tests/support/SupportHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// kTickMs bounds how long any loop waits before it checks for a stop; kRequestLimitMs bounds the
// wait for a whole request; kLingerAfterCloseMs bounds the wait for the client's close after a
// graceful end.
constexpr int kTickMs = 20;
constexpr int kRequestLimitMs = 5000;
constexpr int kLingerAfterCloseMs = 2000;

sockaddr_in loopback(quint16 port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Reports the port the kernel chose when the socket was bound to port 0.
quint16 boundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Waits up to one tick, so that loops around it notice a stop in time.
int pollOnce(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, kTickMs);
}

} // namespace

// Every builder appends one step, in call order, and returns the reply so calls can be chained.
HttpReply& HttpReply::send(const QByteArray& bytes) {
    steps.append({Step::Send, bytes, 0});
    return *this;
}

HttpReply& HttpReply::pause(int ms) {
    steps.append({Step::Pause, {}, ms});
    return *this;
}

HttpReply& HttpReply::close() {
    steps.append({Step::Close, {}, 0});
    return *this;
}

HttpReply& HttpReply::reset() {
    steps.append({Step::Reset, {}, 0});
    return *this;
}

HttpReply& HttpReply::hold() {
    steps.append({Step::Hold, {}, 0});
    return *this;
}

HttpReply& HttpReply::withoutReadingRequest() {
    readRequest = false;
    return *this;
}

// Example: body "hi" with type "text/plain" gives the status line, "Content-Type: text/plain",
// "Content-Length: 2", "Connection: close", an empty line, then "hi".
QByteArray HttpReply::response(const QByteArray& body, const QByteArray& contentType) {
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return head + body;
}

SupportHttpServer::SupportHttpServer() : SupportHttpServer(true) {}

SupportHttpServer::SupportHttpServer(bool accepting) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel choose a free port, which port() then reports.
    sockaddr_in addr = loopback(0);
    ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A backlog of 0 holds one connection; the filler takes it, so later SYNs are dropped.
    ::listen(m_listenFd, accepting ? 16 : 0);
    m_port = boundPort(m_listenFd);
    // The filler's nonblocking connect is given up to 2 s to complete, so the queue is full before
    // the constructor returns. No thread starts here, so the destructor has nothing to join.
    if (!accepting) {
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in to = loopback(m_port);
        ::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{filler, POLLOUT, 0};
        ::poll(&p, 1, 2000);
        m_fillers.append(filler);
        return;
    }
    // Nonblocking, so accept4 after a poll cannot block when the pending connection has already
    // gone.
    setNonBlocking(m_listenFd);
    m_thread = std::thread([this] { run(); });
}

SupportHttpServer::~SupportHttpServer() {
    // Set before the join: the serving thread sees it within about one tick, even in the middle of
    // a Hold or a Pause.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_fillers)
        ::close(fd);
    ::close(m_listenFd);
}

SupportHttpServer* SupportHttpServer::neverAccepting() {
    return new SupportHttpServer(false);
}

// The port is free once the socket is closed, but another process may take it before a test binds
// it.
quint16 SupportHttpServer::closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    quint16 port = boundPort(fd);
    ::close(fd);
    return port;
}

void SupportHttpServer::setReply(const HttpReply& reply) {
    std::lock_guard lock(m_mutex);
    m_reply = reply;
}

QList<QByteArray> SupportHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int SupportHttpServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void SupportHttpServer::run() {
    while (!m_stop) {
        if (pollOnce(m_listenFd, POLLIN) <= 0)
            continue;
        // The accepted socket is nonblocking; all its reads and writes go through pollOnce.
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        HttpReply reply;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
            // The reply is copied when the connection is accepted, so a later setReply affects
            // only later connections.
            reply = m_reply;
        }
        // Served inline: the next connection waits in the listen queue until this one ends.
        serve(fd, reply);
    }
}

// Reads until the empty line after the headers, the peer's close or an error, the time limit or a
// stop. Everything received is recorded even when incomplete.
bool SupportHttpServer::readRequest(int fd) {
    QByteArray request;
    auto start = std::chrono::steady_clock::now();
    bool complete = false;
    while (!m_stop && !complete &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kRequestLimitMs)) {
        if (pollOnce(fd, POLLIN) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, n);
        complete = request.contains("\r\n\r\n");
    }
    std::lock_guard lock(m_mutex);
    m_requests.append(request);
    return complete;
}

void SupportHttpServer::serve(int fd, const HttpReply& reply) {
    // Without a complete request the connection is closed and no step is played.
    if (reply.readRequest && !readRequest(fd)) {
        ::close(fd);
        return;
    }
    // EAGAIN and EINTR are retried; MSG_NOSIGNAL turns a closed peer into an error instead of
    // SIGPIPE. A stop before the end counts as failure.
    auto sendAll = [&](const QByteArray& bytes) {
        qsizetype done = 0;
        while (!m_stop && done < bytes.size()) {
            if (pollOnce(fd, POLLOUT) <= 0)
                continue;
            ssize_t n = ::send(fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n > 0)
                done += n;
        }
        return done == bytes.size();
    };
    // Reads until the client closes, the time runs out or the server stops.
    auto drain = [&](int limitMs) {
        // A negative limit means no time limit: only the client's close or a stop ends the wait.
        auto start = std::chrono::steady_clock::now();
        while (!m_stop && (limitMs < 0 || std::chrono::steady_clock::now() - start <
                                              std::chrono::milliseconds(limitMs))) {
            if (pollOnce(fd, POLLIN) <= 0)
                continue;
            char buf[4096];
            if (::recv(fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    };
    for (const HttpReply::Step& step : reply.steps) {
        switch (step.kind) {
        case HttpReply::Step::Send:
            if (!sendAll(step.bytes)) {
                ::close(fd);
                return;
            }
            break;
        case HttpReply::Step::Pause: {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
            while (!m_stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
        case HttpReply::Step::Reset: {
            // Linger on with a zero timeout makes close drop unsent data and send a reset instead
            // of a FIN.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            return;
        }
        case HttpReply::Step::Hold:
            // Hold ends the connection without the graceful FIN below.
            drain(-1);
            ::close(fd);
            return;
        case HttpReply::Step::Close:
            break;
        }
        // A Close step leaves the loop, so any steps after it are never played.
        if (step.kind == HttpReply::Step::Close)
            break;
    }
    // A graceful end: FIN first, then wait for the client's own close so that nothing it still
    // sends is answered with a reset.
    ::shutdown(fd, SHUT_WR);
    drain(kLingerAfterCloseMs);
    ::close(fd);
}

// A blocking connect: the result is known once connect returns, and the socket is closed at once.
bool loopbackAccepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}
