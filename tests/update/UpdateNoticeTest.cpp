/*
 * Tests the update-notice functions one table at a time. extractNotice takes the raw bytes
 * received and returns the first t8inf element's content, or nullopt. noticeDisplayText turns a
 * notice into the text that is shown. failureDisplayText puts a reason above the old notice's
 * display text. Each row runs under SCOPED_TRACE, so a failing expectation names its row.
 */
#include "update/UpdateNotice.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

// Encodes with GB18030, a superset of GBK, to give the bytes that a page declaring a gbk charset
// would carry.
QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

} // namespace

TEST(ExtractNotice, FindsTheFirstNoticeAndDropsEveryLineEnd) {
    struct Row {
        const char* name;
        QByteArray received;
        std::optional<QString> expected;
    };
    // CR and LF are removed, not replaced: "x\ry" becomes "xy". Only the escaped angle brackets of
    // the element are undone, so &amp;lt; and &nbsp; come back unchanged.
    const Row rows[] = {
        {"escaped in page text",
         "HTTP/1.1 200 OK\r\n\r\n<p>&lt;t8inf&gt;&lt;ver&gt;1.2&lt;/ver&gt;&lt;info&gt;a&lt;br&gt;b"
         "&lt;/info&gt;&lt;/t8inf&gt;</p>",
         QStringLiteral("<ver>1.2</ver><info>a<br>b</info>")},
        {"real markup, first of two", "<t8inf><ver>1</ver></t8inf><t8inf>2</t8inf>",
         QStringLiteral("<ver>1</ver>")},
        {"CR LF and lone CR inside", "<t8inf> <ver>1</ver>\r\n<info>x\ry</info> </t8inf>",
         QStringLiteral(" <ver>1</ver><info>xy</info> ")},
        {"other entities stay", "<t8inf>&amp;lt;&nbsp;&quot;</t8inf>",
         QStringLiteral("&amp;lt;&nbsp;&quot;")},
        {"UTF-8 named in the header, GBK in the markup",
         "Content-Type: text/html; charset=utf-8\r\n\r\n<meta content=\"Charset=gbk\">"
         "<t8inf>" +
             QStringLiteral("中文").toUtf8() + "</t8inf>",
         QStringLiteral("中文")},
        {"GBK named only in the markup",
         "HTTP/1.1 200 OK\r\n\r\n<meta charset=\"gbk\"><t8inf>" + gbk(QStringLiteral("更新")) +
             "</t8inf>",
         QStringLiteral("更新")},
        {"no element", "HTTP/1.1 404 Not Found\r\n\r\n<html>t8inf</html>", std::nullopt},
        {"no closing tag", "<t8inf><ver>1</ver>", std::nullopt},
        {"nothing received", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The optionals are compared, so a nullopt row fails if any notice is found.
        EXPECT_EQ(extractNotice(row.received), row.expected);
    }
}

TEST(NoticeDisplayText, DecodesEntitiesLineBreaksAndReferences) {
    struct Row {
        const char* name;
        QString notice;
        QString expected;
    };
    // Only the exact lowercase <br>, plain or escaped, becomes CRLF. Entities are decoded in one
    // pass, so &amp;lt; shows as &lt; and not as <. A missing ver or info shows ^ERROR.
    const Row rows[] = {
        {"version and two lines", QStringLiteral("<ver>1.2</ver><info>a<br>b</info>"),
         QStringLiteral("最新版本: 1.2\r\n\r\na\r\nb")},
        {"escaped line break", QStringLiteral("<ver>1</ver><info>a&lt;br&gt;b</info>"),
         QStringLiteral("最新版本: 1\r\n\r\na\r\nb")},
        {"other forms of br stay", QStringLiteral("<ver>1</ver><info>a<BR>b<br/>c<br />d</info>"),
         QStringLiteral("最新版本: 1\r\n\r\na<BR>b<br/>c<br />d")},
        {"amp before lt shows lt", QStringLiteral("<ver>1</ver><info>&amp;lt;</info>"),
         QStringLiteral("最新版本: 1\r\n\r\n&lt;")},
        {"entities and a reference",
         QStringLiteral("<ver>&#20013;</ver><info>&quot;x&apos;&nbsp;y&gt;</info>"),
         QStringLiteral("最新版本: 中\r\n\r\n\"x' y>")},
        {"missing elements", QString(), QStringLiteral("最新版本: ^ERROR\r\n\r\n^ERROR")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(noticeDisplayText(row.notice), row.expected);
    }
}

TEST(FailureDisplayText, ShowsReasonAndTheOldNotice) {
    // With an empty reason, the reason line is empty, leaving three CRLFs before the old notice
    // heading.
    EXPECT_EQ(failureDisplayText(QString(), QString()),
              QStringLiteral("下载出错,请重试...\r\n\r\n\r\n原来的更新内容:\r\n"
                             "最新版本: ^ERROR\r\n\r\n^ERROR"));
    // A non-empty reason takes its own line under the retry line, followed by a blank line.
    EXPECT_EQ(failureDisplayText(kReasonNoNotice, QStringLiteral("<ver>1</ver><info>x</info>")),
              QStringLiteral("下载出错,请重试...\r\n"
                             "找不到更新内容,可能是本工具已过期,请下载新版本。\r\n\r\n"
                             "原来的更新内容:\r\n最新版本: 1\r\n\r\nx"));
}
