#pragma once

#include "platform/net/ProxyLookup.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QHostInfo;
class QTimer;
struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

// The socket control: one TCP client connection with the control's state numbers and events.
// Lives on the UI thread. Every event is delivered from the event loop, never from inside a
// call: Connect() and SendData() report their outcome later, through the events.
//
// Built on a non-blocking POSIX socket rather than QTcpSocket, because QTcpSocket reports a
// connection reset as an ordinary close; the update check must tell a page cut off by a reset
// from a complete one.
class Winsock : public QObject {
    Q_OBJECT

public:
    // The control's state numbers (only these occur).
    enum StateConstant {
        sckClosed = 0,
        sckResolvingHost = 4,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8, // the peer has closed; the Closed event is on its way
        sckError = 9,
    };
    // The control's error numbers.
    enum ErrorConstant {
        sckBadState = 40006,
        sckNetworkSubsystemFailed = 10050,
        sckNetUnreach = 10051,
        sckConnectAborted = 10053,
        sckConnectionReset = 10054,
        sckTimedout = 10060,
        sckConnectionRefused = 10061,
        sckHostNotFound = 11001,
        // For these three the description is the complete Chinese Reason, ready to show.
        sckCertificateRejected = 40101, // "无法验证服务器证书: …。"
        sckProxyFailed = 40102,         // "无法通过代理服务器 <host:port> 连接: …。"
        sckTlsFailed = 40103,           // a handshake failure other than the certificate
    };

    explicit Winsock(QObject* parent = nullptr);
    ~Winsock() override;

    int State() const { return m_state; }
    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString& host) { m_remoteHost = host; }
    quint16 RemotePort() const { return m_remotePort; }
    void setRemotePort(quint16 port) { m_remotePort = port; }

    // Set before Connect(). With TLS on, after the TCP connection (and the proxy tunnel) comes a
    // verified TLS handshake with RemoteHost() as the name sent and checked; Connected fires
    // after it. Data in and out stays plaintext for the caller. A TLS connection that ends
    // without the closing message is the Error event with sckConnectionReset; one that ends
    // with it is the Closed event.
    void setTls(bool on) { m_tls = on; }
    bool tls() const { return m_tls; }
    // Set before Connect(): connect to the proxy instead. With TLS on, the connection first asks
    // the proxy for a tunnel ("CONNECT host:port", with Proxy-Authorization when the proxy has a
    // user), then speaks TLS to the origin. With TLS off the caller sends an absolute-form
    // request itself.
    void setProxy(const std::optional<ProxyServer>& proxy) { m_proxy = proxy; }
    const std::optional<ProxyServer>& proxy() const { return m_proxy; }
    // For tests: the addresses Connect() tries instead of looking the host name up (empty: look
    // it up).
    void setAddressesForTests(const QList<QHostAddress>& addresses) { m_testAddresses = addresses; }

    // Closes the socket, the TLS session, the proxy tunnel and every pending attempt at once; no
    // event of this connection is delivered afterwards and bytes not yet fetched are dropped.
    // State() reads 0 afterwards.
    void Close();
    // Starts connecting to RemoteHost:RemotePort; the Connected or Error event follows.
    // Outside the closed state it reports sckBadState through the Error event.
    void Connect();
    // Queues the bytes for sending. Outside the connected state it reports sckBadState.
    void SendData(const QByteArray& data);
    // Moves every byte that is ready into buf and returns their number.
    qint64 GetData(QByteArray& buf);

signals:
    void Connected();
    // bytesTotal bytes are ready for GetData.
    void DataArrival(qint64 bytesTotal);
    // The peer closed the connection; every byte sent before has been announced by DataArrival.
    void Closed();
    void Error(int number, const QString& description);

private:
    // What the connection does after TCP: the proxy's tunnel, then TLS, then the caller's data.
    enum class Phase { Idle, Tcp, Tunnel, Handshake, Open };
    // One connection attempt to one address, running beside the later ones.
    struct Attempt {
        int fd = -1;
        QPointer<QSocketNotifier> notifier;
    };

    void lookedUp(const QHostInfo& info);
    // Starts an attempt on the next address; fails the connection when none is left running.
    void startAttempt();
    void attemptFinished(int fd);
    void connectFailed(int err);
    void tcpConnected(int fd);
    void startTunnel();
    void tunnelAnswer();
    void startTls();
    void driveHandshake();
    void open();
    void readReady();
    void writeReady();
    // Decrypts what has arrived into m_received; reports the close or a cut-off.
    void readTls();
    void writeTls();
    // Sends m_netOut as far as the socket takes it; false when the connection failed.
    bool flushOut();
    void drainTlsOut();
    // Drops the connection and reports the error.
    void fail(int number, const QString& description);
    // A socket error in the current phase, reported the way that phase reports it.
    void failIo(int err);
    // Reports a call the current state does not allow; the connection stays as it is.
    void failBadState();
    // Runs fn from the event loop, unless Close() comes first.
    void post(std::function<void()> fn);
    void postDataArrival();
    void releaseSocket();
    void closeAttempts();
    void freeTls();

    bool m_tls = false;
    std::optional<ProxyServer> m_proxy;
    QList<QHostAddress> m_testAddresses;
    QString m_remoteHost;
    quint16 m_remotePort = 0;
    int m_state = sckClosed;
    Phase m_phase = Phase::Idle;
    int m_fd = -1;
    int m_lookupId = -1;
    // Bumped by Close(): events posted for an older connection are dropped on delivery.
    quint64 m_generation = 0;
    QList<QHostAddress> m_addresses;
    quint16 m_connectPort = 0;
    std::vector<Attempt> m_attempts;
    QTimer* m_stagger = nullptr;
    int m_lastConnectErrno = 0;
    QPointer<QSocketNotifier> m_readNotifier;
    QPointer<QSocketNotifier> m_writeNotifier;
    QByteArray m_received;
    // The caller's bytes not yet encrypted (TLS only).
    QByteArray m_toSend;
    // Bytes for the socket: the caller's, the tunnel request or TLS records.
    QByteArray m_netOut;
    QByteArray m_tunnelIn;
    bool m_peerEof = false;
    bool m_dataArrivalPosted = false;
    ssl_ctx_st* m_ctx = nullptr;
    ssl_st* m_ssl = nullptr;
    bio_st* m_rbio = nullptr;
    bio_st* m_wbio = nullptr;
};
