/*
 * A non-blocking TCP client with optional TLS and an optional HTTP CONNECT proxy, driven by Qt
 * socket notifiers, which reports through queued signals. Connect resolves the host (or the
 * proxy), races connection attempts over the interleaved addresses, then moves through the phases
 * Tcp, Tunnel, Handshake and Open. Outgoing TLS plaintext goes from m_toSend through a memory BIO
 * into m_netOut and then to send; plain bytes go into m_netOut directly. Incoming bytes go to
 * m_tunnelIn during the tunnel, to the read BIO under TLS, or straight to m_received, which
 * GetData hands over. Signals and deferred steps go through post, which drops them if Close has
 * run since.
 */
#include "platform/net/Winsock.h"

#include "platform/net/ProxyAnswer.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One notifier activation reads at most this much, so a fast sender can't starve the loop.
constexpr qint64 kReadBudget = 256 * 1024;
// Reading pauses while this much waits unfetched; GetData resumes it.
constexpr qint64 kHoldLimit = 1024 * 1024;
// An attempt not connected by then starts the next address beside it (RFC 8305).
constexpr int kAttemptDelayMs = 250;

// Any errno not listed here becomes sckNetworkSubsystemFailed.
int errorNumber(int err) {
    switch (err) {
    case ECONNREFUSED:
        return Winsock::sckConnectionRefused;
    case ECONNRESET:
    case EPIPE:
        return Winsock::sckConnectionReset;
    case ETIMEDOUT:
        return Winsock::sckTimedout;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return Winsock::sckNetUnreach;
    case ECONNABORTED:
        return Winsock::sckConnectAborted;
    default:
        return Winsock::sckNetworkSubsystemFailed;
    }
}

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A connection failure as a Reason names it.
QString chineseCause(int err) {
    switch (err) {
    case ECONNREFUSED:
        return QStringLiteral("连接被拒绝");
    case ETIMEDOUT:
        return QStringLiteral("连接超时");
    case ENETUNREACH:
        return QStringLiteral("网络不可达");
    case EHOSTUNREACH:
        return QStringLiteral("无法访问主机");
    case ECONNRESET:
    case EPIPE:
        return QStringLiteral("连接被重置");
    case ECONNABORTED:
        return QStringLiteral("连接被中止");
    default:
        return QStringLiteral("网络错误 (%1)").arg(errorText(err));
    }
}

// Expiry, a name or address mismatch, and an untrusted issuer each get their own cause; a mismatch
// names the host. Any other verify code is reported by its number.
QString certificateReason(long verify, const QString& host) {
    QString cause;
    switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        cause = QStringLiteral("证书已过期");
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        cause = QStringLiteral("证书不属于 %1").arg(host);
        break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        cause = QStringLiteral("证书的签发者不受信任");
        break;
    default:
        cause = QStringLiteral("证书无效 (错误 %1)").arg(verify);
        break;
    }
    return QStringLiteral("无法验证服务器证书: %1。").arg(cause);
}

// The first error OpenSSL queued for the failed handshake, as a Reason.
QString handshakeReason(unsigned long error, bool peerClosed) {
    // The tests run in order. First come protocol-version refusals, then replies that are not TLS
    // at all, then reasons in the alert range, which carry the alert the server sent and have the
    // offset subtracted to name it. After that comes a closed peer or an empty error queue (error
    // 0). Anything else falls back to OpenSSL's reason text, or its number when there is none.
    const int reason = ERR_GET_REASON(error);
    QString cause;
    if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_NO_PROTOCOLS_AVAILABLE ||
        reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || reason == SSL_R_VERSION_TOO_LOW) {
        cause = QStringLiteral("服务器不支持 TLS 1.2 或更新的协议");
    } else if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG) {
        cause = QStringLiteral("服务器的回答不是 TLS");
    } else if (reason > SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
        cause = QStringLiteral("服务器拒绝了握手 (%1)")
                    .arg(QString::fromLatin1(
                        SSL_alert_desc_string_long(reason - SSL_AD_REASON_OFFSET)));
    } else if (peerClosed || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING || error == 0) {
        cause = QStringLiteral("服务器在握手中关闭了连接");
    } else {
        const char* text = ERR_reason_error_string(error);
        cause = QStringLiteral("握手失败 (%1)")
                    .arg(text ? QString::fromLatin1(text) : QString::number(reason));
    }
    return QStringLiteral("无法建立安全连接: %1。").arg(cause);
}

// RFC 8305's order: the families take turns, the first address's family first.
QList<QHostAddress> interleaved(const QList<QHostAddress>& addresses) {
    // For example, [A4, B4, C6] with an IPv4 address first splits into mine [A4, B4] and other
    // [C6], and gives A4, C6, B4.
    if (addresses.isEmpty())
        return {};
    const auto first = addresses.first().protocol();
    QList<QHostAddress> mine, other, result;
    for (const QHostAddress& a : addresses)
        (a.protocol() == first ? mine : other) << a;
    for (qsizetype i = 0; i < qMax(mine.size(), other.size()); ++i) {
        if (i < mine.size())
            result << mine[i];
        if (i < other.size())
            result << other[i];
    }
    return result;
}

} // namespace

// The single-shot stagger timer starts the next address alongside the attempts already running
// when none has connected within kAttemptDelayMs.
Winsock::Winsock(QObject* parent) : QObject(parent), m_stagger(new QTimer(this)) {
    m_stagger->setSingleShot(true);
    m_stagger->setInterval(kAttemptDelayMs);
    connect(m_stagger, &QTimer::timeout, this, [this] { startAttempt(); });
}

Winsock::~Winsock() {
    Close();
}

// The generation is captured when the call is posted. If Close increments m_generation before
// delivery, the call is dropped.
void Winsock::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, fn = std::move(fn)] {
            if (generation == m_generation)
                fn();
        },
        Qt::QueuedConnection);
}

// The generation is incremented first, so queued posts and an in-flight lookup callback from this
// connection are ignored.
void Winsock::Close() {
    ++m_generation;
    if (m_lookupId != -1) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    // A TLS session still open says goodbye, as far as the socket takes it without waiting.
    if (m_ssl && m_fd != -1 && m_phase == Phase::Open) {
        // The close_notify is drained into m_netOut and gets one non-blocking send. Whatever the
        // socket does not take is discarded by releaseSocket.
        SSL_shutdown(m_ssl);
        drainTlsOut();
        if (!m_netOut.isEmpty())
            (void)::send(m_fd, m_netOut.constData(), m_netOut.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    releaseSocket();
    m_addresses.clear();
    m_received.clear();
    m_dataArrivalPosted = false;
    m_state = sckClosed;
}

// Each attempt's notifier is disabled and disconnected before its descriptor is closed, so no
// activation arrives for a closed or reused descriptor. deleteLater is used because this may run
// inside that notifier's own activation.
void Winsock::closeAttempts() {
    m_stagger->stop();
    for (Attempt& attempt : m_attempts) {
        if (attempt.notifier) {
            attempt.notifier->setEnabled(false);
            attempt.notifier->disconnect(this);
            attempt.notifier->deleteLater();
        }
        ::close(attempt.fd);
    }
    m_attempts.clear();
}

void Winsock::freeTls() {
    // After SSL_set_bio the SSL object owns both BIOs, so m_rbio and m_wbio are only cleared
    // below, never freed separately.
    if (m_ssl)
        SSL_free(m_ssl); // frees both memory BIOs too
    if (m_ctx)
        SSL_CTX_free(m_ctx);
    m_ssl = nullptr;
    m_ctx = nullptr;
    m_rbio = m_wbio = nullptr;
}

// Everything socket-level is reset here, while m_state, m_received and m_addresses are left alone;
// Close and fail set those themselves.
void Winsock::releaseSocket() {
    closeAttempts();
    // Notifiers stop before their descriptor is closed. They may be the very ones whose
    // activation runs now, so they are deleted later, not here.
    for (QPointer<QSocketNotifier>* notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->disconnect(this);
            (*notifier)->deleteLater();
        }
        *notifier = nullptr;
    }
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
    freeTls();
    m_phase = Phase::Idle;
    m_toSend.clear();
    m_netOut.clear();
    m_tunnelIn.clear();
    m_peerEof = false;
}

// m_state becomes sckError immediately, while Error is delivered later through post, so the method
// that failed returns before the signal runs. A Close before delivery drops the signal.
void Winsock::fail(int number, const QString& description) {
    releaseSocket();
    m_addresses.clear();
    m_state = sckError;
    post([this, number, description] { emit Error(number, description); });
}

// The phase decides how the errno is reported: tunnel errors are blamed on the proxy, handshake
// errors become TLS failures, and all others are mapped by errorNumber.
void Winsock::failIo(int err) {
    switch (m_phase) {
    case Phase::Tunnel:
        fail(sckProxyFailed, proxyFailedReason(*m_proxy, chineseCause(err)));
        return;
    case Phase::Handshake:
        fail(sckTlsFailed, QStringLiteral("无法建立安全连接: %1。").arg(chineseCause(err)));
        return;
    default:
        fail(errorNumber(err), errorText(err));
        return;
    }
}

// The state is left untouched; the caller's misuse is only reported.
void Winsock::failBadState() {
    post([this] {
        emit Error(sckBadState, QStringLiteral("Wrong protocol or connection state for the "
                                               "requested transaction or request"));
    });
}

void Winsock::Connect() {
    if (m_state != sckClosed) {
        failBadState();
        return;
    }
    // m_lastConnectErrno starts as ECONNREFUSED, so a failure before any connect call still has a
    // cause. With a proxy, host and port are the proxy's; m_remoteHost is used later for CONNECT
    // and TLS.
    m_state = sckResolvingHost;
    m_phase = Phase::Tcp;
    m_lastConnectErrno = ECONNREFUSED;
    const QString host = m_proxy ? m_proxy->host : m_remoteHost;
    m_connectPort = m_proxy ? m_proxy->port : m_remotePort;
    QHostAddress literal;
    // When m_testAddresses is non-empty it is used as is, with no lookup and no interleaving. A
    // literal address also skips the lookup. startAttempt is posted so that Connect returns before
    // any attempt runs.
    if (!m_testAddresses.isEmpty() || literal.setAddress(host)) {
        m_addresses = m_testAddresses.isEmpty() ? QList<QHostAddress>{literal} : m_testAddresses;
        post([this] { startAttempt(); });
        return;
    }
    m_lookupId =
        QHostInfo::lookupHost(host, this, [this, generation = m_generation](const QHostInfo& info) {
            // Lookup results for an older generation are ignored, and current ones are posted
            // again, so they also pass post's check.
            if (generation == m_generation)
                post([this, info] { lookedUp(info); });
        });
}

void Winsock::lookedUp(const QHostInfo& info) {
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        // Through a proxy, a failed lookup is reported as a proxy failure with its own cause, not
        // as sckHostNotFound.
        if (m_proxy)
            fail(sckProxyFailed, proxyFailedReason(*m_proxy, QStringLiteral("找不到主机")));
        else
            fail(sckHostNotFound, info.errorString());
        return;
    }
    m_addresses = interleaved(info.addresses());
    startAttempt();
}

// Takes addresses until one attempt is in flight. Addresses of unknown protocol are skipped, and
// socket or connect failures record errno and move on. The stagger timer is armed only while
// addresses remain. If the list runs out with no attempt running, the connection fails with the
// last recorded errno.
void Winsock::startAttempt() {
    m_stagger->stop();
    while (!m_addresses.isEmpty()) {
        QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(m_connectPort);
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in;
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(m_connectPort);
            Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            // A scope that is not numeric gives 0.
            in6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof *in6;
        } else {
            continue;
        }
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd == -1) {
            m_lastConnectErrno = errno;
            continue;
        }
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
        } while (rc == -1 && errno == EINTR);
        // An immediate connect (rc 0) also goes through the notifier, which reports it writable at
        // once.
        if (rc == 0 || errno == EINPROGRESS) {
            m_state = sckConnecting;
            // Writable means the attempt has ended, either way.
            Attempt attempt{fd, new QSocketNotifier(fd, QSocketNotifier::Write, this)};
            connect(attempt.notifier.data(), &QSocketNotifier::activated, this,
                    [this, fd] { attemptFinished(fd); });
            m_attempts.push_back(attempt);
            if (!m_addresses.isEmpty())
                m_stagger->start();
            return;
        }
        m_lastConnectErrno = errno;
        ::close(fd);
    }
    if (m_attempts.empty())
        connectFailed(m_lastConnectErrno);
}

// An fd that is no longer among the attempts belongs to one already dropped, so it is ignored.
// SO_ERROR gives the attempt's outcome.
void Winsock::attemptFinished(int fd) {
    auto it = std::find_if(m_attempts.begin(), m_attempts.end(),
                           [fd](const Attempt& a) { return a.fd == fd; });
    if (it == m_attempts.end())
        return;
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) == -1)
        err = errno;
    if (err != 0) {
        // A refused or failed attempt starts the next address at once.
        m_lastConnectErrno = err;
        // The attempt is copied before erase so that its notifier can still be released.
        Attempt attempt = *it;
        m_attempts.erase(it);
        attempt.notifier->setEnabled(false);
        attempt.notifier->disconnect(this);
        attempt.notifier->deleteLater();
        ::close(attempt.fd);
        // If addresses remain, the next one starts without waiting for the timer. If none remain
        // and nothing is running, startAttempt reports the failure; if others are still running,
        // they are waited for.
        if (!m_addresses.isEmpty() || m_attempts.empty())
            startAttempt();
        return;
    }
    // The first to connect wins; the others are dropped.
    QPointer<QSocketNotifier> notifier = it->notifier;
    m_attempts.erase(it);
    closeAttempts();
    m_addresses.clear();
    m_fd = fd;
    m_writeNotifier = notifier;
    tcpConnected(fd);
}

void Winsock::connectFailed(int err) {
    if (m_proxy)
        fail(sckProxyFailed, proxyFailedReason(*m_proxy, chineseCause(err)));
    else
        fail(errorNumber(err), errorText(err));
}

// The winning notifier is rewired from attemptFinished to writeReady and stays disabled until
// flushOut has bytes left to send. Only TLS through a proxy uses CONNECT; a plain connection
// through a proxy opens straight to the proxy.
void Winsock::tcpConnected(int fd) {
    m_writeNotifier->setEnabled(false);
    disconnect(m_writeNotifier.data(), nullptr, this, nullptr);
    connect(m_writeNotifier.data(), &QSocketNotifier::activated, this, [this] { writeReady(); });
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier.data(), &QSocketNotifier::activated, this, [this] { readReady(); });
    if (m_proxy && m_tls)
        startTunnel();
    else if (m_tls)
        startTls();
    else
        open();
}

void Winsock::startTunnel() {
    m_phase = Phase::Tunnel;
    // An IPv6 remote host is bracketed and names are ACE-encoded, so a request looks like "CONNECT
    // example.com:443 HTTP/1.1" followed by the same Host.
    const QString host =
        m_remoteHost.contains(u':') ? u'[' + m_remoteHost + u']' : QUrl::toAce(m_remoteHost);
    const QByteArray authority = host.toLatin1() + ':' + QByteArray::number(m_remotePort);
    QByteArray request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    const QByteArray authorization = m_proxy->authorizationValue();
    if (!authorization.isEmpty())
        request += "Proxy-Authorization: " + authorization + "\r\n";
    request += "\r\n";
    m_netOut += request;
    flushOut();
}

void Winsock::tunnelAnswer() {
    const ProxyAnswer answer = parseConnectAnswer(m_tunnelIn);
    switch (answer.result) {
    case ProxyAnswer::Result::Incomplete:
        // An incomplete answer waits for more bytes unless the proxy has already closed the
        // connection.
        if (m_peerEof)
            fail(sckProxyFailed,
                 proxyFailedReason(*m_proxy, QStringLiteral("代理服务器关闭了连接")));
        return;
    case ProxyAnswer::Result::Malformed:
    case ProxyAnswer::Result::TooLarge:
        fail(sckProxyFailed, proxyFailedReason(*m_proxy, QStringLiteral("代理服务器的回答无效")));
        return;
    case ProxyAnswer::Result::Complete:
        break;
    }
    // Any non-2xx status fails with the status and phrase as the cause, for example "407 Proxy
    // Authentication Required".
    if (answer.status / 100 != 2) {
        QString cause = QString::number(answer.status);
        if (!answer.phrase.isEmpty())
            cause += u' ' + QString::fromLatin1(answer.phrase);
        fail(sckProxyFailed, proxyFailedReason(*m_proxy, cause));
        return;
    }
    if (m_peerEof) {
        fail(sckProxyFailed, proxyFailedReason(*m_proxy, QStringLiteral("代理服务器关闭了连接")));
        return;
    }
    // The origin speaks only after our first TLS record: anything more came from the proxy.
    if (m_tunnelIn.size() > answer.length) {
        fail(sckProxyFailed, proxyFailedReason(*m_proxy, QStringLiteral("代理服务器的回答无效")));
        return;
    }
    m_tunnelIn.clear();
    startTls();
}

void Winsock::startTls() {
    m_phase = Phase::Handshake;
    ERR_clear_error();
    // Made for each connection, so the trust store is read as SSL_CERT_FILE/SSL_CERT_DIR say now.
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) {
        fail(sckTlsFailed, handshakeReason(ERR_peek_error(), false));
        return;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(m_ctx);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    m_ssl = SSL_new(m_ctx);
    m_rbio = BIO_new(BIO_s_mem());
    m_wbio = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_rbio || !m_wbio) {
        // These BIOs are not yet owned by m_ssl, so they are freed here. m_ssl and m_ctx are freed
        // by fail through freeTls.
        BIO_free(m_rbio);
        BIO_free(m_wbio);
        m_rbio = m_wbio = nullptr;
        fail(sckTlsFailed, handshakeReason(ERR_peek_error(), false));
        return;
    }
    SSL_set_bio(m_ssl, m_rbio, m_wbio);
    SSL_set_connect_state(m_ssl);
    QHostAddress address;
    if (address.setAddress(m_remoteHost)) {
        // An address is checked as an address and never sent as a name.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_remoteHost.toLatin1().constData());
    } else {
        // For a name, the same ACE form is used both for SNI and for the certificate's host check.
        const QByteArray name = QUrl::toAce(m_remoteHost);
        SSL_set_tlsext_host_name(m_ssl, name.constData());
        SSL_set1_host(m_ssl, name.constData());
    }
    driveHandshake();
}

void Winsock::driveHandshake() {
    ERR_clear_error();
    const int rc = SSL_do_handshake(m_ssl);
    const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, rc);
    // Handshake output is drained before flushing. A failed flush has already called fail, so the
    // method just returns.
    drainTlsOut();
    if (error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (!flushOut())
            return;
    }
    if (error == SSL_ERROR_NONE) {
        open();
        // Records that came with the end of the handshake are read now.
        readTls();
        return;
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return;
    // A failed verify result is reported as a certificate rejection. Otherwise the queued OpenSSL
    // error explains the failure.
    const long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) {
        fail(sckCertificateRejected, certificateReason(verify, m_remoteHost));
        return;
    }
    fail(sckTlsFailed, handshakeReason(ERR_peek_error(), m_peerEof));
}

void Winsock::open() {
    m_phase = Phase::Open;
    m_state = sckConnected;
    // Connected is queued, and any bytes already waiting are pushed out.
    post([this] { emit Connected(); });
    if (m_tls)
        writeTls();
    else
        flushOut();
}

void Winsock::SendData(const QByteArray& data) {
    // Sending is allowed only in sckConnected. TLS data is queued as plaintext in m_toSend, while
    // plain data goes straight to m_netOut.
    if (m_state != sckConnected) {
        failBadState();
        return;
    }
    if (m_tls) {
        m_toSend += data;
        writeTls();
    } else {
        m_netOut += data;
        flushOut();
    }
}

void Winsock::writeTls() {
    while (!m_toSend.isEmpty() && m_ssl) {
        ERR_clear_error();
        // Each write is capped at 1 << 20 bytes so the length fits the int parameter. Records pile
        // up in the memory write BIO until drainTlsOut, and any SSL_write failure is treated as a
        // reset.
        const int n =
            SSL_write(m_ssl, m_toSend.constData(), int(qMin<qsizetype>(m_toSend.size(), 1 << 20)));
        if (n <= 0) {
            fail(sckConnectionReset, errorText(ECONNRESET));
            return;
        }
        m_toSend.remove(0, n);
    }
    drainTlsOut();
    flushOut();
}

void Winsock::drainTlsOut() {
    if (!m_wbio)
        return;
    char buffer[16 * 1024];
    int n;
    while ((n = BIO_read(m_wbio, buffer, sizeof buffer)) > 0)
        m_netOut.append(buffer, n);
}

// Sends until m_netOut is empty or the socket would block. The write notifier is enabled only
// while bytes remain, so writeReady fires only when there is more to send. Returns false when
// there is no socket or after fail has run, and callers stop then.
bool Winsock::flushOut() {
    if (m_fd == -1)
        return false;
    while (!m_netOut.isEmpty()) {
        ssize_t n = ::send(m_fd, m_netOut.constData(), m_netOut.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_netOut.remove(0, n);
            continue;
        }
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        failIo(errno);
        return false;
    }
    m_writeNotifier->setEnabled(!m_netOut.isEmpty());
    return true;
}

void Winsock::writeReady() {
    flushOut();
}

void Winsock::readReady() {
    int err = 0;
    // Reading stops once at least kReadBudget bytes are in, at end of stream, on EAGAIN or on a
    // hard error. End of stream or an error disables the read notifier for good.
    qint64 budget = kReadBudget;
    QByteArray chunk;
    char buffer[64 * 1024];
    while (budget > 0 && !m_peerEof) {
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            chunk.append(buffer, n);
            budget -= n;
            continue;
        }
        if (n == 0)
            m_peerEof = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            err = errno;
        break;
    }
    if (m_peerEof || err != 0)
        m_readNotifier->setEnabled(false);

    switch (m_phase) {
    case Phase::Tunnel:
        // Tunnel input is capped at kMaxSize + 1 bytes, which still lets parseConnectAnswer see
        // that it is over the bound. A socket error is reported only if the answer is still
        // incomplete; otherwise the answer is judged first.
        if (m_tunnelIn.size() + chunk.size() > ProxyAnswer::kMaxSize)
            chunk.truncate(qMax<qsizetype>(0, ProxyAnswer::kMaxSize + 1 - m_tunnelIn.size()));
        m_tunnelIn += chunk;
        if (err != 0 && parseConnectAnswer(m_tunnelIn).result == ProxyAnswer::Result::Incomplete)
            failIo(err);
        else
            tunnelAnswer();
        return;
    case Phase::Handshake:
        // Marking EOF on the read BIO makes OpenSSL see the end instead of WANT_READ. If the
        // handshake finished on these bytes, the socket error still fails the now-open connection.
        BIO_write(m_rbio, chunk.constData(), int(chunk.size()));
        if (m_peerEof || err != 0)
            BIO_set_mem_eof_return(m_rbio, 0);
        driveHandshake();
        // The error came after what was read: a handshake that finished with it still fails.
        if (err != 0 && m_phase == Phase::Handshake)
            failIo(err);
        else if (err != 0 && m_state == sckConnected)
            fail(errorNumber(err), errorText(err));
        return;
    case Phase::Open:
        break;
    default:
        return;
    }

    if (m_tls) {
        // An open TLS connection is fed in the same way, and readTls announces what it decrypts
        // before any error is reported.
        BIO_write(m_rbio, chunk.constData(), int(chunk.size()));
        if (m_peerEof || err != 0)
            BIO_set_mem_eof_return(m_rbio, 0);
        readTls();
        if (err != 0 && m_state == sckConnected)
            fail(errorNumber(err), errorText(err));
        return;
    }
    m_received += chunk;
    // Bytes that came before the end are announced before it.
    if (!m_received.isEmpty())
        postDataArrival();
    if (err != 0) {
        fail(errorNumber(err), errorText(err));
        return;
    }
    // Closed is queued after any DataArrival posted above, so data is announced before the end.
    if (m_peerEof) {
        m_state = sckClosing;
        post([this] { emit Closed(); });
        return;
    }
    // Reading pauses at the hold limit until GetData takes the bytes.
    if (m_received.size() >= kHoldLimit)
        m_readNotifier->setEnabled(false);
}

void Winsock::readTls() {
    if (!m_ssl || m_state != sckConnected)
        return;
    bool closed = false;
    bool cut = false;
    char buffer[16 * 1024];
    // Decrypts until the hold limit is reached or the session needs more input.
    // SSL_ERROR_ZERO_RETURN is the peer's close_notify.
    while (m_received.size() < kHoldLimit) {
        ERR_clear_error();
        const int n = SSL_read(m_ssl, buffer, sizeof buffer);
        if (n > 0) {
            m_received.append(buffer, n);
            continue;
        }
        const int error = SSL_get_error(m_ssl, n);
        if (error == SSL_ERROR_ZERO_RETURN)
            closed = true;
        else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            cut = true; // the peer's end without close_notify, or a damaged record
        break;
    }
    // Reading can produce TLS output of its own, so it is drained and flushed. Data is announced
    // before a failure or a close is reported.
    drainTlsOut();
    if (!m_received.isEmpty())
        postDataArrival();
    if (cut) {
        fail(sckConnectionReset, errorText(ECONNRESET));
        return;
    }
    if (!flushOut())
        return;
    if (closed) {
        m_readNotifier->setEnabled(false);
        m_state = sckClosing;
        post([this] { emit Closed(); });
        return;
    }
    if (m_received.size() >= kHoldLimit)
        m_readNotifier->setEnabled(false);
}

// At most one DataArrival waits in the queue at a time.
void Winsock::postDataArrival() {
    if (m_dataArrivalPosted)
        return;
    m_dataArrivalPosted = true;
    // The count is taken on delivery, so bytes read in between are announced too.
    post([this] {
        m_dataArrivalPosted = false;
        if (!m_received.isEmpty())
            emit DataArrival(m_received.size());
    });
}

// Hands over every received byte and resumes reading unless the peer has ended. Under TLS, readTls
// is posted to decrypt records left in the session when the hold limit stopped it. Returns the
// number of bytes handed over.
qint64 Winsock::GetData(QByteArray& buf) {
    buf = std::move(m_received);
    m_received.clear();
    if (m_readNotifier && m_state == sckConnected) {
        if (!m_peerEof)
            m_readNotifier->setEnabled(true);
        // Records already received (and the end after them) wait in the TLS session.
        if (m_tls)
            post([this] { readTls(); });
    }
    return buf.size();
}
