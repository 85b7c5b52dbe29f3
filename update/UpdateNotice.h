#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The update notice: a "t8inf" element in the downloaded page, holding "ver" and "info".
// Pure text functions; the check (update/UpdateCheck.h) does the storing and showing.

// What a failure display says when the page holds no notice.
inline const QString kReasonNoNotice =
    QStringLiteral("找不到更新内容,可能是本工具已过期,请下载新版本。");

// The notice in the received bytes (status line, headers and body as they came), with every CR
// and LF removed; nullopt when the page holds no "t8inf" element. A CR would survive neither the
// INI file nor the next comparison, so notices that differ only in line ends are equal.
std::optional<QString> extractNotice(const QByteArray& received);

// "最新版本: " + ver + CR LF CR LF + info, after entities, "<br>" and character references are
// decoded; a missing element shows as "^ERROR".
QString noticeDisplayText(const QString& notice);

// The text shown after a failed transfer (empty reason) or a page without a notice.
QString failureDisplayText(const QString& reason, const QString& oldNotice);
