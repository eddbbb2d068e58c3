// The Windows socket layer: connect failures and a reset taken from Winsock's own error numbers, against
// real sockets on 127.0.0.1.
#include "ApdErrors.h"
#include "ApdWinsockPort.h"
#include "SocketConnect.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <winsock2.h>

#include <windows.h>

namespace {

// A free port on 127.0.0.1 that nobody listens on.
quint16 ClosedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

void ConfigureTcp(TApdWinsockPort& port, const QString& address, quint16 tcpPort)
{
    port.SetDeviceLayer(dlWinsock);
    port.SetComNumber(0);
    port.SetWsAddress(address);
    port.SetWsPort(QString::number(tcpPort));
    port.SetWsTelnet(false);
}

} // namespace

class TestWinsock : public QObject
{
    Q_OBJECT

private slots:
    // Refused at 127.0.0.1, and a multicast address, to which TCP cannot connect: the Winsock number
    // of each, from the system's socket.
    void connectFailuresInWinsockNumbers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << "127.0.0.1" << 10061 << "The attempt to connect was forcibly refused";
        QTest::newRow("network unreachable")
            << "224.0.0.1" << 10051 << "The network is unreachable from this machine at this time";
    }
    void connectFailuresInWinsockNumbers()
    {
        QFETCH(QString, address);
        QFETCH(int, code);
        QFETCH(QString, text);
        TApdWinsockPort port;
        ConfigureTcp(port, address, address == QLatin1String("127.0.0.1") ? ClosedPort() : 2001);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        port.SetOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.first().first().toInt(), code);
        QCOMPARE(ApdErrorText(code), text);
        QCOMPARE(connects.count(), 0);
        port.SetOpen(false);
    }

    // The system's own call, without the port: a refused connect ends with WSAECONNREFUSED.
    void refusedConnectResult()
    {
        int code = 0;
        const qintptr s = SocketConnect::Start(QHostAddress::LocalHost, ClosedPort(), code);
        QVERIFY2(s >= 0, qPrintable(QString::number(code)));
        fd_set out, failed;
        FD_ZERO(&out);
        FD_ZERO(&failed);
        FD_SET(SOCKET(s), &out);
        FD_SET(SOCKET(s), &failed);
        timeval wait = {20, 0};
        // Winsock reports a failed connect as an exception, not as writable
        QVERIFY(::select(0, nullptr, &out, &failed, &wait) >= 1);
        QCOMPARE(SocketConnect::Result(s), WSAECONNREFUSED);
        SocketConnect::Close(s);
    }

    // A server that resets an established connection: the reset's error, then the disconnect; one
    // that closes in order: only the disconnect.
    void serverEndingTheConnection_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("reset") << true << QStringList{QStringLiteral("10054"), QStringLiteral("disconnect")};
        QTest::newRow("closed in order") << false << QStringList{QStringLiteral("disconnect")};
    }
    void serverEndingTheConnection()
    {
        QFETCH(bool, reset);
        QFETCH(QStringList, events);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), server.serverPort());
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        QStringList seen;
        connect(&port, &LinkPort::OnWsError, this, [&](int code) { seen << QString::number(code); });
        connect(&port, &LinkPort::OnWsDisconnect, this, [&] { seen << QStringLiteral("disconnect"); });
        port.SetOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(connects.count(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
        QTcpSocket* client = server.nextPendingConnection();
        if (reset) {
            // a close with no lingering sends a reset
            const linger now = {1, 0};
            QCOMPARE(::setsockopt(SOCKET(client->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                                  reinterpret_cast<const char*>(&now), sizeof now),
                     0);
            client->abort();
        } else {
            client->disconnectFromHost();
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen, events, 20000);
        QVERIFY(!port.Open());
    }
};

QTEST_GUILESS_MAIN(TestWinsock)
#include "tst_winsock.moc"
