#pragma once

#include "tests/support/TempDir.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

// A real squid (the Debian binary) on 127.0.0.1 at a free port, as the proxy of an office or a
// school: configuration, logs and a hosts file of its own in a temporary folder, no cache. It
// runs in the foreground as a child of the test and stops with it.
class SupportSquid {
public:
    // The binary's path, or empty when squid is not installed.
    static QString binary();

    // hosts: lines "address name..." that the proxy resolves, in place of /etc/hosts (so name
    // localhost too if it is wanted); a name only there is reachable through the proxy alone. With a user, the proxy answers 407 to any request without that user and
    // password (Basic).
    explicit SupportSquid(const QByteArray& hosts, const QByteArray& user = {},
                          const QByteArray& password = {});
    ~SupportSquid();
    SupportSquid(const SupportSquid&) = delete;
    SupportSquid& operator=(const SupportSquid&) = delete;

    bool isRunning() const { return m_process.state() == QProcess::Running && m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", with "user:password@" when given.
    QByteArray address(const QByteArray& userInfo = {}) const;
    // One line per request served so far: method, URL (host:port for CONNECT) and status. Squid
    // writes them when a request ends.
    QList<QByteArray> requests() const;

private:
    bool start(const QByteArray& hosts, const QByteArray& user, const QByteArray& password,
               quint16 port);

    TempDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
