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

// The longest notice that is used; the launcher's INI reader cuts longer values.
inline constexpr qsizetype kMaxNoticeLength = 65536;
// What a failure display says when the whole check outlasted its bound.
inline const QString kReasonTooSlow = QStringLiteral("服务器响应太慢,请稍后重试。");

// The Reason after a redirect this check won't follow (https to http, or one too many).
QString movedReason(const QByteArray& location);
// The Reason for a page in a content coding this check can't undo.
QString unknownCodingReason(const QByteArray& coding);
// The Reason for a notice longer than kMaxNoticeLength characters.
QString noticeTooLongReason(qsizetype length);
// The Reason when the check was sent on to another host whose page holds no notice: most often
// a network that wants a login first. url is where the check ended.
QString redirectedAwayReason(const QByteArray& url);
// The Reason after an answer other than 2xx that holds no notice: the code and the phrase as
// received, the phrase in printable ASCII ("?" for anything else) and 80 characters at most.
QString serverReason(int status, const QByteArray& reasonPhrase);
// The code and the phrase as serverReason shows them ("407 Proxy Authentication Required").
QString statusText(int status, const QByteArray& reasonPhrase);

// What one response means for the check.
struct ResponseOutcome {
    enum class Kind { Notice, Redirect, Failure };
    Kind kind = Kind::Failure;
    QString notice;      // Notice: as extractNotice gives it
    UpdateTarget next;   // Redirect: where to ask next
    QByteArray location; // Redirect: the Location as received
    QString reason;      // Failure: the Reason, empty for a failed transfer
    int status = 0;      // Failure: the status code, 0 without a status line
    QString statusText;  // Failure: statusText of the status line, when there is one
};

// A response (as received, status line and headers included) after the transfer ended, coming
// from the page at from. A gzip or deflate body is inflated first (at most limit bytes; damage
// is a failed transfer). A notice is used whatever the status, unless it is longer than
// kMaxNoticeLength; otherwise a redirect is to be followed, and anything else is a failure with
// its Reason.
ResponseOutcome readResponse(const QByteArray& received, const UpdateTarget& from, qsizetype limit);

// The notice in the received bytes (status line, headers and body as they came), with every CR,
// LF and NUL removed; nullopt when the page holds no "t8inf" element. None of them survives the
// INI file, so notices that differ only in them are equal.
std::optional<QString> extractNotice(const QByteArray& received);

// "最新版本: " + ver + CR LF CR LF + info, after entities, "<br>" and character references are
// decoded; a missing element shows as "^ERROR".
QString noticeDisplayText(const QString& notice);

// The text shown after a failed transfer (empty reason) or a page without a notice.
QString failureDisplayText(const QString& reason, const QString& oldNotice);
