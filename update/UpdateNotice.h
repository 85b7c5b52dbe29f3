#pragma once

#include "update/HttpResponse.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The update notice: a "t8inf" element in the downloaded page, holding "ver" and "info".
// Pure text functions; the check (update/UpdateCheck.h) does the storing and showing.

// What a failure display says when the page holds no notice.
inline const QString kReasonNoNotice =
    QStringLiteral("找不到更新内容,可能是本工具已过期,请下载新版本。");

// The Reason after a redirect this check can't follow (to https, or one too many).
QString movedReason(const QByteArray& location);
// The Reason after an answer other than 2xx that holds no notice: the code and the phrase as
// received, the phrase in printable ASCII ("?" for anything else) and 80 characters at most.
QString serverReason(int status, const QByteArray& reasonPhrase);

// What one response means for the check.
struct ResponseOutcome {
    enum class Kind { Notice, Redirect, Failure };
    Kind kind = Kind::Failure;
    QString notice;      // Notice: as extractNotice gives it
    UpdateTarget next;   // Redirect: where to ask next
    QByteArray location; // Redirect: the Location as received
    QString reason;      // Failure: the Reason, empty for a failed transfer
};

// A response (as received, status line and headers included) after a normal end of the
// connection, coming from the page at from. A notice is used whatever the status; otherwise a
// redirect to an http:// place is to be followed, and anything else is a failure with its Reason.
ResponseOutcome readResponse(const QByteArray& received, const UpdateTarget& from);

// The notice in the received bytes (status line, headers and body as they came), with every CR
// and LF removed; nullopt when the page holds no "t8inf" element. A CR would survive neither the
// INI file nor the next comparison, so notices that differ only in line ends are equal.
std::optional<QString> extractNotice(const QByteArray& received);

// "最新版本: " + ver + CR LF CR LF + info, after entities, "<br>" and character references are
// decoded; a missing element shows as "^ERROR".
QString noticeDisplayText(const QString& notice);

// The text shown after a failed transfer (empty reason) or a page without a notice.
QString failureDisplayText(const QString& reason, const QString& oldNotice);
