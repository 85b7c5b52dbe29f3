#include "tests/net/NetFixture.h"

#include <QTest>

Exchange::Exchange(Winsock& socket, const QByteArray& req) : wsc(socket), request(req) {
    QObject::connect(&wsc, &Winsock::Connected, [this] {
        connected = true;
        connectedAfterMs = clock.elapsed();
        wsc.SendData(request);
    });
    QObject::connect(&wsc, &Winsock::DataArrival, [this](qint64) {
        QByteArray chunk;
        wsc.GetData(chunk);
        data += chunk;
    });
    QObject::connect(&wsc, &Winsock::Closed, [this] {
        end = QStringLiteral("Close");
        wsc.Close();
    });
    QObject::connect(&wsc, &Winsock::Error, [this](int number, const QString& text) {
        end = QStringLiteral("Error");
        errorNumber = number;
        description = text;
        wsc.Close();
    });
}

bool Exchange::run(const QString& host, quint16 port, int limitMs) {
    wsc.setRemoteHost(host);
    wsc.setRemotePort(port);
    clock.start();
    wsc.Connect();
    return QTest::qWaitFor([this] { return !end.isEmpty(); }, limitMs);
}
