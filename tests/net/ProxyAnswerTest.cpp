#include "platform/net/ProxyAnswer.h"

#include <gtest/gtest.h>

TEST(ProxyAnswer, StatusLineAndHeadersUpToTheEmptyLine) {
    using R = ProxyAnswer::Result;
    struct Row {
        const char* name;
        QByteArray bytes;
        R result;
        int status;
        QByteArray phrase;
        qsizetype length;
    };
    const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
    const QByteArray withHeaders = "HTTP/1.0 200 OK\r\nProxy-Agent: tinyproxy/1.11\r\n"
                                   "Via: 1.1 proxy\r\n\r\n";
    const Row rows[] = {
        {"squid's answer", established, R::Complete, 200, "Connection established",
         established.size()},
        {"headers, then the origin's bytes", withHeaders + "\x16\x03\x03", R::Complete, 200, "OK",
         withHeaders.size()},
        {"refusal", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope.", R::Complete, 403,
         "Forbidden", 45},
        {"bare line feeds", "HTTP/1.1 407 Proxy Authentication Required\n\n", R::Complete, 407,
         "Proxy Authentication Required", 44},
        {"no phrase", "HTTP/1.1 502\r\n\r\n", R::Complete, 502, "", 16},
        {"folded header", "HTTP/1.1 200 OK\r\nX: a\r\n  b\r\n\r\n", R::Complete, 200, "OK", 30},
        {"phrase with control and 8-bit bytes", "HTTP/1.1 403 \x01No\xe4\r\n\r\n", R::Complete, 403,
         "?No?", 21},
        {"nothing yet", "", R::Incomplete, 0, "", 0},
        {"part of the status line", "HTT", R::Incomplete, 0, "", 0},
        {"headers not ended", "HTTP/1.1 200 OK\r\nVia: x\r\n", R::Incomplete, 200, "OK", 0},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", R::Malformed, 0, "", 0},
        {"not HTTP, no line end yet", "\x16\x03\x01\x02", R::Malformed, 0, "", 0},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", R::Malformed, 0, "", 0},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", R::Malformed, 0, "", 0},
        {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", R::Malformed, 0, "", 0},
        {"HTTP/2 line", "HTTP/2 200\r\n\r\n", R::Malformed, 0, "", 0},
        {"a line that is no header", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", R::Malformed, 0,
         "", 0},
        {"header name with a space", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", R::Malformed, 0, "",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProxyAnswer answer = parseConnectAnswer(row.bytes);
        EXPECT_EQ(answer.result, row.result);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.phrase, row.phrase);
        EXPECT_EQ(answer.length, row.length);
    }
}

TEST(ProxyAnswer, SizeIsBoundedAndThePhraseShort) {
    // Headers that never end stop counting as incomplete at the bound.
    QByteArray endless = "HTTP/1.1 200 OK\r\n";
    while (endless.size() < ProxyAnswer::kMaxSize + 100)
        endless += "X-Filler: 0123456789\r\n";
    EXPECT_EQ(parseConnectAnswer(endless).result, ProxyAnswer::Result::TooLarge);
    EXPECT_EQ(parseConnectAnswer(endless.left(ProxyAnswer::kMaxSize - 10)).result,
              ProxyAnswer::Result::Incomplete);
    // A complete answer whose end lies past the bound is too large too.
    EXPECT_EQ(parseConnectAnswer(endless + "\r\n").result, ProxyAnswer::Result::TooLarge);
    // A status line without a line end, longer than the bound.
    EXPECT_EQ(parseConnectAnswer("HTTP/1.1 200 " + QByteArray(ProxyAnswer::kMaxSize, 'a')).result,
              ProxyAnswer::Result::TooLarge);

    const ProxyAnswer longPhrase =
        parseConnectAnswer("HTTP/1.1 403 " + QByteArray(5000, 'p') + "\r\n\r\n");
    EXPECT_EQ(longPhrase.result, ProxyAnswer::Result::Complete);
    EXPECT_EQ(longPhrase.phrase, QByteArray(100, 'p'));
}
