#include "update/UpdateCheck.h"

#include "config/CIniFile.h"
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

    void useLimit(int waitLimitMs, quint16 port = 0) {
        setUpdateEndpointForTests(
            UpdateEndpoint{QStringLiteral("127.0.0.1"), port ? port : server.port(), waitLimitMs});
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
