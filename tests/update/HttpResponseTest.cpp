/*
 * Table tests for the HTTP reading of the update check: chunk decoding, head parsing, removal of
 * chunked framing, redirect resolution, Host and URL text, classification of whole responses, and
 * the incremental end detector. Each table row carries a name shown by SCOPED_TRACE, so a failure
 * names its row; the expected values are worked out by hand from the bytes.
 */
#include "update/HttpResponse.h"

#include "update/UpdateCheck.h"
#include "update/UpdateNotice.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A body and the data it should decode to; nullopt means decodeChunked must refuse it.
struct ChunkRow {
    const char* name;
    QByteArray body;
    std::optional<QByteArray> data; // nullopt: the framing is refused
};

TEST(DecodeChunked, TakesTheDataOutOfEveryWellFormedFraming) {
    // Every chunk is measured by its size, not by searching for line ends: in "data holding line
    // ends and digits" the size 8 takes exactly "1\r\n0\r\n\r\n". Leading zeros do not count
    // towards the 64-bit limit, but the digits after them do, so 0000010000000000000003 is
    // refused. The other refused rows have sizes that disagree with their data, ends that never
    // come, or sizes that are not bare hex.
    const ChunkRow rows[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"several chunks", "3\r\nabc\r\n2\r\nde\r\n1\r\nf\r\n0\r\n\r\n", "abcdef"},
        {"lower-case hex", "a\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"mixed case, two digits", "1a\r\n" + QByteArray(26, 'x') + "\r\n0\r\n\r\n",
         QByteArray(26, 'x')},
        {"leading zeros", "0000000000000000000000000003\r\nabc\r\n000\r\n\r\n", "abc"},
        {"extensions", "3;name=value\r\nabc\r\n2 ; a=\"q;\" ; b\r\nde\r\n0;last\r\n\r\n", "abcde"},
        {"trailer", "3\r\nabc\r\n0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n", "abc"},
        {"LF alone as line end", "3\nabc\n0\n\n", "abc"},
        {"data holding line ends and digits", "8\r\n1\r\n0\r\n\r\n\r\n0\r\n\r\n", "1\r\n0\r\n\r\n"},
        {"empty body", "0\r\n\r\n", ""},
        {"bytes after the end are not data", "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "abc"},
        // A size that needs all 64 bits is read; the data it announces isn't there.
        {"size of 64 bits", "FFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"size beyond 64 bits", "10000000000000000\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"size beyond 64 bits after zeros", "0000010000000000000003\r\nabc\r\n0\r\n\r\n",
         std::nullopt},
        {"chunk cut off", "a\r\n01234", std::nullopt},
        {"cut inside the size line", "3\r\nabc\r\n1", std::nullopt},
        {"missing final chunk", "3\r\nabc\r\n", std::nullopt},
        {"final chunk without its empty line", "3\r\nabc\r\n0\r\n", std::nullopt},
        {"trailer without its empty line", "3\r\nabc\r\n0\r\nX-A: 1\r\n", std::nullopt},
        {"size larger than the data", "9\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"size smaller than the data", "2\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"no size", "\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"extension without size", ";x\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"sign before the size", "+3\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"hex prefix", "0x3\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"not hex", "3g\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"empty input", "", std::nullopt},
    };
    // All rows run even when one fails, so one run shows every framing that goes wrong.
    for (const ChunkRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeChunked(row.body), row.data);
    }
}

// A body built from data and piece sizes decodes back to the data, whatever the pieces.
TEST(DecodeChunked, ReadsBackWhatWasFramedInAnyPieces) {
    // The values i*7 run through every byte value, including '\r', '\n' and the digits, so only
    // correct size counting can return the data.
    QByteArray data;
    for (int i = 0; i < 3000; ++i)
        data += char(i * 7);
    // For example, 255 gives eleven "FF" chunks and one "C3" chunk (3000 - 2805 = 195), and 4096
    // gives a single "BB8" chunk of all 3000 bytes.
    for (const int piece : {1, 2, 3, 16, 255, 4096}) {
        SCOPED_TRACE(piece);
        QByteArray body;
        for (qsizetype at = 0; at < data.size(); at += piece) {
            const QByteArray part = data.mid(at, piece);
            // Sizes are written in upper-case hex here; the table already covers lower case.
            body += QByteArray::number(part.size(), 16).toUpper() + "\r\n" + part + "\r\n";
        }
        body += "0\r\n\r\n";
        EXPECT_EQ(decodeChunked(body), data);
    }
}

TEST(ParseHttpHead, ReadsStatusAndTheHeadersThatMatter) {
    // Header names match in any case. The first Location wins and its spaces are trimmed. chunked
    // counts because it is the last coding across both Transfer-Encoding headers (gzip, then
    // Chunked). The reason phrase keeps its inner space.
    const QByteArray received =
        "HTTP/1.1 302 Found It\r\nServer: x\r\nlocation:  /next.html \r\nLocation: /second\r\n"
        "TRANSFER-ENCODING: gzip\r\ntransfer-encoding: Chunked\r\n\r\nbody";
    const std::optional<HttpHead> head = parseHttpHead(received);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 302);
    EXPECT_EQ(head->reason, "Found It");
    EXPECT_TRUE(head->complete);
    // bodyStart is the offset just past the empty line that ends the head.
    EXPECT_EQ(head->bodyStart, received.indexOf("body"));
    EXPECT_TRUE(head->chunked);
    EXPECT_EQ(head->location, QByteArray("/next.html"));

    struct Row {
        const char* name;
        QByteArray received;
        bool isResponse;
        int status;
        bool chunked;
    };
    // A status line cut short still gives its status. "chunked, gzip" is not chunked because a
    // coding follows it. HTTP/2, a lower-case protocol name and a status that is not exactly three
    // digits are not responses at all.
    const Row rows[] = {
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n", true, 200, false},
        {"no phrase", "HTTP/1.1 404\r\n\r\n", true, 404, false},
        {"LF line ends", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n", true, 200, true},
        {"chunked not last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", true,
         200, false},
        {"chunked in another header", "HTTP/1.1 200 OK\r\nX-Note: chunked\r\n\r\n", true, 200,
         false},
        {"status line alone, cut short", "HTTP/1.1 503 Serv", true, 503, false},
        {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", false, 0, false},
        {"no status line", "<html>HTTP/1.1 200 OK</html>", false, 0, false},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, 0, false},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", false, 0, false},
        {"lower-case protocol", "http/1.1 200 OK\r\n\r\n", false, 0, false},
        {"empty", "", false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<HttpHead> parsed = parseHttpHead(row.received);
        // ASSERT, so parsed is never dereferenced when it is empty; it also ends the test at the
        // first row that fails.
        ASSERT_EQ(parsed.has_value(), row.isResponse);
        if (parsed) {
            EXPECT_EQ(parsed->status, row.status);
            EXPECT_EQ(parsed->chunked, row.chunked);
        }
    }
}

TEST(RemoveChunkedFraming, KeepsTheHeadAndLeavesOtherResponsesByteForByte) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n";
    // The head stays as it is; the chunks "<p>a", "b</" and "p>" join into the body, while the
    // extension ";x=1" and the trailer "T: 1" disappear.
    EXPECT_EQ(
        removeChunkedFraming(head + "4\r\n<p>a\r\n3;x=1\r\nb</\r\n2\r\np>\r\n0\r\nT: 1\r\n\r\n"),
        head + "<p>ab</p>");

    // Each of these comes back unchanged, even where its body looks like chunks: a Content-Length
    // response, no Transfer-Encoding, chunked not last, text with no status line, HTTP/2, and
    // empty input.
    const QByteArray unchanged[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n4\r\nabcd\r\n0\r\n",
        "HTTP/1.1 200 OK\r\n\r\n\x01\xff\r\n\r\n3\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nzz",
        "<t8inf>no head at all</t8inf>\r\nTransfer-Encoding: chunked\r\n\r\nzz",
        "HTTP/2 200\r\nTransfer-Encoding: chunked\r\n\r\nzz",
        "",
    };
    for (const QByteArray& received : unchanged) {
        SCOPED_TRACE(received.toStdString());
        EXPECT_EQ(removeChunkedFraming(received), received);
    }
    // Headers that announce chunks and never end: the body was cut off.
    EXPECT_EQ(removeChunkedFraming("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"),
              std::nullopt);
    // A chunk of size 4 with only "ab" after it is cut off, so nothing is returned.
    EXPECT_EQ(removeChunkedFraming(head + "4\r\nab"), std::nullopt);
}

TEST(RedirectTarget, FollowsHttpPlacesAndRefusesTheRest) {
    // The base page is on port 8080 and has a query; relative locations resolve against its folder
    // /dir/ and drop that query.
    const UpdateTarget from{QStringLiteral("example.com"), 8080, "/dir/page.html?x=1"};
    struct Row {
        const char* name;
        QByteArray location;
        std::optional<UpdateTarget> target;
    };
    // An absolute http URL without a port gets 80, not the base's 8080, and so does a
    // scheme-relative one, which takes http from the base. A fragment is dropped and a space is
    // percent-encoded. Other schemes, user information, a port outside 1 to 65535 and a missing or
    // bad host are all refused.
    const Row rows[] = {
        {"absolute, port 80", "http://other.example.org/new.html",
         UpdateTarget{"other.example.org", 80, "/new.html"}},
        {"absolute with port and query", "http://10.0.0.1:81/a/b?c=d#frag",
         UpdateTarget{"10.0.0.1", 81, "/a/b?c=d"}},
        {"scheme and host in capitals", "HTTP://Example.COM/x",
         UpdateTarget{"example.com", 80, "/x"}},
        {"no path", "http://example.net", UpdateTarget{"example.net", 80, "/"}},
        {"path on the same host", "/moved.html", UpdateTarget{"example.com", 8080, "/moved.html"}},
        {"relative path", "sub/next.html", UpdateTarget{"example.com", 8080, "/dir/sub/next.html"}},
        {"dot segments", "../up.html", UpdateTarget{"example.com", 8080, "/up.html"}},
        {"query only", "?y=2", UpdateTarget{"example.com", 8080, "/dir/page.html?y=2"}},
        {"scheme-relative", "//cdn.example.com/p", UpdateTarget{"cdn.example.com", 80, "/p"}},
        {"space in the path", "/a b.html", UpdateTarget{"example.com", 8080, "/a%20b.html"}},
        {"IPv6 literal", "http://[::1]:8081/p", UpdateTarget{"::1", 8081, "/p"}},
        {"https", "https://example.com/page.html",
         UpdateTarget{"example.com", 443, "/page.html", "https"}},
        {"https with a port", "HTTPS://example.com:8443/p",
         UpdateTarget{"example.com", 8443, "/p", "https"}},
        {"ftp", "ftp://example.com/page.html", std::nullopt},
        {"user information", "http://user:pw@example.com/", std::nullopt},
        {"port 0", "http://example.com:0/", std::nullopt},
        {"port too large", "http://example.com:65536/", std::nullopt},
        {"no host", "http:///page.html", std::nullopt},
        {"bad host", "http://exa mple.com/", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redirectTarget(row.location, from), row.target);
    }

    // From an https page: relative places stay on https; a step down to http is refused.
    const UpdateTarget secure{QStringLiteral("example.com"), 443, "/dir/page.html", "https"};
    // Scheme-relative and relative locations take https and port 443 from the base. Plain http is
    // refused whatever its port, even 443.
    const Row fromSecure[] = {
        {"relative", "next.html", UpdateTarget{"example.com", 443, "/dir/next.html", "https"}},
        {"scheme-relative", "//cdn.example.com/p",
         UpdateTarget{"cdn.example.com", 443, "/p", "https"}},
        {"another https host", "https://other.example.org:444/",
         UpdateTarget{"other.example.org", 444, "/", "https"}},
        {"http", "http://example.com/page.html", std::nullopt},
        {"http on port 443", "http://example.com:443/page.html", std::nullopt},
    };
    for (const Row& row : fromSecure) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redirectTarget(row.location, secure), row.target);
    }
}

// The Host piece and the URL name the port only when it isn't the scheme's own.
TEST(UpdateTarget, NamesThePortOnlyWhenItIsNotTheSchemesOwn) {
    struct Row {
        UpdateTarget target;
        QByteArray host;
        QByteArray url;
    };
    // Whether a port is the default depends on the scheme, not the number: 443 is named for http,
    // 80 is named for https. An IPv6 host is put in brackets, both in Host and in the URL.
    const Row rows[] = {
        {{"example.com", 80, "/a"}, "example.com", "http://example.com/a"},
        {{"example.com", 443, "/a"}, "example.com:443", "http://example.com:443/a"},
        {{"example.com", 443, "/a", "https"}, "example.com", "https://example.com/a"},
        {{"example.com", 80, "/a", "https"}, "example.com:80", "https://example.com:80/a"},
        {{"::1", 8443, "/?q", "https"}, "[::1]:8443", "https://[::1]:8443/?q"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        EXPECT_EQ(hostHeaderValue(row.target), row.host);
        EXPECT_EQ(targetUrl(row.target), row.url);
    }
}

TEST(ReadResponse, TellsNoticeRedirectAndEachFailureApart) {
    const UpdateTarget from{QStringLiteral("example.com"), 80, "/page.html"};
    const QByteArray notice = "<t8inf><ver>1</ver><info>i</info></t8inf>";
    using Kind = ResponseOutcome::Kind;
    struct Row {
        const char* name;
        QByteArray received;
        Kind kind;
        QString reason;
    };
    // A notice counts whatever the status, as the 503 row shows, and input with no head is
    // searched as it is. The chunked row splits the notice across chunks of 5 and 0x24 = 36 bytes.
    // A phrase is cut to 80 characters, with bytes outside printable ASCII shown as '?'. Framing
    // that does not add up fails with an empty reason, even when the whole notice is present: size
    // 0x29 = 41 against a 42-byte notice, with no final chunk.
    const Row rows[] = {
        {"200 with notice", "HTTP/1.1 200 OK\r\n\r\n" + notice, Kind::Notice, {}},
        {"503 with notice", "HTTP/1.1 503 Service Unavailable\r\n\r\n" + notice, Kind::Notice, {}},
        {"no head, notice", notice, Kind::Notice, {}},
        {"chunked notice split inside",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\n<t8in\r\n24\r\nf><ver>1</ver><info>i</info></t8inf>"
         "\r\n0\r\n\r\n",
         Kind::Notice,
         {}},
        {"redirect",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /new.html\r\n\r\n",
         Kind::Redirect,
         {}},
        {"redirect to https",
         "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://example.com/p\r\n\r\n",
         Kind::Redirect,
         {}},
        {"redirect to ftp", "HTTP/1.1 302 Found\r\nLocation: ftp://example.com/p\r\n\r\n",
         Kind::Failure, QStringLiteral("更新页面已转移到 ftp://example.com/p,本工具无法访问。")},
        {"redirect without Location", "HTTP/1.1 302 Found\r\n\r\n", Kind::Failure,
         QStringLiteral("服务器返回 302 Found,请稍后重试。")},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n<h1>404</h1>", Kind::Failure,
         QStringLiteral("服务器返回 404 Not Found,请稍后重试。")},
        {"500 without phrase", "HTTP/1.0 500\r\n\r\n", Kind::Failure,
         QStringLiteral("服务器返回 500,请稍后重试。")},
        {"phrase with other bytes", "HTTP/1.1 503 Bus\xe4y\tnow\r\n\r\n", Kind::Failure,
         QStringLiteral("服务器返回 503 Bus?y?now,请稍后重试。")},
        {"long phrase", "HTTP/1.1 500 " + QByteArray(100, 'x') + "\r\n\r\n", Kind::Failure,
         QStringLiteral("服务器返回 500 ") + QString(80, u'x') + QStringLiteral(",请稍后重试。")},
        {"200 without notice", "HTTP/1.1 200 OK\r\n\r\n<p>moved</p>", Kind::Failure,
         kReasonNoNotice},
        {"no head, no notice", "garbage", Kind::Failure, kReasonNoNotice},
        {"broken chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + notice,
         Kind::Failure, QString()},
        {"chunks cut short around a notice",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n29\r\n" + notice + "\r\n",
         Kind::Failure, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The outcome's notice is compared only for Notice rows; the other rows check the kind and
        // reason alone.
        const ResponseOutcome outcome = readResponse(row.received, from, kMaxReceived);
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.reason, row.reason);
        if (row.kind == Kind::Notice) {
            EXPECT_EQ(outcome.notice, QStringLiteral("<ver>1</ver><info>i</info>"));
        }
    }
    // "b/c.html" resolves against the folder of /page.html to /b/c.html on the same host and port;
    // location keeps the raw header value.
    const ResponseOutcome moved = readResponse(
        "HTTP/1.1 307 Temporary Redirect\r\nLocation: b/c.html\r\n\r\n", from, kMaxReceived);
    EXPECT_EQ(moved.next, (UpdateTarget{QStringLiteral("example.com"), 80, "/b/c.html"}));
    EXPECT_EQ(moved.location, "b/c.html");
}

TEST(ParseHttpHead, ReadsContentLengthOnlyWhenItIsSound) {
    struct Row {
        const char* name;
        QByteArray headers;
        std::optional<qint64> length;
    };
    // A length holds only if every value, in a list or in repeated headers, is the same bare
    // decimal. One broken value voids them all, even when a sound one follows it. 9007199254740993
    // is 2^53 + 1, just past the limit.
    const Row rows[] = {
        {"plain", "Content-Length: 42\r\n", 42},
        {"zero", "content-length:0\r\n", 0},
        {"spaces around", "Content-Length:   7  \r\n", 7},
        {"a list of equal values", "Content-Length: 5, 5\r\n", 5},
        {"twice the same", "Content-Length: 5\r\nContent-Length: 5\r\n", 5},
        {"leading zeros", "Content-Length: 0012\r\n", 12},
        {"none", "X-Length: 5\r\n", std::nullopt},
        {"two that differ", "Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
        {"a list that differs", "Content-Length: 5, 6\r\n", std::nullopt},
        {"a sound one after a broken one", "Content-Length: x\r\nContent-Length: 5\r\n",
         std::nullopt},
        {"sign", "Content-Length: +5\r\n", std::nullopt},
        {"negative", "Content-Length: -1\r\n", std::nullopt},
        {"hex", "Content-Length: 0x10\r\n", std::nullopt},
        {"empty", "Content-Length:\r\n", std::nullopt},
        {"beyond 2^53", "Content-Length: 9007199254740993\r\n", std::nullopt},
        {"beyond 64 bits", "Content-Length: 99999999999999999999999\r\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<HttpHead> head =
            parseHttpHead("HTTP/1.1 200 OK\r\n" + row.headers + "\r\nbody");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->contentLength, row.length);
    }
    // Codings from all Content-Encoding headers come out trimmed and joined with commas, in the
    // order they appear.
    const std::optional<HttpHead> coded = parseHttpHead(
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\ncontent-encoding:  br \r\n\r\n");
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->contentCodings, "gzip,br");
}

// The end of a response as its framing tells it, fed in every split: the same answer whether
// the bytes come at once, one by one, or in pieces of any size.
TEST(ResponseEnd, FindsTheEndTheFramingNamesInAnyPieces) {
    using State = ResponseEnd::State;
    // Sizes "3;ext=1" and "10" (16 bytes), then a trailer; used whole, followed by more bytes, and
    // cut short.
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3;ext=1\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nT: 1\r\n\r\n";
    struct Row {
        const char* name;
        QByteArray received;
        State state;
        qsizetype size; // Complete only
    };
    // Sizes worked out: the head "HTTP/1.1 200 OK\r\n" (17) + "Content-Length: 5\r\n" (19) +
    // "\r\n" (2) is 38 bytes, plus 5 gives 43; with a length of 2 it is 40, whatever comes after.
    // 204 and 304 end at their 27- and 49-byte heads, despite Content-Length: 99. Chunked wins
    // over a length, and "1\r\nab" is broken. Without a sound length or chunks, for HTTP/1.0,
    // after 100 Continue, with no head or with an unfinished head, the state stays Open.
    const Row rows[] = {
        {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", State::Complete,
         43},
        {"Content-Length, more after it", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello",
         State::Complete, 40},
        {"Content-Length, short", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello", State::Open,
         0},
        {"Content-Length 0", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", State::Complete,
         41},
        {"LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", State::Complete, 37},
        {"chunked", chunked, State::Complete, chunked.size()},
        {"chunked, then more", chunked + "HTTP/1.1", State::Complete, chunked.size()},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"
         "Transfer-Encoding: chunked\r\n\r\n1\r\nab",
         State::Broken, 0},
        {"chunked, cut in the trailer", chunked.chopped(2), State::Open, 0},
        {"chunked, data longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
         "\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         State::Broken, 0},
        {"chunked, no size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         State::Broken, 0},
        {"chunked, a size line that never ends",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
             QByteArray(ResponseEnd::kMaxLine + 10, 'x'),
         State::Broken, 0},
        {"204 without a body", "HTTP/1.1 204 No Content\r\n\r\n", State::Complete, 27},
        {"304 without a body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n",
         State::Complete, 49},
        // Without a known length only the server's close ends the answer.
        {"no length", "HTTP/1.1 200 OK\r\n\r\n<t8inf>", State::Open, 0},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\nabc", State::Open, 0},
        {"a broken length", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello", State::Open, 0},
        {"another transfer coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n"
         "Content-Length: 2\r\n\r\nhi",
         State::Open, 0},
        {"100 Continue first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
         "Content-Length: 1\r\n\r\nx",
         State::Open, 0},
        {"no head", "<html><t8inf>", State::Open, 0},
        {"HTTP/2", "HTTP/2 200\r\ncontent-length: 1\r\n\r\nx", State::Open, 0},
        {"head not ended", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", State::Open, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is fed all at once, then in steps of 1, 2 and 7 bytes.
        for (const qsizetype piece :
             {row.received.size(), qsizetype(1), qsizetype(2), qsizetype(7)}) {
            SCOPED_TRACE(piece);
            ResponseEnd end;
            State state = State::Open;
            // Each call gets the first `at` bytes, everything received so far rather than only the
            // new piece; feeding stops at the first state that is not Open.
            for (qsizetype at = piece; state == State::Open; at += piece) {
                state = end.update(
                    QByteArrayView(row.received).first(std::min(at, row.received.size())));
                // at can pass the size on the last step; min keeps that last prefix at the whole
                // input, and the loop ends after it.
                if (at >= row.received.size())
                    break;
            }
            EXPECT_EQ(state, row.state);
            // size is checked only for Complete rows; in the other rows the 0 means nothing.
            if (state == State::Complete) {
                EXPECT_EQ(end.size(), row.size);
            }
        }
    }
}

} // namespace
