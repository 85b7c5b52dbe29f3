#include "update/UpdateNotice.h"

#include "markup/modXMLParser.h"
#include "update/TextDecoding.h"

#include <algorithm>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Every character of the entity table: "&nbsp;" and the five XML entities.
const QString kAllEntities = QStringLiteral(" <>'\"&");

// Longest reason phrase shown.
constexpr qsizetype kMaxPhrase = 80;

ResponseOutcome failure(const QString& reason) {
    ResponseOutcome outcome;
    outcome.reason = reason;
    return outcome;
}

} // namespace

QString movedReason(const QByteArray& location) {
    QString shown = QString::fromUtf8(location);
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    }
    return QStringLiteral("更新页面已转移到 ") + shown + QStringLiteral(",本工具无法访问。");
}

QString serverReason(int status, const QByteArray& reasonPhrase) {
    QString phrase;
    for (const char c : reasonPhrase.first(std::min(reasonPhrase.size(), kMaxPhrase)))
        phrase += (c >= ' ' && c < 0x7F) ? QChar(c) : QChar(u'?');
    phrase = phrase.trimmed();
    const QString code = QString::number(status).rightJustified(3, u'0');
    return QStringLiteral("服务器返回 ") + (phrase.isEmpty() ? code : code + u' ' + phrase) +
           QStringLiteral(",请稍后重试。");
}

ResponseOutcome readResponse(const QByteArray& received, const UpdateTarget& from) {
    const std::optional<QByteArray> page = removeChunkedFraming(received);
    if (!page)
        return failure(QString());
    if (std::optional<QString> notice = extractNotice(*page)) {
        ResponseOutcome outcome;
        outcome.kind = ResponseOutcome::Kind::Notice;
        outcome.notice = *notice;
        return outcome;
    }
    const std::optional<HttpHead> head = parseHttpHead(*page);
    if (!head)
        return failure(kReasonNoNotice);
    if (isRedirectStatus(head->status) && head->location) {
        const std::optional<UpdateTarget> next = redirectTarget(*head->location, from);
        if (!next)
            return failure(movedReason(*head->location));
        ResponseOutcome outcome;
        outcome.kind = ResponseOutcome::Kind::Redirect;
        outcome.next = *next;
        outcome.location = *head->location;
        return outcome;
    }
    if (head->status / 100 != 2)
        return failure(serverReason(head->status, head->reason));
    return failure(kReasonNoNotice);
}

std::optional<QString> extractNotice(const QByteArray& received) {
    QString page = DecodeXmlEntities(DecodeByCharset(received), QStringLiteral("<>"));
    QString notice = GetXmlElement(page, QStringLiteral("t8inf"), 1);
    if (notice == kXmlError)
        return std::nullopt;
    notice.remove(QChar(u'\r'));
    notice.remove(QChar(u'\n'));
    return notice;
}

QString noticeDisplayText(const QString& notice) {
    QString text = DecodeXmlEntities(notice, kAllEntities);
    text.replace(QStringLiteral("<br>"), kCrLf);
    text = DecodeCharRefs(text);
    return QStringLiteral("最新版本: ") + GetXmlElement(text, QStringLiteral("ver"), 1) + kCrLf +
           kCrLf + GetXmlElement(text, QStringLiteral("info"), 1);
}

QString failureDisplayText(const QString& reason, const QString& oldNotice) {
    return QStringLiteral("下载出错,请重试...") + kCrLf + reason + kCrLf + kCrLf +
           QStringLiteral("原来的更新内容:") + kCrLf + noticeDisplayText(oldNotice);
}
