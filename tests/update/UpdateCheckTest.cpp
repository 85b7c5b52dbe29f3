#include "update/UpdateCheck.h"

#include "config/CIniFile.h"
#include "tests/support/Deflated.h"
#include "tests/support/SupportHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/UpdateNotice.h"

#include <QElapsedTimer>
#include <QStringEncoder>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A response with the given extra headers and body, its length named.
QByteArray responseWith(const QByteArray& headers, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QList<QByteArray> splitEvery(const QByteArray& bytes, qsizetype size) {
    QList<QByteArray> parts;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        parts << bytes.mid(at, size);
    return parts;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override { useLimit(2000); }
    void TearDown() override { setUpdateEndpointForTests(std::nullopt); }

    void useLimit(int waitLimitMs, quint16 port = 0, int checkLimitMs = kCheckLimitMs) {
        UpdateEndpoint endpoint{QStringLiteral("127.0.0.1"), port ? port : server.port(),
                                waitLimitMs};
        endpoint.checkLimitMs = checkLimitMs;
        setUpdateEndpointForTests(endpoint);
    }
    QString folder() const { return dir.path() + "/"; }
    QString stored() const {
        CIniFile ini;
        ini.setIniFileName(folder() + "kaplet.cfg");
        return ini.GetIniKey("INFO", "UPDATE");
    }
    void store(const QString& notice) {
        CIniFile ini;
        ini.setIniFileName(folder() + "kaplet.cfg");
        ini.WriteIniKey("INFO", "UPDATE", notice);
    }
    FakeView check(const HttpReply& reply) {
        server.setReply(reply);
        FakeView view;
        UpdateCheck(folder()).cmDetect_Click(view);
        return view;
    }

    ProxyEnvironment direct;
    TempDir dir;
    SupportHttpServer server;
};

TEST_F(UpdateCheckTest, EscapedNoticeIsShownStoredAndAnnouncedOnce) {
    const HttpReply reply = HttpReply().send(HttpReply::response(htmlPage(kEscapedNotice)));
    FakeView first = check(reply);
    EXPECT_EQ(first.texts, QStringList({kConnecting, kDownloading, kAnalysing, kEscapedDisplay}));
    EXPECT_EQ(first.boxes, 1);
    EXPECT_EQ(stored(), kEscapedStored);

    FakeView again = check(reply);
    EXPECT_EQ(again.boxes, 0);
    EXPECT_EQ(again.shown(), kEscapedDisplay);
    EXPECT_EQ(stored(), kEscapedStored);
}

// The Host piece names the port only when it isn't 80, as HTTP wants it.
TEST_F(UpdateCheckTest, RequestIsTheSixPiecesByteForByte) {
    check(HttpReply().send(HttpReply::response(htmlPage(kEscapedNotice))));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0], "GET " + kUpdatePath +
                                        " HTTP/1.1\r\n"
                                        "Accept: */*\r\n"
                                        "User-Agent: QM/1.0\r\n"
                                        "Host: 127.0.0.1:" +
                                        QByteArray::number(server.port()) +
                                        "\r\n"
                                        "Connection: Close\r\n"
                                        "\r\n");
    EXPECT_EQ(hostHeaderValue({QStringLiteral("example.com"), 80, "/"}), "example.com");
    EXPECT_EQ(hostHeaderValue({QStringLiteral("::1"), 8080, "/"}), "[::1]:8080");
}

// The limits' effects are tested with a short injected limit ("never accepts" among the
// failures); this is the one check that the product waits ten seconds.
TEST(UpdateEndpoint, ProductTalksToTheBuildsHostWithTenSeconds) {
    setUpdateEndpointForTests(std::nullopt);
    UpdateEndpoint endpoint = updateEndpoint();
    EXPECT_EQ(endpoint.host, QStringLiteral(R8_UPDATE_HOST));
    EXPECT_EQ(endpoint.port, R8_UPDATE_PORT);
    EXPECT_EQ(endpoint.path, R8_UPDATE_PATH);
    EXPECT_EQ(endpoint.waitLimitMs, 10000);
}

// Every way a whole page can arrive ends in the notice.
TEST_F(UpdateCheckTest, WholePageArrivesHoweverItIsSent) {
    useLimit(500);
    const QByteArray page = HttpReply::response(htmlPage(kEscapedNotice));
    HttpReply manyChunks;
    // Forty pauses of 50 ms: the whole transfer takes four times the limit of one wait.
    for (const QByteArray& part : splitEvery(page, page.size() / 40 + 1))
        manyChunks.send(part).pause(50);

    const QByteArray body = htmlPage(kEscapedNotice);
    const qsizetype cut = body.indexOf("&lt;t8inf");
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const QByteArray& part : {body.left(cut), body.mid(cut)})
        chunked += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    chunked += "0\r\n\r\n";

    // Chunks of three bytes with extensions, so that every size line splits the notice, then a
    // trailer; sent in pieces that cut the size lines too.
    QByteArray framed = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const QByteArray& part : splitEvery(body, 3))
        framed += QByteArray::number(part.size()) + ";piece=x\r\n" + part + "\r\n";
    framed += "0;last\r\nExpires: never\r\n\r\n";
    HttpReply smallPieces;
    for (const QByteArray& part : splitEvery(framed, 5))
        smallPieces.send(part).pause(1);

    struct Row {
        const char* name;
        HttpReply reply;
    };
    const Row rows[] = {
        {"closes at once", HttpReply().send(page).close()},
        {"answers before being asked", HttpReply().withoutReadingRequest().send(page).close()},
        {"many chunks with pauses", manyChunks},
        {"last chunk and close together",
         HttpReply().send(page.left(20)).pause(100).send(page.mid(20))},
        {"chunked transfer", HttpReply().send(chunked.left(70)).pause(50).send(chunked.mid(70))},
        {"chunks of three with extensions and a trailer", smallPieces},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(QString());
        FakeView view = check(row.reply);
        EXPECT_EQ(view.shown(), kEscapedDisplay);
        EXPECT_EQ(view.boxes, 1);
        EXPECT_EQ(stored(), kEscapedStored);
    }
}

TEST_F(UpdateCheckTest, PageIsDecodedByTheCharsetItNames) {
    const QString notice = QStringLiteral("<t8inf><ver>2.0</ver><info>新版本已发布</info></t8inf>");
    const QString display = QStringLiteral("最新版本: 2.0\r\n\r\n新版本已发布");
    QStringEncoder gbk("GB18030");
    struct Row {
        const char* name;
        QByteArray response;
    };
    const Row rows[] = {
        {"UTF-8 named in the header",
         HttpReply::response(htmlPage(notice.toUtf8(), "<meta charset=\"gb2312\">"),
                             "text/html; charset=utf-8")},
        {"GBK named only in the markup",
         HttpReply::response(htmlPage(gbk.encode(notice), "<meta http-equiv=\"Content-Type\" "
                                                          "content=\"text/html; charset=GBK\">"),
                             "text/html")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(QString());
        FakeView view = check(HttpReply().send(row.response));
        EXPECT_EQ(view.shown(), display);
        EXPECT_EQ(stored(), QStringLiteral("<ver>2.0</ver><info>新版本已发布</info>"));
    }
}

// Line ends never make a notice new: the stored value reads back exactly and compares equal.
TEST_F(UpdateCheckTest, NoticesThatDifferOnlyInLineEndsRaiseOneBox) {
    struct Row {
        const char* name;
        QByteArray firstNotice;
        QByteArray secondNotice;
        QString storedValue;
    };
    const Row rows[] = {
        {"LF only", "<t8inf><ver>1</ver>\n<info>a\nb</info></t8inf>",
         "<t8inf><ver>1</ver><info>ab</info></t8inf>", "<ver>1</ver><info>ab</info>"},
        {"spaces around and CR LF, twice the same",
         "<t8inf>  <ver>1</ver>\r\n<info>x<br>y</info>\r\n </t8inf>",
         "<t8inf>  <ver>1</ver>\r\n<info>x<br>y</info>\r\n </t8inf>",
         "  <ver>1</ver><info>x<br>y</info> "},
        {"quotes around", "<t8inf>\"<ver>1</ver><info>q</info>\"</t8inf>",
         "<t8inf>\"<ver>1</ver><info>q</info>\"</t8inf>", "\"<ver>1</ver><info>q</info>\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(QString());
        FakeView first = check(HttpReply().send(HttpReply::response(htmlPage(row.firstNotice))));
        EXPECT_EQ(first.boxes, 1);
        EXPECT_EQ(stored(), row.storedValue);
        FakeView second = check(HttpReply().send(HttpReply::response(htmlPage(row.secondNotice))));
        EXPECT_EQ(second.boxes, 0);
        EXPECT_EQ(stored(), row.storedValue);
        EXPECT_EQ(second.shown(), first.shown());
    }
}

TEST_F(UpdateCheckTest, PageWithoutNoticeShowsTheReasonAndKeepsTheStoredNotice) {
    store(kOldNotice);
    FakeView view = check(HttpReply().send(HttpReply::response(htmlPage("moved"))).close());
    EXPECT_EQ(view.texts, QStringList({kConnecting, kDownloading, kAnalysing,
                                       failureDisplayText(kReasonNoNotice, kOldNotice)}));
    EXPECT_EQ(view.boxes, 0);
    EXPECT_EQ(stored(), kOldNotice);
}

// Every failed transfer shows the old notice with an empty reason, and stores nothing.
TEST_F(UpdateCheckTest, FailedTransferShowsTheOldNotice) {
    const QByteArray body = htmlPage(kEscapedNotice);
    const QByteArray page = HttpReply::response(body);
    const QByteArray pageWithoutLength = "HTTP/1.0 200 OK\r\n\r\n" + body;
    HttpReply tooMuch = HttpReply().send("HTTP/1.1 200 OK\r\n\r\n" + htmlPage(kEscapedNotice));
    for (int i = 0; i < 9; ++i)
        tooMuch.send(QByteArray(1024 * 1024, ' '));
    std::unique_ptr<SupportHttpServer> neverAccepting(SupportHttpServer::neverAccepting());

    const int limit = 400;
    struct Row {
        const char* name;
        HttpReply reply;
        quint16 port;
        int waitLimitMs;
        QString lastStatus;
        int minMs;
        int maxMs;
    };
    const Row rows[] = {
        // Refusals and resets end the wait at once, long before its limit.
        {"connection refused", {}, SupportHttpServer::closedPort(), 10000, kConnecting, 0, 2000},
        {"reset after part of the page", HttpReply().send(page.left(page.size() / 2)).reset(), 0,
         10000, kDownloading, 0, 2000},
        // Without a length only the close ends a page, and a reset is no close.
        {"reset after a whole page without length",
         HttpReply().send(pageWithoutLength).pause(50).reset(), 0, 10000, kDownloading, 0, 2000},
        {"close before the Content-Length is reached",
         HttpReply().send(page.left(page.size() - 5)).close(), 0, 10000, kDownloading, 0, 2000},
        {"close before the last chunk",
         HttpReply().send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n"),
         0, 10000, kDownloading, 0, 2000},
        {"more than 8 MiB", tooMuch, 0, 10000, kDownloading, 0, 8000},
        {"accepts and never answers", HttpReply().hold(), 0, limit, kDownloading, limit, 3000},
        {"silence after part of the page", HttpReply().send(page.left(30)).hold(), 0, limit,
         kDownloading, limit, 3000},
        {"never accepts", {}, neverAccepting->port(), limit, kConnecting, limit, 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(kOldNotice);
        useLimit(row.waitLimitMs, row.port);
        QElapsedTimer clock;
        clock.start();
        FakeView view = check(row.reply);
        const qint64 ms = clock.elapsed();
        ASSERT_GE(view.texts.size(), 2);
        EXPECT_EQ(view.texts[view.texts.size() - 2], row.lastStatus);
        EXPECT_EQ(view.shown(), failureDisplayText(QString(), kOldNotice));
        EXPECT_EQ(view.boxes, 0);
        EXPECT_EQ(stored(), kOldNotice);
        EXPECT_GE(ms, row.minMs);
        EXPECT_LE(ms, row.maxMs);
    }
}

// A chunked page whose framing is broken or cut off is never read in part.
TEST_F(UpdateCheckTest, BrokenChunkedFramingIsAFailedTransfer) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray notice = htmlPage(kEscapedNotice);
    const QByteArray sized = QByteArray::number(notice.size(), 16) + "\r\n" + notice + "\r\n";
    const QByteArray broken[] = {
        head + sized,                               // no last chunk
        head + sized + "0\r\n",                     // last chunk without its empty line
        head + sized.left(sized.size() - 20),       // cut inside the data
        head + "zz\r\n" + notice + "\r\n0\r\n\r\n", // no size
        head + "1" + sized + "0\r\n\r\n",           // size larger than the data
        head + "10000000000000000\r\n" + notice + "\r\n0\r\n\r\n", // size beyond 64 bits
    };
    for (const QByteArray& response : broken) {
        SCOPED_TRACE(response.toStdString());
        store(kOldNotice);
        const FakeView view = check(HttpReply().send(response));
        // Framing that can never be right ends the download at once; a cut one at the close.
        ASSERT_GE(view.texts.size(), 3);
        EXPECT_EQ(view.texts.mid(0, 2), QStringList({kConnecting, kDownloading}));
        EXPECT_EQ(view.shown(), failureDisplayText(QString(), kOldNotice));
        EXPECT_EQ(view.boxes, 0);
        EXPECT_EQ(stored(), kOldNotice);
    }
}

TEST_F(UpdateCheckTest, SecondPressDuringACheckStartsNothing) {
    const QByteArray page = HttpReply::response(htmlPage(kEscapedNotice));
    server.setReply(HttpReply().send(page.left(10)).pause(300).send(page.mid(10)));
    UpdateCheck updateCheck(folder());
    FakeView view;
    FakeView secondView;
    view.onText = [&](const QString& text) {
        if (text == kDownloading) {
            // Pressed again while the first check waits for the page.
            QTimer::singleShot(50, [&] {
                EXPECT_TRUE(updateCheck.isRunning());
                updateCheck.cmDetect_Click(secondView);
            });
        }
    };
    updateCheck.cmDetect_Click(view);
    EXPECT_TRUE(secondView.texts.isEmpty());
    EXPECT_EQ(view.shown(), kEscapedDisplay);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_FALSE(updateCheck.isRunning());

    // Once it is over, a press runs a whole new check.
    updateCheck.cmDetect_Click(secondView);
    EXPECT_EQ(secondView.shown(), kEscapedDisplay);
    EXPECT_EQ(server.connectionCount(), 2);
}

// A window that closes during a check calls abort(): nothing touches it afterwards.
TEST_F(UpdateCheckTest, AbortEndsTheCheckWithoutTouchingTheWindow) {
    const QByteArray page = HttpReply::response(htmlPage(kEscapedNotice));
    struct Row {
        const char* name;
        HttpReply reply;
        quint16 port;
        QString abortOn; // the status at which the window closes; empty: at the message box
    };
    std::unique_ptr<SupportHttpServer> neverAccepting(SupportHttpServer::neverAccepting());
    const Row rows[] = {
        {"while connecting", {}, neverAccepting->port(), kConnecting},
        {"while downloading", HttpReply().send(page.left(10)).hold(), 0, kDownloading},
        {"at the message box", HttpReply().send(page), 0, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(kOldNotice);
        useLimit(kWaitLimitMs, row.port);
        server.setReply(row.reply);
        UpdateCheck updateCheck(folder());
        FakeView view;
        bool closed = false;
        auto closeWindow = [&] {
            updateCheck.abort();
            closed = true;
        };
        view.onText = [&](const QString& text) {
            EXPECT_FALSE(closed) << "text after close: " << text.toStdString();
            if (text == row.abortOn)
                QTimer::singleShot(20, closeWindow);
        };
        view.onBox = [&] {
            EXPECT_FALSE(closed);
            if (row.abortOn.isEmpty())
                closeWindow();
        };
        QElapsedTimer clock;
        clock.start();
        updateCheck.cmDetect_Click(view);
        EXPECT_TRUE(closed);
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_FALSE(updateCheck.isRunning());
        EXPECT_EQ(stored(), kOldNotice);
    }
}

} // namespace

// The launcher's ANSI file holds code page 936: a notice with Korean or an emoji is stored with
// "?" in their place. Only a notice that really changed counts as new.
TEST_F(UpdateCheckTest, ANoticeAnAnsiFileCannotHoldIsAnnouncedOnce) {
    const QString korean = QStringLiteral("<ver>2.0</ver><info>한국어 공지 😀 中文</info>");
    const QString changed = QStringLiteral("<ver>2.1</ver><info>한국어 공지 😀 中文</info>");
    const auto page = [](const QString& notice) {
        return HttpReply().send(HttpReply::response(
            htmlPage("<t8inf>" + notice.toUtf8() + "</t8inf>"), "text/html; charset=utf-8"));
    };
    const struct {
        const char* name;
        QByteArray file;
    } files[] = {
        {"ANSI", QByteArray("[INFO]\r\nUNICODE=0\r\n")},
        {"UTF-16LE", QByteArray("\xFF\xFE[\0I\0N\0F\0O\0]\0\r\0\n\0", 18)},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        dir.write("kaplet.cfg", file.file);
        int boxes = 0;
        for (int i = 0; i < 3; ++i)
            boxes += check(page(korean)).boxes;
        EXPECT_EQ(boxes, 1);
        const FakeView after = check(page(changed));
        EXPECT_EQ(after.boxes, 1) << "a notice that changed is still news";
        EXPECT_EQ(after.shown(), QStringLiteral("最新版本: 2.1\r\n\r\n한국어 공지 😀 中文"));
    }
    // Stored as before: the ANSI file keeps "?" where 936 has no character.
    dir.write("kaplet.cfg", "[INFO]\r\n");
    check(page(korean));
    EXPECT_EQ(stored(), QStringLiteral("<ver>2.0</ver><info>??? ?? ? 中文</info>"));
    QStringEncoder gbk("GB18030");
    const QByteArray chinese = gbk.encode(u"中文");
    EXPECT_TRUE(dir.read("kaplet.cfg").contains(chinese));
}

// A server that keeps the connection after a complete answer (keep-alive, "Connection: Close"
// ignored): the answer's own framing ends the check, long before the silence limit.
TEST_F(UpdateCheckTest, CompleteAnswerEndsTheCheckWhileTheServerKeepsTheConnection) {
    useLimit(5000);
    const QByteArray body = htmlPage(kEscapedNotice);
    const QByteArray sized = HttpReply::response(body);
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const QByteArray& part : splitEvery(body, 7))
        chunked += QByteArray::number(part.size(), 16) + ";x=y\r\n" + part + "\r\n";
    struct Row {
        const char* name;
        HttpReply reply;
    };
    const Row rows[] = {
        {"Content-Length", HttpReply().send(sized).hold()},
        {"Content-Length, sent in pieces", HttpReply()
                                               .send(sized.left(30))
                                               .pause(50)
                                               .send(sized.mid(30, 40))
                                               .pause(50)
                                               .send(sized.mid(70))
                                               .hold()},
        {"bytes after the length belong to nothing",
         HttpReply().send(sized + "HTTP/1.1 500 Later\r\n\r\n<t8inf>other</t8inf>").hold()},
        {"chunked", HttpReply().send(chunked + "0\r\n\r\n").hold()},
        {"chunked, the trailer's end arriving last",
         HttpReply().send(chunked + "0\r\nX-Checksum: 1\r\n").pause(100).send("\r\n").hold()},
        {"chunked, a line end split",
         HttpReply().send(chunked + "0\r").pause(100).send("\n\r\n").hold()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(QString());
        QElapsedTimer clock;
        clock.start();
        const FakeView view = check(row.reply);
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(view.texts,
                  QStringList({kConnecting, kDownloading, kAnalysing, kEscapedDisplay}));
        EXPECT_EQ(stored(), kEscapedStored);
    }
}

// However a server trickles, the whole check ends at its bound with its own Reason; the silence
// rule alone never ends a server that sends a byte now and then.
TEST_F(UpdateCheckTest, WholeCheckIsBoundedWhateverTheServerTrickles) {
    HttpReply drip = HttpReply().send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    for (int i = 0; i < 200; ++i)
        drip.send("x").pause(100);
    HttpReply dripNoLength = HttpReply().send("HTTP/1.0 200 OK\r\n\r\n");
    for (int i = 0; i < 200; ++i)
        dripNoLength.send("<").pause(100);
    std::unique_ptr<SupportHttpServer> neverAccepting(SupportHttpServer::neverAccepting());
    struct Row {
        const char* name;
        HttpReply reply;
        quint16 port;
        QString lastStatus;
    };
    const Row rows[] = {
        {"a byte every 100 ms of a long page", drip, 0, kDownloading},
        {"a byte every 100 ms without a length", dripNoLength, 0, kDownloading},
        {"never accepts", {}, neverAccepting->port(), kConnecting},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(kOldNotice);
        useLimit(5000, row.port, 1500);
        QElapsedTimer clock;
        clock.start();
        const FakeView view = check(row.reply);
        const qint64 ms = clock.elapsed();
        ASSERT_GE(view.texts.size(), 2);
        EXPECT_EQ(view.texts[view.texts.size() - 2], row.lastStatus);
        EXPECT_EQ(view.shown(), failureDisplayText(kReasonTooSlow, kOldNotice));
        EXPECT_EQ(stored(), kOldNotice);
        EXPECT_GE(ms, 1500);
        EXPECT_LT(ms, 3500);
    }
    // The bound counts from the press: a redirect's second connection doesn't start it again.
    SupportHttpServer second;
    second.setReply(drip);
    const QByteArray moved =
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(second.port()) +
        "/next\r\nContent-Length: 0\r\n\r\n";
    useLimit(1000, 0, 1500);
    QElapsedTimer clock;
    clock.start();
    const FakeView view = check(HttpReply().pause(900).send(moved).hold());
    EXPECT_EQ(view.shown(), failureDisplayText(kReasonTooSlow, kOldNotice));
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_LT(clock.elapsed(), 2400);
}

// A server may compress the page although the request names no encoding.
TEST_F(UpdateCheckTest, CompressedPagesAreInflatedBeforeTheNoticeIsSought) {
    const QByteArray body = htmlPage(kEscapedNotice) + QByteArray(5000, ' ');
    const QByteArray gz = gzipped(body);
    QByteArray chunkedGz = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
    for (const QByteArray& part : splitEvery(gz, 50))
        chunkedGz += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    chunkedGz += "0\r\n\r\n";
    struct Row {
        const char* name;
        QByteArray response;
    };
    const Row rows[] = {
        {"gzip", responseWith("Content-Encoding: gzip\r\n", gz)},
        {"x-gzip in capitals", responseWith("Content-Encoding: X-GZIP\r\n", gz)},
        {"deflate in the zlib format",
         responseWith("Content-Encoding: deflate\r\n", compressed(body, 15))},
        {"deflate sent bare", responseWith("Content-Encoding: deflate\r\n", compressed(body, -15))},
        {"two gzip members", responseWith("Content-Encoding: gzip\r\n",
                                          gzipped(body.left(100)) + gzipped(body.mid(100)))},
        {"gzip applied twice",
         responseWith("Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", gzipped(gz))},
        {"gzip, chunked", chunkedGz},
        {"identity", responseWith("Content-Encoding: identity\r\n", body)},
        // A server that names a coding it didn't apply: the page is still read as it came.
        {"an unknown coding over a readable page",
         responseWith("Content-Encoding: utf-8\r\n", body)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(QString());
        const FakeView view = check(HttpReply().send(row.response).hold());
        EXPECT_EQ(view.shown(), kEscapedDisplay);
        EXPECT_EQ(view.boxes, 1);
        EXPECT_EQ(stored(), kEscapedStored);
    }
}

// A damaged or oversized compressed page is a failed transfer; a coding we can't undo says so.
TEST_F(UpdateCheckTest, DamagedOrUnknownCodingsNeverShowAPartPage) {
    const QByteArray body = htmlPage(kEscapedNotice) + QByteArray(5000, ' ');
    const QByteArray gz = gzipped(body);
    QByteArray flipped = gz;
    flipped[gz.size() / 2] = char(flipped[gz.size() / 2] ^ 0x55);
    QByteArray wrongCrc = gz;
    wrongCrc[gz.size() - 8] = char(wrongCrc[gz.size() - 8] ^ 1);
    // Nine MiB of spaces before the notice: small on the wire, beyond the limit inflated.
    const QByteArray bomb = gzipped(QByteArray(9 * 1024 * 1024, ' ') + body);
    struct Row {
        const char* name;
        QByteArray response;
        QString reason;
    };
    const Row rows[] = {
        {"a byte of the data changed", responseWith("Content-Encoding: gzip\r\n", flipped), {}},
        {"the CRC wrong", responseWith("Content-Encoding: gzip\r\n", wrongCrc), {}},
        {"cut short", responseWith("Content-Encoding: gzip\r\n", gz.left(gz.size() - 10)), {}},
        {"bytes after the stream", responseWith("Content-Encoding: gzip\r\n", gz + "xyz"), {}},
        {"a plain page named gzip", responseWith("Content-Encoding: gzip\r\n", body), {}},
        {"inflates beyond 8 MiB", responseWith("Content-Encoding: gzip\r\n", bomb), {}},
        {"brotli", responseWith("Content-Encoding: br\r\n", "\x1b\x03\x00\xf8\xa5"),
         QStringLiteral("服务器返回了无法识别的压缩格式 (br)。")},
        {"gzip over an unknown one",
         responseWith("Content-Encoding: zstd, gzip\r\n", gzipped("\x28\xb5\x2f\xfd")),
         QStringLiteral("服务器返回了无法识别的压缩格式 (zstd)。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(kOldNotice);
        const FakeView view = check(HttpReply().send(row.response).hold());
        EXPECT_EQ(view.shown(), failureDisplayText(row.reason, kOldNotice));
        EXPECT_EQ(view.boxes, 0);
        EXPECT_EQ(stored(), kOldNotice);
    }
}

// A NUL can't be stored, so it is never part of a notice; a notice too long to be kept whole
// is not used at all.
TEST_F(UpdateCheckTest, NulsAreDroppedAndAnOverlongNoticeIsNotUsed) {
    const auto page = [](const QByteArray& notice) {
        return HttpReply().send(HttpReply::response(htmlPage("<t8inf>" + notice + "</t8inf>"),
                                                    "text/html; charset=utf-8"));
    };
    store(kOldNotice);
    const QByteArray withNuls("<ver>1\0.0</ver><info>a\0b\0</info>", 33);
    const FakeView first = check(page(withNuls));
    EXPECT_EQ(first.boxes, 1);
    EXPECT_EQ(first.shown(), QStringLiteral("最新版本: 1.0\r\n\r\nab"));
    EXPECT_EQ(stored(), QStringLiteral("<ver>1.0</ver><info>ab</info>"));
    EXPECT_EQ(check(page(withNuls)).boxes, 0) << "the same notice again is no news";

    // "<ver>1</ver><info>" and "</info>" are 25 characters.
    const QByteArray longest = "<ver>1</ver><info>" + QByteArray(65536 - 25, 'x') + "</info>";
    const FakeView kept = check(page(longest));
    EXPECT_EQ(kept.boxes, 1);
    EXPECT_EQ(stored(), QString::fromLatin1(longest));
    EXPECT_EQ(check(page(longest)).boxes, 0);

    struct Row {
        const char* name;
        QByteArray notice;
        QString reason;
    };
    const Row rows[] = {
        {"one character more", longest + "y",
         QStringLiteral("更新内容过长 (65537 个字符),已忽略。")},
        {"1 MB", "<ver>2</ver><info>" + QByteArray(1'000'000, 'z') + "</info>",
         QStringLiteral("更新内容过长 (1000025 个字符),已忽略。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(kOldNotice);
        const FakeView view = check(page(row.notice));
        EXPECT_EQ(view.boxes, 0);
        EXPECT_EQ(view.shown(), failureDisplayText(row.reason, kOldNotice));
        EXPECT_EQ(stored(), kOldNotice);
    }
}

// A plain request through a proxy names the whole URL, and the proxy's user goes along; the
// Host piece is still the origin's.
TEST_F(UpdateCheckTest, PlainRequestThroughAProxyIsInAbsoluteForm) {
    const ProxyEnvironment proxies("http://bob:p%40ss@127.0.0.1:" +
                                   QByteArray::number(server.port()));
    setUpdateEndpointForTests(
        UpdateEndpoint{QStringLiteral("notice.example.org"), 8080, 2000, "/r8/notice.html?v=2"});
    const FakeView view = check(HttpReply().send(HttpReply::response(htmlPage(kEscapedNotice))));
    EXPECT_EQ(view.shown(), kEscapedDisplay);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0],
              "GET http://notice.example.org:8080/r8/notice.html?v=2 HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "User-Agent: QM/1.0\r\n"
              "Host: notice.example.org:8080\r\n"
              "Proxy-Authorization: Basic " +
                  QByteArray("bob:p@ss").toBase64() +
                  "\r\n"
                  "Connection: Close\r\n"
                  "\r\n");
}

// A redirect whose own page holds a notice: the notice is used. Where the redirect leads holds
// the same notice, so a check that followed it instead would show the same.
TEST_F(UpdateCheckTest, RedirectAnswerHoldingANoticeShowsIt) {
    SupportHttpServer target;
    target.setReply(HttpReply().send(HttpReply::response(htmlPage(kEscapedNotice))));
    const QByteArray body = htmlPage(kEscapedNotice);
    const QByteArray moved =
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(target.port()) +
        "/\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    store(kOldNotice);
    const FakeView view = check(HttpReply().send(moved).hold());
    EXPECT_EQ(view.shown(), kEscapedDisplay);
    EXPECT_EQ(view.boxes, 1);
    EXPECT_EQ(stored(), kEscapedStored);
}
