#include "update/TextDecoding.h"

#include <gtest/gtest.h>

namespace {

// "中文" in UTF-8 and in GBK; and a four-byte GB18030 sequence (U+0080) that GBK lacks, which
// tells code page 54936 from 936 and from UTF-8.
const QByteArray kUtf8Zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";
const QByteArray kGbkZhongwen = "\xD6\xD0\xCE\xC4";
const QByteArray kGb18030Only = QByteArray("\x81\x30\x81\x30", 4);

QByteArray response(const QByteArray& contentType, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\n\r\n" + body;
}

QString text(const QByteArray& utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray utf16Le(const QString& s) {
    QByteArray bytes;
    for (QChar c : s) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

struct Case {
    const char* name;
    QByteArray data;
    QString expected;
};

} // namespace

TEST(DecodeByCharset, PicksTheCodePageThatTheBytesName) {
    const QByteArray gbkPage = "<meta charset=gb2312>" + kGbkZhongwen;
    const Case cases[] = {
        {"header utf-8 wins over markup",
         response("text/html; charset=utf-8", "<meta charset=gb2312>" + kUtf8Zhongwen),
         text(response("text/html; charset=utf-8", "<meta charset=gb2312>" + kUtf8Zhongwen))},
        {"GB2312 in capitals selects GB18030", response("text/html; charset=GB2312", kGb18030Only),
         text(response("text/html; charset=GB2312", "")) + QChar(0x80)},
        {"gbk selects GB18030", "charset=\"gbk\"" + kGb18030Only,
         "charset=\"gbk\"" + QString(QChar(0x80))},
        {"gb18030 selects GB18030", "charset=gb18030" + kGbkZhongwen + kGb18030Only,
         "charset=gb18030" + text("中文") + QChar(0x80)},
        {"Charset only when charset is missing", "Charset=UTF-8;" + kUtf8Zhongwen,
         "Charset=UTF-8;" + text("中文")},
        {"charset found first wherever it is", "Charset=gbk charset=utf-8 " + kUtf8Zhongwen,
         "Charset=gbk charset=utf-8 " + text("中文")},
        {"first charset wins", "charset=utf-8 charset=gbk " + kUtf8Zhongwen,
         "charset=utf-8 charset=gbk " + text("中文")},
        {"big5 reads as ANSI", "charset=big5 " + kGbkZhongwen + "\x80",
         "charset=big5 " + text("中文€")},
        {"iso-8859-1 reads as ANSI", "charset=iso-8859-1 " + kGbkZhongwen,
         "charset=iso-8859-1 " + text("中文")},
        {"no charset reads as ANSI", "<p>" + kGbkZhongwen + "</p>", text("<p>中文</p>")},
        {"capital CHARSET not found", "CHARSET=utf-8 " + kGbkZhongwen,
         "CHARSET=utf-8 " + text("中文")},
        {"name beyond the ten bytes", "charset=          utf-8" + kGbkZhongwen,
         "charset=          utf-8" + text("中文")},
        {"name within the ten bytes", "charset = \"x-utf-8\"" + kUtf8Zhongwen,
         "charset = \"x-utf-8\"" + text("中文")},
        {"data ends after the word", "abc charset", "abc charset"},
        {"invalid UTF-8 becomes U+FFFD", "charset=utf-8 \xFF",
         "charset=utf-8 " + QString(QChar(0xFFFD))},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeByCharset(c.data), c.expected);
    }
}

TEST(DecodeByCharset, TakesUtf16LeTextThatNamesACharsetAsItIs) {
    const QString page = text("<meta charset=\"utf-8\">中文");
    EXPECT_EQ(DecodeByCharset(utf16Le(page)), page);
    EXPECT_EQ(DecodeByCharset(utf16Le(page) + "\x41"), page) << "a last odd byte is ignored";
    // Units are taken raw, lone surrogates included.
    const QString odd = "charset" + QString(QChar(0xD800)) + "x";
    EXPECT_EQ(DecodeByCharset(utf16Le(odd)), odd);
}

TEST(ArrayToString, CopiesTheBytesUnchanged) {
    const QByteArray bytes("a\0\xFF\x80z", 5);
    EXPECT_EQ(ArrayToString(bytes), bytes);
    EXPECT_EQ(ArrayToString(bytes.constData(), bytes.size()), bytes);
    EXPECT_EQ(ArrayToString(nullptr, 3), QByteArray());
}
