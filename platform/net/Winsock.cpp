#include "platform/net/Winsock.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QSocketNotifier>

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

} // namespace

Winsock::Winsock(QObject* parent) : QObject(parent) {}

Winsock::~Winsock() {
    Close();
}

void Winsock::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, fn = std::move(fn)] {
            if (generation == m_generation)
                fn();
        },
        Qt::QueuedConnection);
}

void Winsock::Close() {
    ++m_generation;
    if (m_lookupId != -1) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    releaseSocket();
    m_addresses.clear();
    m_received.clear();
    m_toSend.clear();
    m_dataArrivalPosted = false;
    m_state = sckClosed;
}

void Winsock::releaseSocket() {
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
}

void Winsock::fail(int number, const QString& description) {
    releaseSocket();
    m_addresses.clear();
    m_state = sckError;
    post([this, number, description] { emit Error(number, description); });
}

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
    m_state = sckResolvingHost;
    m_lastConnectErrno = ECONNREFUSED;
    QHostAddress literal;
    if (literal.setAddress(m_remoteHost)) {
        m_addresses = {literal};
        post([this] { tryNextAddress(); });
        return;
    }
    m_lookupId = QHostInfo::lookupHost(m_remoteHost, this,
                                       [this, generation = m_generation](const QHostInfo& info) {
                                           if (generation == m_generation)
                                               post([this, info] { lookedUp(info); });
                                       });
}

void Winsock::lookedUp(const QHostInfo& info) {
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        fail(sckHostNotFound, info.errorString());
        return;
    }
    m_addresses = info.addresses();
    tryNextAddress();
}

void Winsock::tryNextAddress() {
    while (!m_addresses.isEmpty()) {
        QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(m_remotePort);
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in;
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(m_remotePort);
            Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            in6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof *in6;
        } else {
            continue;
        }
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd == -1) {
            m_lastConnectErrno = errno;
            continue;
        }
        int rc;
        do {
            rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), length);
        } while (rc == -1 && errno == EINTR);
        if (rc == 0 || errno == EINPROGRESS) {
            m_state = sckConnecting;
            // Writable means the attempt has ended, either way.
            m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
            connect(m_writeNotifier.data(), &QSocketNotifier::activated, this,
                    [this] { connectFinished(); });
            return;
        }
        m_lastConnectErrno = errno;
        releaseSocket();
    }
    fail(errorNumber(m_lastConnectErrno), errorText(m_lastConnectErrno));
}

void Winsock::connectFinished() {
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &length) == -1)
        err = errno;
    if (err != 0) {
        m_lastConnectErrno = err;
        releaseSocket();
        tryNextAddress();
        return;
    }
    m_addresses.clear();
    m_state = sckConnected;
    m_writeNotifier->setEnabled(false);
    disconnect(m_writeNotifier.data(), nullptr, this, nullptr);
    connect(m_writeNotifier.data(), &QSocketNotifier::activated, this, [this] { writeReady(); });
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier.data(), &QSocketNotifier::activated, this, [this] { readReady(); });
    post([this] { emit Connected(); });
    if (!m_toSend.isEmpty())
        writeReady();
}

void Winsock::SendData(const QByteArray& data) {
    if (m_state != sckConnected) {
        failBadState();
        return;
    }
    m_toSend += data;
    writeReady();
}

void Winsock::writeReady() {
    while (!m_toSend.isEmpty()) {
        ssize_t n = ::send(m_fd, m_toSend.constData(), m_toSend.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_toSend.remove(0, n);
            continue;
        }
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fail(errorNumber(errno), errorText(errno));
        return;
    }
    m_writeNotifier->setEnabled(!m_toSend.isEmpty());
}

void Winsock::readReady() {
    bool peerClosed = false;
    int err = 0;
    qint64 budget = kReadBudget;
    char buffer[64 * 1024];
    while (budget > 0) {
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_received.append(buffer, n);
            budget -= n;
            continue;
        }
        if (n == 0)
            peerClosed = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            err = errno;
        break;
    }
    // Bytes that came before the end are announced before it.
    if (!m_received.isEmpty())
        postDataArrival();
    if (err != 0) {
        fail(errorNumber(err), errorText(err));
        return;
    }
    if (peerClosed) {
        m_readNotifier->setEnabled(false);
        m_state = sckClosing;
        post([this] { emit Closed(); });
        return;
    }
    if (m_received.size() >= kHoldLimit)
        m_readNotifier->setEnabled(false);
}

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

qint64 Winsock::GetData(QByteArray& buf) {
    buf = std::move(m_received);
    m_received.clear();
    if (m_readNotifier && m_state == sckConnected)
        m_readNotifier->setEnabled(true);
    return buf.size();
}
