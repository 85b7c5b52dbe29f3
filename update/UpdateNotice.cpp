#include "update/UpdateNotice.h"

#include "markup/modXMLParser.h"
#include "update/TextDecoding.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Every character of the entity table: "&nbsp;" and the five XML entities.
const QString kAllEntities = QStringLiteral(" <>'\"&");

} // namespace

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
