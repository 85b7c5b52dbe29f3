#pragma once

#include "platform/net/ProxyLookup.h"
#include "platform/net/Winsock.h"
#include "update/HttpResponse.h"
#include "update/UpdateAddress.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <optional>

// What a check needs of its window.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    // Replaces the whole text of txInfo and puts the selection start at 0.
    virtual void setInfoText(const QString& text) = 0;
    // The "您有新的更新消息!" information box, owned by the window; returns when it is closed.
    virtual void informNewNotice() = 0;
};

// Set by the build: the parts of R8_UPDATE_URL.
inline const QString kUpdateScheme = QStringLiteral(R8_UPDATE_SCHEME);
inline const QString kUpdateHost = QStringLiteral(R8_UPDATE_HOST);
inline constexpr quint16 kUpdatePort = R8_UPDATE_PORT;
inline const QByteArray kUpdatePath = QByteArrayLiteral(R8_UPDATE_PATH);
inline constexpr int kWaitLimitMs = 10000; // the longest silence a wait accepts
// The longest a whole check may take, from the press to the end of the transfer, whatever a
// server trickles.
inline constexpr int kCheckLimitMs = 60000;
// Received data beyond this, or a compressed page that inflates beyond it, ends the check as a
// failed transfer.
inline constexpr qsizetype kMaxReceived = 8 * 1024 * 1024;
// Redirects followed in one check; one more ends it with the moved Reason.
inline constexpr int kMaxRedirects = 5;

// Where the update page lives and how long a check waits: the product's, unless a test pointed
// the checks elsewhere. The scheme is plain http unless a test names one; updateEndpoint()
// gives the product's own.
struct UpdateEndpoint {
    QString host = kUpdateHost;
    quint16 port = kUpdatePort;
    int waitLimitMs = kWaitLimitMs;
    QByteArray path = kUpdatePath;
    QString scheme = QStringLiteral("http");
    int checkLimitMs = kCheckLimitMs;
};

UpdateEndpoint updateEndpoint();
// The product's page as the build set it, R8_UPDATE_URL.
QString updatePageUrl();
// For tests only: every later check uses this endpoint; nullopt restores the product's.
void setUpdateEndpointForTests(const std::optional<UpdateEndpoint>& endpoint);

// The press of cmDetect: read the stored notice, fetch the update page over wsc (following
// redirects, a new connection each), then show and store the notice or show the failure
// display. One per window; it owns the socket.
// Runs on the UI thread and pumps events while it waits, so the window stays responsive.
class UpdateCheck : public QObject {
    Q_OBJECT

public:
    // workingFolder ends with "/"; the notice is kept in its "kaplet.cfg".
    explicit UpdateCheck(const QString& workingFolder, QObject* parent = nullptr);

    // Runs one whole check and returns when it is over. A press while a check runs starts
    // nothing. Errors of the configuration file end the program (AppError), as everywhere.
    void cmDetect_Click(UpdateView& view);
    bool isRunning() const { return m_running; }
    // For a window that closes during a check: the socket is closed and the running check
    // returns at once without touching its view again, storing anything or showing a box.
    // The check object itself must stay alive until cmDetect_Click has returned.
    void abort();

private:
    // The transfer: the received bytes once the response's framing says it is complete or the
    // server closed, or nullopt for a failure (m_failureReason then says why, or is empty).
    std::optional<QByteArray> download(UpdateView& view, const UpdateTarget& target);
    // Waits for the next Connected or DataArrival event, at most the endpoint's limit of
    // silence and never past the whole check's deadline (on a monotonic clock). True also when
    // the server has closed or the response is complete; false after an error, an abort or a
    // limit (the socket is then closed).
    bool WaitSocket();

    // What woke the latest wait. Ordered by weight: a later event only replaces a lighter one,
    // so an error outweighs a chunk served in the same round, and an abort outweighs all and
    // stays until the next check starts.
    enum class Wake { Nothing, Connected, DataArrived, PeerClosed, Failed, Aborted };
    void wake(Wake reason);

    void wsc_Connect();
    void wsc_DataArrival(qint64 bytesTotal);
    void wsc_Close();
    void wsc_Error(int number, const QString& description);

    QString m_workingFolder;
    int m_waitLimitMs = kWaitLimitMs;
    QDeadlineTimer m_checkDeadline;
    Winsock wsc;
    Wake m_wake = Wake::Nothing;
    // Received data of the running check; every chunk is appended by wsc_DataArrival.
    QByteArray m_received;
    ResponseEnd m_responseEnd;
    // The proxy of the running request, nullopt when it goes direct.
    std::optional<ProxyServer> m_proxy;
    bool m_complete = false;
    // The Reason of a failed transfer, when it has one (a certificate, a proxy, the deadline).
    QString m_failureReason;
    bool m_running = false;
};
