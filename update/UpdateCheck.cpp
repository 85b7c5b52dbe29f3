#include "update/UpdateCheck.h"

#include "config/CIniFile.h"
#include "update/TextDecoding.h"
#include "update/UpdateNotice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTimer>

#include <utility>

namespace {

std::optional<UpdateEndpoint>& endpointForTests() {
    static std::optional<UpdateEndpoint> endpoint;
    return endpoint;
}

// The request, piece by piece, as the server sees it.
QList<QByteArray> requestPieces(const UpdateTarget& target) {
    return {
        "GET " + target.path + " HTTP/1.1\r\n",
        "Accept: */*\r\n",
        "User-Agent: QM/1.0\r\n",
        "Host: " + hostHeaderValue(target) + "\r\n",
        "Connection: Close\r\n",
        "\r\n",
    };
}

} // namespace

UpdateEndpoint updateEndpoint() {
    return endpointForTests().value_or(UpdateEndpoint{});
}

QString updatePageUrl() {
    const UpdateTarget product{kUpdateHost, kUpdatePort, kUpdatePath};
    return QStringLiteral("http://") + QString::fromLatin1(hostHeaderValue(product) + kUpdatePath);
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
    wake(Wake::Aborted);
    wsc.Close();
}

void UpdateCheck::cmDetect_Click(UpdateView& view) {
    if (m_running)
        return;
    m_running = true;
    const auto running = qScopeGuard([this] { m_running = false; });
    m_wake = Wake::Nothing;

    CIniFile ini;
    ini.setIniFileName(launcherConfigPath(m_workingFolder));
    const QString oldNotice = ini.GetIniKey(QStringLiteral("INFO"), QStringLiteral("UPDATE"));

    const UpdateEndpoint endpoint = updateEndpoint();
    m_waitLimitMs = endpoint.waitLimitMs;
    UpdateTarget target{endpoint.host, endpoint.port, endpoint.path};
    ResponseOutcome outcome;
    for (int redirects = 0;; ++redirects) {
        std::optional<QByteArray> received = download(view, target);
        if (m_wake == Wake::Aborted)
            return;
        if (!received) {
            view.setInfoText(failureDisplayText(QString(), oldNotice));
            return;
        }
        view.setInfoText(QStringLiteral("正在分析更新内容..."));
        outcome = readResponse(*received, target);
        if (outcome.kind != ResponseOutcome::Kind::Redirect)
            break;
        if (redirects == kMaxRedirects) {
            view.setInfoText(failureDisplayText(movedReason(outcome.location), oldNotice));
            return;
        }
        target = outcome.next;
    }
    if (outcome.kind == ResponseOutcome::Kind::Failure) {
        view.setInfoText(failureDisplayText(outcome.reason, oldNotice));
        return;
    }
    const QString& notice = outcome.notice;
    // The stored notice is what the file could hold of the last one: an ANSI file keeps "?"
    // for what code page 936 lacks, and the same notice must not count as new every time.
    if (ini.storedForm(notice) != oldNotice) {
        view.informNewNotice();
        if (m_wake == Wake::Aborted)
            return;
    }
    ini.WriteIniKey(QStringLiteral("INFO"), QStringLiteral("UPDATE"), notice);
    view.setInfoText(noticeDisplayText(notice));
}

std::optional<QByteArray> UpdateCheck::download(UpdateView& view, const UpdateTarget& target) {
    view.setInfoText(QStringLiteral("正在连接到服务器..."));
    if (wsc.State() != Winsock::sckClosed)
        wsc.Close();
    // Chunks are appended as they arrive, so nothing before the request is lost either.
    m_received.clear();
    wsc.setRemoteHost(target.host);
    wsc.setRemotePort(target.port);
    wsc.Connect();

    if (!WaitSocket()) {
        wsc.Close();
        return std::nullopt;
    }
    // A server may answer and close before it has been asked; the loop below then ends at once.
    if (wsc.State() == Winsock::sckConnected) {
        for (const QByteArray& piece : requestPieces(target))
            wsc.SendData(piece);
    }
    if (m_wake == Wake::Aborted)
        return std::nullopt;

    view.setInfoText(QStringLiteral("正在下载更新内容..."));
    while (wsc.State() != Winsock::sckClosed) {
        if (!WaitSocket()) {
            wsc.Close();
            return std::nullopt;
        }
    }
    wsc.Close();
    if (m_wake >= Wake::Failed)
        return std::nullopt;
    return std::exchange(m_received, QByteArray());
}

bool UpdateCheck::WaitSocket() {
    // A failure or an abort between two waits is kept for the next one to report.
    if (m_wake >= Wake::Failed)
        return false;
    m_wake = Wake::Nothing;
    const QDeadlineTimer deadline(m_waitLimitMs);
    // Sleeps until the next event rather than polling; this timer wakes the loop at the limit.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(m_waitLimitMs);
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (m_wake >= Wake::Failed)
            return false;
        if (m_wake != Wake::Nothing)
            return true;
        if (deadline.hasExpired())
            break;
    }
    wsc.Close();
    return false;
}

void UpdateCheck::wake(Wake reason) {
    if (reason > m_wake)
        m_wake = reason;
}

void UpdateCheck::wsc_Connect() {
    wake(Wake::Connected);
}

void UpdateCheck::wsc_DataArrival(qint64 bytesTotal) {
    Q_UNUSED(bytesTotal);
    QByteArray chunk;
    wsc.GetData(chunk);
    m_received += ArrayToString(chunk);
    if (m_received.size() > kMaxReceived) {
        wsc.Close();
        m_received.clear();
        wake(Wake::Failed);
    }
    wake(Wake::DataArrived);
}

void UpdateCheck::wsc_Close() {
    wsc.Close();
    wake(Wake::PeerClosed);
}

void UpdateCheck::wsc_Error(int number, const QString& description) {
    Q_UNUSED(number);
    Q_UNUSED(description);
    wsc.Close();
    wake(Wake::Failed);
}
