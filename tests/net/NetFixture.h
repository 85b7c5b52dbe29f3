#pragma once

#include "platform/net/Winsock.h"
#include "tests/support/SupportNet.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <ostream>

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// One exchange over a socket, as the update check drives it: the request goes out on Connected,
// every DataArrival is fetched, Closed and Error close the socket.
struct Exchange {
    Exchange(Winsock& socket, const QByteArray& request);
    // Connects and waits for the end (at most limitMs); false when it didn't come.
    bool run(const QString& host, quint16 port, int limitMs = 10000);

    Winsock& wsc;
    QByteArray request;
    bool connected = false;
    qint64 connectedAfterMs = -1;
    QByteArray data;
    // "Close" or "Error" once the exchange has ended.
    QString end;
    int errorNumber = 0;
    QString description;
    QElapsedTimer clock;
};
