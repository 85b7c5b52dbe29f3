/*
 * Drives Winsock against a local SupportHttpServer and checks the order of its events, the bytes
 * delivered and the socket state. A served page arrives as DataArrival events followed by Closed,
 * and a failure comes as one Error after any data already received. No event fires inside a call,
 * Close() discards pending events, and a closed socket can connect again. EventLog records the
 * events, and tests pump the event loop with QTest::qWaitFor until the log ends.
 */
#include "platform/net/Winsock.h"
#include "tests/support/SupportHttpServer.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Records the events of one socket the way the update check handles them: each DataArrival
// fetches its bytes, Closed and Error close the socket.
struct EventLog {
    // The request is sent from the Connected handler, so the server receives it only once the
    // connection is up. Each DataArrival must hand over exactly bytesTotal bytes in one GetData
    // call.
    explicit EventLog(Winsock& socket) : wsc(socket) {
        QObject::connect(&wsc, &Winsock::Connected, [this] {
            events << "Connect";
            wsc.SendData("GET / HTTP/1.1\r\n\r\n");
        });
        QObject::connect(&wsc, &Winsock::DataArrival, [this](qint64 bytesTotal) {
            QByteArray chunk;
            qint64 got = wsc.GetData(chunk);
            events << QStringLiteral("DataArrival");
            EXPECT_EQ(got, bytesTotal);
            EXPECT_EQ(chunk.size(), bytesTotal);
            data += chunk;
        });
        QObject::connect(&wsc, &Winsock::Closed, [this] {
            events << "Close";
            // The state is read before Close(), so it records what the socket reports when the
            // peer closed, which the tests expect to be sckClosing.
            stateAtClose = wsc.State();
            wsc.Close();
        });
        QObject::connect(&wsc, &Winsock::Error, [this](int number, const QString&) {
            events << "Error";
            errorNumber = number;
            wsc.Close();
        });
    }
    bool ended() const {
        // The log ends at Close or Error, the two events after which the handlers close the
        // socket.
        return !events.isEmpty() && (events.last() == "Close" || events.last() == "Error");
    }
    // The distinct events in order, with runs of DataArrival folded into one.
    QStringList shape() const {
        QStringList folded;
        for (const QString& e : events) {
            if (folded.isEmpty() || folded.last() != e)
                folded << e;
        }
        return folded;
    }

    Winsock& wsc;
    QStringList events;
    QByteArray data;
    // Stays -1 until a Closed event stores a real state.
    int stateAtClose = -1;
    int errorNumber = 0;
};

void connectTo(Winsock& wsc, const QString& host, quint16 port) {
    wsc.setRemoteHost(host);
    wsc.setRemotePort(port);
    wsc.Connect();
}

} // namespace

TEST(Winsock, ServerThatAnswersAndClosesGivesDataThenCloseAndStateZero) {
    struct Row {
        const char* name;
        HttpReply reply;
        QString host;
    };
    // Wraps 5000 'x' bytes as an HTTP response; several DataArrival events may deliver it, and
    // shape() folds them into one.
    const QByteArray page = HttpReply::response(QByteArray(5000, 'x'));
    const Row rows[] = {
        {"closes at once", HttpReply().send(page).close(), "127.0.0.1"},
        {"chunks with pauses",
         HttpReply()
             .send(page.left(10))
             .pause(30)
             .send(page.mid(10, 3000))
             .pause(30)
             .send(page.mid(3010)),
         "127.0.0.1"},
        {"host name", HttpReply().send(page), "localhost"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SupportHttpServer server;
        server.setReply(row.reply);
        Winsock wsc;
        EventLog log(wsc);
        connectTo(wsc, row.host, server.port());
        // Connect() must leave the closed state at once, even though Connected comes later.
        EXPECT_NE(wsc.State(), Winsock::sckClosed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.ended(); }, 5000));
        EXPECT_EQ(log.shape(), QStringList({"Connect", "DataArrival", "Close"}));
        EXPECT_EQ(log.data, page);
        // Inside Closed the socket reports sckClosing; only after the handler's Close() does it
        // report sckClosed.
        EXPECT_EQ(log.stateAtClose, Winsock::sckClosing);
        EXPECT_EQ(wsc.State(), Winsock::sckClosed);
        // value(0) gives an empty array when no request arrived, so the comparison fails instead
        // of reading out of range.
        EXPECT_EQ(server.requests().value(0), QByteArray("GET / HTTP/1.1\r\n\r\n"));
    }
}

TEST(Winsock, FailuresArriveAsErrorEventsAfterTheDataBeforeThem) {
    struct Row {
        const char* name;
        HttpReply reply;
        bool refused;
        QByteArray data;
        int number;
    };
    const Row rows[] = {
        {"connection refused", {}, true, {}, Winsock::sckConnectionRefused},
        {"reset after part of the page", HttpReply().send("HTTP/1.1 200 OK\r\n").pause(50).reset(),
         false, "HTTP/1.1 200 OK\r\n", Winsock::sckConnectionReset},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SupportHttpServer server;
        server.setReply(row.reply);
        Winsock wsc;
        EventLog log(wsc);
        connectTo(wsc, "127.0.0.1", row.refused ? SupportHttpServer::closedPort() : server.port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.ended(); }, 5000));
        EXPECT_EQ(log.events.last(), "Error");
        EXPECT_EQ(log.errorNumber, row.number);
        // The reset row's 17 bytes of status line arrive before the reset and must all be
        // delivered before the Error.
        EXPECT_EQ(log.data, row.data);
        EXPECT_EQ(wsc.State(), Winsock::sckClosed);
    }
}

TEST(Winsock, UnknownHostIsAnErrorEvent) {
    Winsock wsc;
    EventLog log(wsc);
    // The .invalid top-level name never resolves, so the only event is sckHostNotFound; the longer
    // wait leaves time for the resolver.
    connectTo(wsc, "no-such-host.invalid", 80);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.ended(); }, 20000));
    EXPECT_EQ(log.events, QStringList({"Error"}));
    EXPECT_EQ(log.errorNumber, Winsock::sckHostNotFound);
}

TEST(Winsock, NoEventIsDeliveredInsideACall) {
    SupportHttpServer server;
    server.setReply(HttpReply().send("x"));
    for (quint16 port : {server.port(), SupportHttpServer::closedPort()}) {
        Winsock wsc;
        int events = 0;
        QObject::connect(&wsc, &Winsock::Connected, [&] { ++events; });
        QObject::connect(&wsc, &Winsock::Error, [&] { ++events; });
        connectTo(wsc, "127.0.0.1", port);
        wsc.SendData("too early"); // not connected yet: reported later, as an event
        wsc.Connect();             // already connecting: the same
        // Both misuses, and the outcome of the connection itself, reach the handlers only once the
        // event loop runs.
        EXPECT_EQ(events, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return events > 0; }, 5000));
    }
}

TEST(Winsock, CloseDropsEveryEventOfTheConnection) {
    SupportHttpServer server;
    // The server sends and closes without waiting for the request, so data and the close can
    // already be queued when the test calls Close().
    server.setReply(HttpReply().withoutReadingRequest().send("data").close());
    Winsock wsc;
    EventLog log(wsc);
    connectTo(wsc, "127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.events.isEmpty(); }, 5000));
    // Data and the close are on their way now; none of them may come after Close().
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectionCount() == 1; }, 5000));
    wsc.Close();
    const QStringList before = log.events;
    // Running the loop for 200 ms gives any queued event the chance to be delivered, and none may
    // be.
    QTest::qWait(200);
    EXPECT_EQ(log.events, before);
    EXPECT_EQ(wsc.State(), Winsock::sckClosed);
}

TEST(Winsock, AReusedSocketStartsAfresh) {
    SupportHttpServer server;
    server.setReply(HttpReply().send("one").close());
    Winsock wsc;
    EventLog log(wsc);
    connectTo(wsc, "127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.ended(); }, 5000));
    server.setReply(HttpReply().send("two").close());
    // Clearing the log makes ended() wait for the second connection's Close or Error.
    log.events.clear();
    log.data.clear();
    // Connect() is called again without a new host or port, so it reuses the ones set before.
    wsc.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.ended(); }, 5000));
    EXPECT_EQ(log.data, "two");
    EXPECT_EQ(server.connectionCount(), 2);
}
