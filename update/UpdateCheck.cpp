#include "update/UpdateCheck.h"

#include "config/CIniFile.h"
#include "update/TextDecoding.h"
#include "update/UpdateNotice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace {

std::optional<UpdateEndpoint>& endpointForTests() {
    static std::optional<UpdateEndpoint> endpoint;
    return endpoint;
}

// The request, piece by piece, as the server sees it.
QList<QByteArray> requestPieces(const QString& host) {
    return {
        "GET /updtpage2010/blog/item/cacd16fbce11ff829f5146d6.html HTTP/1.1\r\n",
        "Accept: */*\r\n",
        "User-Agent: QM/1.0\r\n",
        "Host: " + host.toLatin1() + "\r\n",
        "Connection: Close\r\n",
        "\r\n",
    };
}

} // namespace

UpdateEndpoint updateEndpoint() {
    if (endpointForTests())
        return *endpointForTests();
    return {kUpdateHost, kUpdatePort, kWaitLimitMs};
}

void setUpdateEndpointForTests(const std::optional<UpdateEndpoint>& endpoint) {
    endpointForTests() = endpoint;
}

UpdateCheck::UpdateCheck(const QString& workingFolder, QObject* parent)
    : QObject(parent), m_workingFolder(workingFolder), wsc(this) {
    connect(&wsc, &Winsock::Connected, this, &UpdateCheck::wsc_Connect);
    connect(&wsc, &Winsock::DataArrival, this, &UpdateCheck::wsc_DataArrival);
    connect(&wsc, &Winsock::Closed, this, &UpdateCheck::wsc_Close);
    connect(&wsc, &Winsock::Error, this, &UpdateCheck::wsc_Error);
}

void UpdateCheck::abort() {
    if (!m_running)
        return;
    m_aborted = true;
    wsc.Close();
}

void UpdateCheck::cmDetect_Click(UpdateView& view) {
    if (m_running)
        return;
    m_running = true;
    m_aborted = false;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{m_running};

    CIniFile ini;
    ini.setIniFileName(launcherConfigPath(m_workingFolder));
    const QString oldNotice = ini.GetIniKey(QStringLiteral("INFO"), QStringLiteral("UPDATE"));

    std::optional<QByteArray> received = download(view, updateEndpoint());
    if (m_aborted)
        return;
    if (!received) {
        view.setInfoText(failureDisplayText(QString(), oldNotice));
        return;
    }

    view.setInfoText(QStringLiteral("正在分析更新内容..."));
    std::optional<QString> notice = extractNotice(*received);
    if (!notice) {
        view.setInfoText(failureDisplayText(kReasonNoNotice, oldNotice));
        return;
    }
    if (*notice != oldNotice) {
        view.informNewNotice();
        if (m_aborted)
            return;
    }
    ini.WriteIniKey(QStringLiteral("INFO"), QStringLiteral("UPDATE"), *notice);
    view.setInfoText(noticeDisplayText(*notice));
}

std::optional<QByteArray> UpdateCheck::download(UpdateView& view, const UpdateEndpoint& endpoint) {
    view.setInfoText(QStringLiteral("正在连接到服务器..."));
    if (wsc.State() != Winsock::sckClosed)
        wsc.Close();
    // Chunks are appended as they arrive, so nothing before the request is lost either.
    m_received.clear();
    m_peerClosed = false;
    m_failed = false;
    m_waitLimitMs = endpoint.waitLimitMs;
    wsc.setRemoteHost(endpoint.host);
    wsc.setRemotePort(endpoint.port);
    wsc.Connect();

    SockSignal = 0;
    if (!WaitSocket()) {
        wsc.Close();
        return std::nullopt;
    }
    // A server may answer and close before it has been asked; the loop below then ends at once.
    if (wsc.State() == Winsock::sckConnected) {
        for (const QByteArray& piece : requestPieces(endpoint.host))
            wsc.SendData(piece);
    }
    if (m_aborted)
        return std::nullopt;

    view.setInfoText(QStringLiteral("正在下载更新内容..."));
    while (wsc.State() != Winsock::sckClosed) {
        SockSignal = 0;
        if (!WaitSocket()) {
            wsc.Close();
            return std::nullopt;
        }
    }
    wsc.Close();
    if (m_failed || m_aborted)
        return std::nullopt;
    QByteArray received = std::move(m_received);
    m_received.clear();
    return received;
}

bool UpdateCheck::WaitSocket() {
    const QDeadlineTimer deadline(m_waitLimitMs);
    // Sleeps until the next event rather than polling; this timer wakes the loop at the limit.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(m_waitLimitMs);
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // An error fails the transfer even when a chunk came in the same round.
        if (m_failed || m_aborted)
            return false;
        if (SockSignal == 1 || m_peerClosed)
            return true;
        if (deadline.hasExpired())
            break;
    }
    wsc.Close();
    return false;
}

void UpdateCheck::wsc_Connect() {
    SockSignal = 1;
}

void UpdateCheck::wsc_DataArrival(qint64 bytesTotal) {
    Q_UNUSED(bytesTotal);
    wsc.GetData(RecvBuf);
    m_received += ArrayToString(RecvBuf);
    if (m_received.size() > kMaxReceived) {
        wsc.Close();
        m_received.clear();
        m_failed = true;
    }
    SockSignal = 1;
}

void UpdateCheck::wsc_Close() {
    wsc.Close();
    m_peerClosed = true;
}

void UpdateCheck::wsc_Error(int number, const QString& description) {
    Q_UNUSED(number);
    Q_UNUSED(description);
    wsc.Close();
    m_failed = true;
}
