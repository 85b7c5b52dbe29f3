/*
 * Runs a private squid proxy for a test, in the same way as the nginx helper: find the binary, try
 * up to three fresh ports, write squid.conf, a hosts file and, when a user is given, a passwd file
 * into a TempDir, start squid in the foreground and wait until its port accepts. With a user,
 * every request must pass Basic authentication through basic_ncsa_auth; without one, requests from
 * localhost are allowed. address builds the URL that clients are given, and requests reads back
 * the access log.
 */
#include "tests/support/SupportSquid.h"

#include "tests/support/SupportHttpServer.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Up to 20 s each for squid to start and for its port to accept; 5 s for each stop step.
constexpr int kStartLimitMs = 20000;
constexpr int kStopLimitMs = 5000;
constexpr int kStartAttempts = 3;
// The program squid runs to check Basic credentials against the passwd file written below.
const char kHelper[] = "/usr/lib/squid/basic_ncsa_auth";

// "$apr1$" hash of password, as basic_ncsa_auth reads it.
QByteArray apr1(const QByteArray& password) {
    // Runs "openssl passwd -apr1"; if openssl is missing, fails or times out, the output is empty
    // and the passwd line holds no hash.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-apr1"),
                                              QString::fromLatin1(password)});
    openssl.waitForFinished(10000);
    return openssl.readAllStandardOutput().trimmed();
}

} // namespace

// PATH is searched first, then /usr/sbin and /sbin; an empty result makes the constructor set
// m_error and start nothing.
QString SupportSquid::binary() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("squid"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            QStringLiteral("squid"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

SupportSquid::SupportSquid(const QByteArray& hosts, const QByteArray& user,
                           const QByteArray& password) {
    if (binary().isEmpty()) {
        m_error = QStringLiteral("squid is not installed");
        return;
    }
    // The loop ends as soon as an attempt leaves isRunning true; each failed attempt kills its
    // process and overwrites m_error with that attempt's reason.
    for (int attempt = 0; attempt < kStartAttempts && !isRunning(); ++attempt)
        start(hosts, user, password, SupportHttpServer::closedPort());
}

// SIGTERM first, then SIGKILL if squid has not ended within 5 s.
SupportSquid::~SupportSquid() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopLimitMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopLimitMs);
    }
}

bool SupportSquid::start(const QByteArray& hosts, const QByteArray& user,
                         const QByteArray& password, quint16 port) {
    const QString dir = m_dir.path();
    // As root squid works as the account "proxy": it must reach its folder and files.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                   QFileDevice::WriteOther | QFileDevice::ExeOther);
    // Rewritten on every attempt; hosts_file makes squid resolve names from this file in place of
    // /etc/hosts.
    m_dir.write(QStringLiteral("hosts"), hosts);
    // "cache deny all" stops any caching, and "shutdown_lifetime 0 seconds" lets SIGTERM end squid
    // without the usual grace period for open connections.
    QString config = QStringLiteral("http_port 127.0.0.1:@PORT@\n"
                                    "pid_filename @DIR@/squid.pid\n"
                                    "cache_log @DIR@/cache.log\n"
                                    "logformat plain %rm %ru %>Hs\n"
                                    "access_log stdio:@DIR@/access.log plain\n"
                                    "cache deny all\n"
                                    "cache_mem 8 MB\n"
                                    "hosts_file @DIR@/hosts\n"
                                    "pinger_enable off\n"
                                    "coredump_dir @DIR@\n"
                                    "netdb_filename none\n"
                                    "shutdown_lifetime 0 seconds\n");
    // Only a non-empty user adds authentication. Its http_access line goes before the localhost
    // allow because squid applies the first http_access rule that matches, so a request without
    // valid credentials is denied before localhost can allow it.
    if (!user.isEmpty()) {
        // A single "user:$apr1$..." line, the format basic_ncsa_auth reads.
        m_dir.write(QStringLiteral("passwd"), user + ':' + apr1(password) + '\n');
        config += QStringLiteral("auth_param basic program %1 @DIR@/passwd\n"
                                 "acl authed proxy_auth REQUIRED\n"
                                 "http_access deny !authed\n")
                      .arg(QString::fromLatin1(kHelper));
    }
    config += QStringLiteral("http_access allow localhost\n"
                             "http_access deny all\n");
    config.replace(QStringLiteral("@DIR@"), dir);
    config.replace(QStringLiteral("@PORT@"), QString::number(port));
    m_dir.write(QStringLiteral("squid.conf"), config.toUtf8());
    // Readable by others, so squid's own account can read them when the test runs as root; without
    // a user there is no passwd file, and setting its permissions simply fails.
    for (const char* name : {"hosts", "passwd", "squid.conf"})
        QFile::setPermissions(m_dir.file(QString::fromLatin1(name)), QFileDevice::ReadOwner |
                                                                         QFileDevice::WriteOwner |
                                                                         QFileDevice::ReadOther);

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -N keeps squid in the foreground as this process's child; -f names the configuration written
    // above.
    m_process.start(binary(), {QStringLiteral("-N"), QStringLiteral("-f"),
                               dir + QStringLiteral("/squid.conf")});
    const auto settled = [&] {
        return m_process.state() != QProcess::Running || loopbackAccepts(port);
    };
    const bool up =
        m_process.waitForStarted(kStartLimitMs) && QTest::qWaitFor(settled, kStartLimitMs);
    // settled can turn true because squid died, so the state is checked again before the port
    // counts as squid's.
    if (up && m_process.state() == QProcess::Running) {
        m_port = port;
        return true;
    }
    m_process.kill();
    m_process.waitForFinished(kStopLimitMs);
    // cache.log holds squid's own messages about why it stopped.
    m_error = QString::fromUtf8(m_process.readAll() + m_dir.read(QStringLiteral("cache.log")));
    return false;
}

QByteArray SupportSquid::address(const QByteArray& userInfo) const {
    return "http://" + (userInfo.isEmpty() ? QByteArray() : userInfo + '@') +
           "127.0.0.1:" + QByteArray::number(m_port);
}

// Each line has the "plain" format: method, URL and status, with host:port as the URL for CONNECT.
QList<QByteArray> SupportSquid::requests() const {
    QList<QByteArray> lines = m_dir.read(QStringLiteral("access.log")).split('\n');
    // The start-up probe connects and sends nothing: squid logs it with "-" for the method.
    lines.removeIf([](const QByteArray& line) { return line.isEmpty() || line.startsWith("- "); });
    return lines;
}
