/*
 * Turns one received HTTP response into an outcome for the update check, and builds the texts the
 * check shows. readResponse removes chunked framing, parses the head, and undoes content codings
 * through decodedPage. It then searches the page for the "t8inf" element. A notice counts whatever
 * the status; failing that, a followable redirect; otherwise a failure whose Reason depends on the
 * status and on any coding that could not be undone. The Reason builders make network bytes
 * displayable before showing them.
 */
#include "update/UpdateNotice.h"

#include "markup/modXMLParser.h"
#include "update/ContentCoding.h"
#include "update/TextDecoding.h"

#include <QList>

#include <algorithm>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Every character of the entity table: "&nbsp;" and the five XML entities.
const QString kAllEntities = QStringLiteral(" <>'\"&");

// Longest reason phrase and coding name shown.
constexpr qsizetype kMaxPhrase = 80;

// Bytes from the network as one line of a Reason: printable ASCII, "?" for anything else.
QString printable(const QByteArray& bytes) {
    QString text;
    // The cut comes before the check, so a 200-byte phrase gives at most 80 characters; trimming
    // comes last, so the result can be shorter. Bytes at 0x80 and above fail one test or the other
    // whether char is signed or not, and become "?".
    for (const char c : bytes.first(std::min(bytes.size(), kMaxPhrase)))
        text += (c >= ' ' && c < 0x7F) ? QChar(c) : QChar(u'?');
    return text.trimmed();
}

// The body with its content codings undone, last applied first. nullopt for damage; the name
// of a coding this check can't undo goes to unknown, and the page is left as it came.
std::optional<QByteArray> decodedPage(const QByteArray& page, const HttpHead& head, qsizetype limit,
                                      QByteArray& unknown) {
    // Without a complete head, or with no codings named, the page is returned exactly as received.
    if (!head.complete || head.contentCodings.isEmpty())
        return page;
    const QList<QByteArray> names = head.contentCodings.split(',');
    // Every name is checked before anything is inflated, so one unknown coding leaves the whole
    // page undecoded rather than half decoded.
    for (const QByteArray& name : names) {
        if (contentCodingNamed(name) == ContentCoding::Unknown) {
            unknown = name.trimmed();
            return page;
        }
    }
    QByteArray body = page.sliced(head.bodyStart);
    // Codings are undone in reverse: for "gzip, deflate", deflate is undone first, then gzip.
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        std::optional<QByteArray> inflated = inflateBody(body, contentCodingNamed(*name), limit);
        // A failed inflate at any step discards the page, and readResponse reports a failed
        // transfer.
        if (!inflated)
            return std::nullopt;
        body = std::move(*inflated);
    }
    // The head bytes are kept in front because extractNotice searches the whole response.
    return page.first(head.bodyStart) + body;
}

// kind keeps its default Failure; an empty reason marks a failed transfer rather than a page
// without a notice.
ResponseOutcome failure(const QString& reason) {
    ResponseOutcome outcome;
    outcome.reason = reason;
    return outcome;
}

} // namespace

// Control characters are replaced so a Location cannot break lines in the shown text.
QString movedReason(const QByteArray& location) {
    QString shown = QString::fromUtf8(location);
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    }
    return QStringLiteral("更新页面已转移到 ") + shown + QStringLiteral(",本工具无法访问。");
}

QString unknownCodingReason(const QByteArray& coding) {
    return QStringLiteral("服务器返回了无法识别的压缩格式 (") + printable(coding) +
           QStringLiteral(")。");
}

QString noticeTooLongReason(qsizetype length) {
    return QStringLiteral("更新内容过长 (%1 个字符),已忽略。").arg(length);
}

QString redirectedAwayReason(const QByteArray& url) {
    return QStringLiteral("找不到更新内容:请求被转到了 ") + QString::fromLatin1(url) +
           QStringLiteral(",可能需要先登录网络。");
}

QString statusText(int status, const QByteArray& reasonPhrase) {
    const QString phrase = printable(reasonPhrase);
    // The code is padded to three digits and the phrase appended after one space: 404 with " Not
    // Found " gives "404 Not Found", and an empty phrase gives "404".
    const QString code = QString::number(status).rightJustified(3, u'0');
    return phrase.isEmpty() ? code : code + u' ' + phrase;
}

QString serverReason(int status, const QByteArray& reasonPhrase) {
    return QStringLiteral("服务器返回 ") + statusText(status, reasonPhrase) +
           QStringLiteral(",请稍后重试。");
}

ResponseOutcome readResponse(const QByteArray& received, const UpdateTarget& from,
                             qsizetype limit) {
    std::optional<QByteArray> page = removeChunkedFraming(received);
    // Broken chunked framing is a failed transfer, with an empty reason.
    if (!page)
        return failure(QString());
    // A response with no parsable head is still searched for a notice, just without any decoding.
    const std::optional<HttpHead> head = parseHttpHead(*page);
    QByteArray unknownCoding;
    if (head) {
        page = decodedPage(*page, *head, limit, unknownCoding);
        if (!page)
            return failure(QString());
    }
    // A page in a coding we can't undo is still searched: a server that names a coding it
    // didn't apply sends a readable page.
    if (std::optional<QString> notice = extractNotice(*page)) {
        // The length is checked only after the notice is found, so a too-long notice is a failure
        // with its own Reason, not "no notice".
        if (notice->size() > kMaxNoticeLength)
            return failure(noticeTooLongReason(notice->size()));
        ResponseOutcome outcome;
        outcome.kind = ResponseOutcome::Kind::Notice;
        outcome.notice = *notice;
        return outcome;
    }
    // Without a head there is no status to report, so only the generic Reason applies.
    if (!head)
        return failure(kReasonNoNotice);
    // A redirect status without a Location falls through to a status failure.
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
    ResponseOutcome outcome = failure(kReasonNoNotice);
    outcome.status = head->status;
    outcome.statusText = statusText(head->status, head->reason);
    // A non-2xx status outranks an unknown coding. A 2xx page in an unknown coding gets the coding
    // Reason; any other 2xx page keeps kReasonNoNotice.
    if (head->status / 100 != 2)
        outcome.reason = serverReason(head->status, head->reason);
    else if (!unknownCoding.isEmpty())
        outcome.reason = unknownCodingReason(unknownCoding);
    return outcome;
}

std::optional<QString> extractNotice(const QByteArray& received) {
    // Only the lt and gt entities are decoded here, so an escaped t8inf element is still found;
    // the other entities stay for noticeDisplayText.
    QString page = DecodeXmlEntities(DecodeByCharset(received), QStringLiteral("<>"));
    QString notice = GetXmlElement(page, QStringLiteral("t8inf"), 1);
    if (notice == kXmlError)
        return std::nullopt;
    notice.remove(QChar(u'\r'));
    notice.remove(QChar(u'\n'));
    notice.remove(QChar(u'\0'));
    return notice;
}

QString noticeDisplayText(const QString& notice) {
    // "<br>" is replaced after the entities are decoded, so an escaped "&lt;br&gt;" also becomes a
    // line break.
    QString text = DecodeXmlEntities(notice, kAllEntities);
    text.replace(QStringLiteral("<br>"), kCrLf);
    // Character references are decoded only after the replacement, so a "<br>" written with them
    // stays as visible text.
    text = DecodeCharRefs(text);
    return QStringLiteral("最新版本: ") + GetXmlElement(text, QStringLiteral("ver"), 1) + kCrLf +
           kCrLf + GetXmlElement(text, QStringLiteral("info"), 1);
}

QString failureDisplayText(const QString& reason, const QString& oldNotice) {
    // An empty reason leaves an empty line between the heading and the old notice.
    return QStringLiteral("下载出错,请重试...") + kCrLf + reason + kCrLf + kCrLf +
           QStringLiteral("原来的更新内容:") + kCrLf + noticeDisplayText(oldNotice);
}
