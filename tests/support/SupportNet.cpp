/*
 * Provides external helpers for network tests. TestPki makes a throwaway certificate authority and
 * leaf certificates with the openssl tool and keeps them in its own folder. TlsNginx,
 * SupportTinyproxy and PythonTlsServer each start an outside server on a free loopback port. After
 * the attempts in each constructor, a port that never started listening is left unset. ScopedEnv
 * sets or unsets one environment variable for its lifetime and restores the old state afterwards.
 */
#include "tests/support/SupportNet.h"

#include "tests/support/SupportHttpServer.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Asks the process to end, then kills it if it has not finished within 5 s.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

TestPki::TestPki() {
    // Arguments that make a new prime256v1 EC key left unencrypted (-nodes).
    const QStringList ec = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    m_dir.write(QStringLiteral("good.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    m_dir.write(QStringLiteral("other.ext"), "subjectAltName=DNS:other.example\n");
    const QString d = m_dir.path() + u'/';
    // The && chain stops at the first failing command, whose message is then in m_error. One
    // request and key serve all four leaves. self.pem is signed with the leaf's own key, not by
    // the CA.
    const bool made =
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                QStringList{"-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
                            "/CN=R8 Test CA"}) &&
        openssl(QStringList{QStringLiteral("req")} + ec +
                QStringList{"-keyout", d + "leaf.key", "-out", d + "leaf.csr", "-subj",
                            "/CN=localhost"}) &&
        openssl({"x509", "-req", "-in", d + "leaf.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                 "-set_serial", "2", "-days", "2", "-extfile", d + "good.ext", "-out",
                 d + "good.pem"}) &&
        openssl({"x509", "-req", "-in", d + "leaf.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                 "-set_serial", "3", "-days", "2", "-extfile", d + "other.ext", "-out",
                 d + "other.pem"}) &&
        // A validity that ended a day before it began: expired whenever it is checked.
        openssl({"x509", "-req", "-in", d + "leaf.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                 "-set_serial", "4", "-days", "-1", "-extfile", d + "good.ext", "-out",
                 d + "expired.pem"}) &&
        openssl({"x509", "-req", "-in", d + "leaf.csr", "-key", d + "leaf.key", "-days", "2",
                 "-extfile", d + "good.ext", "-out", d + "self.pem"});
    // openssl() has already set m_error on a failure; this covers a failure that left no message.
    if (!made && m_error.isEmpty())
        m_error = QStringLiteral("openssl failed");
}

bool TestPki::openssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Each run may take up to 30 s; the merged output goes into the error so a failure shows
    // openssl's reason.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2")
                      .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// The path in this object's folder for the kind; a value outside the enum gives an empty string.
QString TestPki::certificate(Kind kind) const {
    switch (kind) {
    case Good:
        return m_dir.file(QStringLiteral("good.pem"));
    case WrongName:
        return m_dir.file(QStringLiteral("other.pem"));
    case SelfSigned:
        return m_dir.file(QStringLiteral("self.pem"));
    case Expired:
        return m_dir.file(QStringLiteral("expired.pem"));
    }
    return {};
}

TlsNginx::TlsNginx(const QString& certificate, const QString& key) {
    // Another process may take the probed port before nginx binds it: try a few.
    for (int attempt = 0; attempt < 3 && !isRunning(); ++attempt) {
        // A free port from closedPort; a new nginx config block is built for it on each attempt.
        m_tlsPort = SupportHttpServer::closedPort();
        const QString block =
            QStringLiteral("        listen 127.0.0.1:%1 ssl;\n"
                           "        ssl_certificate %2;\n"
                           "        ssl_certificate_key %3;\n"
                           "        location = /page { return 200 \"the page over TLS\"; }\n")
                .arg(m_tlsPort)
                .arg(certificate, key);
        m_nginx = std::make_unique<SupportNginx>(block);
        // An nginx that runs but does not accept on the port within 5 s is dropped, and the next
        // attempt uses a new port.
        if (isRunning() && !QTest::qWaitFor([this] { return loopbackAccepts(m_tlsPort); }, 5000))
            m_nginx.reset();
    }
}

SupportTinyproxy::SupportTinyproxy(const QByteArray& extraConfig) {
    // m_port stays 0 until an attempt succeeds; each attempt first stops the previous process.
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        stop(m_process);
        const quint16 port = SupportHttpServer::closedPort();
        m_dir.write(QStringLiteral("tinyproxy.conf"),
                    "Port " + QByteArray::number(port) +
                        "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n"
                        "LogLevel Connect\n" +
                        extraConfig + "\n");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -d keeps tinyproxy in the foreground, so m_process is the proxy itself and its log comes
        // through the process's output.
        m_process.start(QStringLiteral("tinyproxy"),
                        {QStringLiteral("-d"), QStringLiteral("-c"),
                         m_dir.file(QStringLiteral("tinyproxy.conf"))});
        // The wait ends early if the process exits; the final state check then rejects that
        // attempt.
        if (m_process.waitForStarted(5000) &&
            QTest::qWaitFor(
                [&] { return m_process.state() != QProcess::Running || loopbackAccepts(port); },
                5000) &&
            m_process.state() == QProcess::Running)
            m_port = port;
    }
}

SupportTinyproxy::~SupportTinyproxy() {
    stop(m_process);
}

QByteArray SupportTinyproxy::log() {
    // readAll consumes the output, so it is appended to m_log to keep the whole log across calls.
    m_log += m_process.readAll();
    return m_log;
}

PythonTlsServer::PythonTlsServer(const QString& certificate, const QString& key,
                                 const QString& mode) {
    // The script prints its kernel-chosen port as its first line. Mode "old" allows only TLS 1.0
    // and 1.1 at security level 0. The response has no Content-Length, so its body ends with the
    // connection. "notify" ends with a TLS close_notify; other modes shut the socket down without
    // one.
    const QString script = m_dir.write(QStringLiteral("server.py"), R"(
import socket, ssl, sys
cert, key, mode = sys.argv[1:4]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
if mode == 'old':
    ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(5)
    try:
        t = ctx.wrap_socket(c, server_side=True)
        got = b''
        while b'\r\n\r\n' not in got:
            part = t.recv(4096)
            if not part:
                break
            got += part
        t.sendall(b'HTTP/1.1 200 OK\r\n\r\nbody until the end')
        if mode == 'notify':
            t.unwrap().close()
        else:
            t.shutdown(socket.SHUT_RDWR)
            t.close()
    except Exception as e:
        print(e, file=sys.stderr, flush=True)
        c.close()
)");
    m_process.start(QStringLiteral("python3"), {script, certificate, key, mode});
    // The port is read from the first line printed; with no line within 10 s, m_port is left as it
    // was.
    if (m_process.waitForStarted(5000) &&
        QTest::qWaitFor([this] { return m_process.canReadLine(); }, 10000))
        m_port = quint16(m_process.readLine().trimmed().toUInt());
}

PythonTlsServer::~PythonTlsServer() {
    stop(m_process);
}

// A null value means unset. m_had records whether the variable existed, since qgetenv alone cannot
// tell an unset variable from an empty one.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    // Puts back the old value, or unsets the variable if it did not exist before.
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}
