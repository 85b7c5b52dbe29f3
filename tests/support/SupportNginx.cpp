/*
 * Starts a private nginx for a test and stops it again. The constructor looks for the binary, then
 * calls start up to three times, each time with a fresh port from SupportHttpServer::closedPort,
 * until isRunning holds. start writes nginx.conf into the TempDir, launches nginx in the
 * foreground and waits until the port accepts or the process ends. writePage and requests use the
 * same folder: pages go under www, and served requests are read back from access.log. The
 * destructor terminates whatever is still running, and kills it if it does not end.
 */
#include "tests/support/SupportNginx.h"

#include "tests/support/SupportHttpServer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Up to 10 s each for the process to start and for its port to accept; 5 s for each stop step.
constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 5000;
// Another process may take the free port between our probe and nginx's bind.
constexpr int kStartAttempts = 3;

} // namespace

// PATH is searched first, then /usr/sbin and /sbin, which a PATH without privileges may leave out;
// an empty result makes the constructor set m_error and start nothing.
QString SupportNginx::binary() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

SupportNginx::SupportNginx(const QString& serverBlock, const QString& listenOptions) {
    if (binary().isEmpty()) {
        m_error = QStringLiteral("nginx is not installed");
        return;
    }
    // The loop ends as soon as an attempt leaves isRunning true, so at most three nginx processes
    // run one after another. Each failed attempt kills its own process and overwrites m_error, so
    // after three failures error() gives the last attempt's reason.
    for (int attempt = 0; attempt < kStartAttempts && !isRunning(); ++attempt)
        start(serverBlock, listenOptions, SupportHttpServer::closedPort());
}

SupportNginx::~SupportNginx() {
    // A QProcess that never started, or one that a failed start already killed, needs no stopping.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, so nginx can shut down on its own; SIGKILL follows only if it is still alive
    // after 5 s.
    m_process.terminate();
    if (!m_process.waitForFinished(kStopLimitMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopLimitMs);
    }
}

// Returns true and sets m_port only if nginx is still running and accepting on port; otherwise it
// kills the process and fills m_error. Every attempt reuses the same m_dir and m_process, so the
// files from a previous try are overwritten.
bool SupportNginx::start(const QString& serverBlock, const QString& listenOptions, quint16 port) {
    const QString dir = m_dir.path();
    // The configuration below puts the document root in www and every *_temp_path in tmp, so both
    // folders are created first.
    for (const char* sub : {"www", "tmp"})
        QDir(dir).mkpath(QString::fromLatin1(sub));
    QString block = serverBlock;
    block.replace(QStringLiteral("@PORT@"), QString::number(port));
    QString config = QStringLiteral("worker_processes 1;\n"
                                    "pid @DIR@/nginx.pid;\n"
                                    "error_log @DIR@/error.log;\n"
                                    "events { worker_connections 64; }\n"
                                    "http {\n"
                                    "    default_type text/html;\n"
                                    "    log_format plain '$request_method $request_uri $status';\n"
                                    "    access_log @DIR@/access.log plain;\n"
                                    "    client_body_temp_path @DIR@/tmp/body;\n"
                                    "    proxy_temp_path @DIR@/tmp/proxy;\n"
                                    "    fastcgi_temp_path @DIR@/tmp/fastcgi;\n"
                                    "    uwsgi_temp_path @DIR@/tmp/uwsgi;\n"
                                    "    scgi_temp_path @DIR@/tmp/scgi;\n"
                                    "    server {\n"
                                    "        listen 127.0.0.1:@PORT@ @LISTEN@;\n"
                                    "        root @DIR@/www;\n"
                                    "@BLOCK@\n"
                                    "    }\n"
                                    "}\n");
    // Workers would otherwise drop to an account that can't read a folder private to root.
    if (::geteuid() == 0)
        config.prepend(QStringLiteral("user root;\n"));
    // @BLOCK@ is replaced first, so any @DIR@ or @PORT@ inside the caller's block is filled in by
    // the replacements that follow; listenOptions go in before @DIR@ for the same reason.
    config.replace(QStringLiteral("@BLOCK@"), block);
    config.replace(QStringLiteral("@LISTEN@"), listenOptions);
    config.replace(QStringLiteral("@DIR@"), dir);
    config.replace(QStringLiteral("@PORT@"), QString::number(port));
    m_dir.write(QStringLiteral("nginx.conf"), config.toUtf8());
    // nginx would otherwise append to a log left by a failed earlier attempt, and that old text
    // would end up in this attempt's m_error.
    QFile::remove(m_dir.file(QStringLiteral("error.log")));

    // Merged channels let the single readAll on failure collect both stdout and stderr.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -p sets the prefix, -e the error log used before the configuration is read, and -c the
    // configuration. "daemon off;" keeps nginx in the foreground as this QProcess's child, so
    // terminate and kill reach it.
    m_process.start(binary(), {QStringLiteral("-p"), dir, QStringLiteral("-e"),
                               dir + QStringLiteral("/error.log"), QStringLiteral("-c"),
                               dir + QStringLiteral("/nginx.conf"), QStringLiteral("-g"),
                               QStringLiteral("daemon off;")});
    const auto settled = [&] {
        return m_process.state() != QProcess::Running || loopbackAccepts(port);
    };
    const bool up =
        m_process.waitForStarted(kStartLimitMs) && QTest::qWaitFor(settled, kStartLimitMs);
    // settled can also turn true because the process died, so the state is checked again before
    // the port is taken as nginx's.
    if (up && m_process.state() == QProcess::Running) {
        m_port = port;
        return true;
    }
    m_process.kill();
    m_process.waitForFinished(kStopLimitMs);
    // The text error() reports: nginx's console output followed by its error log.
    m_error = QString::fromUtf8(m_process.readAll() + m_dir.read(QStringLiteral("error.log")));
    return false;
}

void SupportNginx::writePage(const QString& path, const QByteArray& bytes) const {
    m_dir.write(QStringLiteral("www") + path, bytes);
}

// Each access.log line has the "plain" format: method, URI, status. The final newline leaves an
// empty last piece after the split, and removeAll drops it along with any other blank line.
QList<QByteArray> SupportNginx::requests() const {
    QList<QByteArray> lines = m_dir.read(QStringLiteral("access.log")).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}
