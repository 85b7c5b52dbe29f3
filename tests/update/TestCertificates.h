#pragma once

// A certificate authority made at test time with the openssl tool, and server certificates
// signed by it (or by themselves), for TLS servers that the checks must trust or refuse.
#include "tests/support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

class TestCertificates {
public:
    // The tool's path, or empty when openssl is not installed.
    static QString tool() { return QStandardPaths::findExecutable(QStringLiteral("openssl")); }

    TestCertificates() {
        QDir().mkpath(emptyDir());
        m_ok =
            run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=R8Ired Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"}) &&
            signed_("localhost", "DNS:localhost,DNS:notice.r8ired.test,IP:127.0.0.1") &&
            signed_("wrongname", "DNS:other.example") &&
            run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", "selfsigned.key", "-out", "selfsigned.pem", "-days", "2", "-subj",
                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    }

    bool isReady() const { return m_ok; }
    QString error() const { return m_error; }
    // The CA's certificate: the whole trust store of a check that sets SSL_CERT_FILE to it.
    QString caFile() const { return m_dir.file(QStringLiteral("ca.pem")); }
    // An empty folder, for SSL_CERT_DIR, so the system's store stays out.
    QString emptyDir() const { return m_dir.path() + QStringLiteral("/empty"); }
    // nginx directives serving the certificate named "localhost" (also for notice.r8ired.test and
    // 127.0.0.1), "wrongname" (other.example) or "selfsigned" (localhost, not from the CA).
    QString nginxDirectives(const QString& name) const {
        return QStringLiteral("ssl_certificate %1.pem; ssl_certificate_key %1.key;\n")
            .arg(m_dir.file(name));
    }

private:
    bool run(const QStringList& args) {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(tool(), args);
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            m_error = QString::fromLocal8Bit(openssl.readAll());
            return false;
        }
        return true;
    }
    bool signed_(const QString& name, const QString& altNames) {
        m_dir.write(name + QStringLiteral(".ext"),
                    ("subjectAltName=" + altNames +
                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                        .toLatin1());
        return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
               run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "2", "-out", name + ".pem", "-extfile",
                    name + ".ext"});
    }

    TempDir m_dir;
    bool m_ok = false;
    QString m_error;
};
