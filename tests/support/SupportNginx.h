#pragma once

#include "tests/support/TempDir.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

// A real nginx (the Debian binary) on 127.0.0.1 at a free port, with a configuration, document
// root, logs and temporary files of its own in a temporary folder. It runs in the foreground as
// a child of the test and stops with it; as root its workers run as root too, so the folder
// needs no other reader.
class SupportNginx {
public:
    // The binary's path, or empty when nginx is not installed.
    static QString binary();

    // serverBlock holds the directives inside "server { }" besides "listen" and "root"; in it
    // @PORT@ stands for the port nginx listens on. Pages go in with writePage before or after.
    // listenOptions follow the address on the listen line ("ssl" for TLS, with the
    // ssl_certificate directives in serverBlock).
    explicit SupportNginx(const QString& serverBlock, const QString& listenOptions = {});
    ~SupportNginx();
    SupportNginx(const SupportNginx&) = delete;
    SupportNginx& operator=(const SupportNginx&) = delete;

    // False when nginx could not be started; error() says why (its error log).
    bool isRunning() const { return m_process.state() == QProcess::Running && m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    // Writes a file below the document root; path starts with "/".
    void writePage(const QString& path, const QByteArray& bytes) const;
    // One line per request served so far: method, path and status ("GET /a.html 200").
    QList<QByteArray> requests() const;

private:
    bool start(const QString& serverBlock, const QString& listenOptions, quint16 port);

    TempDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
