#pragma once

#include "tests/support/SupportNginx.h"
#include "tests/support/TempDir.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// Servers and settings for tests of TLS and proxies: certificates made with the openssl command,
// nginx over TLS, tinyproxy, a small Python TLS server, and environment variables set for a scope.

// A certificate authority made at test time with the openssl command, and server certificates:
// good (localhost and 127.0.0.1, signed by the CA), another name's, self-signed, expired.
class TestPki {
public:
    enum Kind { Good, WrongName, SelfSigned, Expired };
    TestPki();
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // The file to name in SSL_CERT_FILE: the CA alone.
    QString caFile() const { return m_dir.file(QStringLiteral("ca.pem")); }
    QString certificate(Kind kind) const;
    QString key() const { return m_dir.file(QStringLiteral("leaf.key")); }

private:
    bool openssl(const QStringList& arguments);
    TempDir m_dir;
    QString m_error;
};

// nginx answering /page over TLS with the certificate given, on a port of its own.
class TlsNginx {
public:
    TlsNginx(const QString& certificate, const QString& key);
    bool isRunning() const { return m_nginx && m_nginx->isRunning(); }
    QString error() const { return m_nginx ? m_nginx->error() : QString(); }
    quint16 tlsPort() const { return m_tlsPort; }
    quint16 plainPort() const { return m_nginx->port(); }
    QList<QByteArray> requests() const { return m_nginx->requests(); }
    void writePage(const QString& path, const QByteArray& bytes) const {
        m_nginx->writePage(path, bytes);
    }

private:
    std::unique_ptr<SupportNginx> m_nginx;
    quint16 m_tlsPort = 0;
};

// tinyproxy on 127.0.0.1 at a free port, in the foreground, with extra configuration lines.
class SupportTinyproxy {
public:
    explicit SupportTinyproxy(const QByteArray& extraConfig = {});
    ~SupportTinyproxy();
    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // What it has logged so far (its connections and requests).
    QByteArray log();

private:
    TempDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

// A small TLS server in Python: answers one request per connection, then ends it either with
// the TLS closing message ("notify"), without it ("cut"), or speaks only TLS 1.0/1.1 ("old").
class PythonTlsServer {
public:
    PythonTlsServer(const QString& certificate, const QString& key, const QString& mode);
    ~PythonTlsServer();
    quint16 port() const { return m_port; }

private:
    TempDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};
