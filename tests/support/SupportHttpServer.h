#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// What a scripted server does with one accepted connection, step by step.
class HttpReply {
public:
    HttpReply& send(const QByteArray& bytes);
    HttpReply& pause(int ms);
    // Ends the connection gracefully (FIN). A reply that runs out of steps closes too.
    HttpReply& close();
    // Ends the connection with a reset (RST): SO_LINGER {1, 0}, then close.
    HttpReply& reset();
    // Keeps the connection open and silent until the client closes it or the server stops.
    HttpReply& hold();
    // Answers before the request has arrived (by default the request is read first).
    HttpReply& withoutReadingRequest();

    // A whole HTTP/1.1 response: status line, the headers given, and the body.
    static QByteArray response(const QByteArray& body, const QByteArray& contentType = {});

    struct Step {
        enum Kind { Send, Pause, Close, Reset, Hold } kind;
        QByteArray bytes;
        int ms = 0;
    };
    QList<Step> steps;
    bool readRequest = true;
};

// A server on 127.0.0.1 (a free port) with scripted replies. It runs in a thread of its own, so
// its pauses and replies go on whatever the test's thread does; connections are served one after
// another, each with the reply set at the moment it is accepted. Every request (the bytes up to
// and including the empty line) is recorded.
class SupportHttpServer {
public:
    SupportHttpServer();
    ~SupportHttpServer();
    SupportHttpServer(const SupportHttpServer&) = delete;
    SupportHttpServer& operator=(const SupportHttpServer&) = delete;

    // A listener that never accepts: its accept queue is filled at once, so a new connection
    // attempt stays unanswered (the SYN is dropped and the client keeps retrying).
    static SupportHttpServer* neverAccepting();

    quint16 port() const { return m_port; }
    void setReply(const HttpReply& reply);
    QList<QByteArray> requests() const;
    int connectionCount() const;

    // A port on 127.0.0.1 where nothing listens (connection refused).
    static quint16 closedPort();

private:
    explicit SupportHttpServer(bool accepting);
    void run();
    void serve(int fd, const HttpReply& reply);
    bool readRequest(int fd);

    int m_listenFd = -1;
    quint16 m_port = 0;
    QList<int> m_fillers;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    HttpReply m_reply;
    QList<QByteArray> m_requests;
    int m_connections = 0;
    std::thread m_thread;
};

// True when something accepts connections on port of 127.0.0.1: a server started by a test is up.
bool loopbackAccepts(quint16 port);
