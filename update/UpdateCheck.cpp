#include "update/UpdateCheck.h"

#include "config/CIniFile.h"
#include "update/TextDecoding.h"
#include "update/UpdateNotice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

std::optional<UpdateEndpoint>& endpointForTests() {
    static std::optional<UpdateEndpoint> endpoint;
    return endpoint;
}

// The request, piece by piece, as the server sees it. Through a proxy a plain http request
// names the whole URL, and the proxy's credentials go in a piece of their own.
QList<QByteArray> requestPieces(const UpdateTarget& target, bool absoluteForm,
                                const QByteArray& proxyAuthorization) {
    QList<QByteArray> pieces{
        "GET " + (absoluteForm ? targetUrl(target) : target.path) + " HTTP/1.1\r\n",
        "Accept: */*\r\n",
        "User-Agent: QM/1.0\r\n",
        "Host: " + hostHeaderValue(target) + "\r\n",
    };
    if (!proxyAuthorization.isEmpty())
        pieces << "Proxy-Authorization: " + proxyAuthorization + "\r\n";
    pieces << "Connection: Close\r\n"
           << "\r\n";
    return pieces;
}

UpdateEndpoint productEndpoint() {
    UpdateEndpoint endpoint;
    endpoint.scheme = kUpdateScheme;
    return endpoint;
}

} // namespace

UpdateEndpoint updateEndpoint() {
    return endpointForTests().value_or(productEndpoint());
}

QString updatePageUrl() {
    return QStringLiteral(R8_UPDATE_URL);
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
    m_checkDeadline = QDeadlineTimer(endpoint.checkLimitMs, Qt::PreciseTimer);
    m_failureReason.clear();
    const UpdateTarget first{endpoint.host, endpoint.port, endpoint.path, endpoint.scheme};
    UpdateTarget target = first;
    ResponseOutcome outcome;
    for (int redirects = 0;; ++redirects) {
        std::optional<QByteArray> received = download(view, target);
        if (m_wake == Wake::Aborted)
            return;
        if (!received) {
            view.setInfoText(failureDisplayText(m_failureReason, oldNotice));
            return;
        }
        view.setInfoText(QStringLiteral("正在分析更新内容..."));
        outcome = readResponse(*received, target, kMaxReceived);
        if (outcome.kind != ResponseOutcome::Kind::Redirect)
            break;
        if (redirects == kMaxRedirects) {
            view.setInfoText(failureDisplayText(movedReason(outcome.location), oldNotice));
            return;
        }
        target = outcome.next;
    }
    if (outcome.kind == ResponseOutcome::Kind::Failure) {
        // A page without a notice on another host than ours: most likely a login page that
        // the network put in the way.
        if (outcome.reason == kReasonNoNotice &&
            target.host.compare(first.host, Qt::CaseInsensitive) != 0)
            outcome.reason = redirectedAwayReason(targetUrl(target));
        // A plain request through a proxy gets the proxy's own refusal as its answer.
        if (m_proxy && !target.isTls() && outcome.status == 407)
            outcome.reason = proxyFailedReason(*m_proxy, outcome.statusText);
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
    m_responseEnd = ResponseEnd();
    m_complete = false;
    // Asked per request: a redirect may lead where the desktop's settings go direct, or the
    // other way round.
    m_proxy = proxyForUrl(QUrl::fromEncoded(targetUrl(target)));
    wsc.setRemoteHost(target.host);
    wsc.setRemotePort(target.port);
    wsc.setTls(target.isTls());
    wsc.setProxy(m_proxy);
    wsc.Connect();

    if (!WaitSocket()) {
        wsc.Close();
        return std::nullopt;
    }
    // A server may answer and close before it has been asked; the loop below then ends at once.
    if (wsc.State() == Winsock::sckConnected) {
        // Through the tunnel of an https request the origin sees an ordinary request.
        const bool viaProxy = m_proxy && !target.isTls();
        for (const QByteArray& piece : requestPieces(
                 target, viaProxy, viaProxy ? m_proxy->authorizationValue() : QByteArray()))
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
    // The server closed before the end that the response itself announced: a cut page.
    if (!m_complete && m_responseEnd.awaitsEnd())
        return std::nullopt;
    return std::exchange(m_received, QByteArray());
}

bool UpdateCheck::WaitSocket() {
    // A failure or an abort between two waits is kept for the next one to report.
    if (m_wake >= Wake::Failed)
        return false;
    m_wake = Wake::Nothing;
    const int limitMs = int(std::clamp<qint64>(m_checkDeadline.remainingTime(), 0, m_waitLimitMs));
    const QDeadlineTimer deadline(limitMs, Qt::PreciseTimer);
    // Sleeps until the next event rather than polling; this timer wakes the loop at the limit.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(limitMs);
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
    if (m_checkDeadline.hasExpired())
        m_failureReason = kReasonTooSlow;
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
    if (m_complete)
        return;
    m_received += ArrayToString(chunk);
    switch (m_responseEnd.update(m_received)) {
    case ResponseEnd::State::Open:
        break;
    case ResponseEnd::State::Complete:
        // The whole answer is here: no need to wait for a server that keeps the connection.
        m_received.truncate(m_responseEnd.size());
        m_complete = true;
        wsc.Close();
        break;
    case ResponseEnd::State::Broken:
        wsc.Close();
        m_received.clear();
        wake(Wake::Failed);
        break;
    }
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
    // These come with the Reason to show: what failed is the user's to know (a certificate, the
    // proxy); the other errors show the failure display with the empty Reason, as always.
    if (number == Winsock::sckCertificateRejected || number == Winsock::sckProxyFailed ||
        number == Winsock::sckTlsFailed)
        m_failureReason = description;
    wsc.Close();
    wake(Wake::Failed);
}
