#include "ApdErrors.h"
#include "ApdWinsockPort.h"
#include "EventGuard.h"
#include "Failure.h"
#include "LinkTestSupport.h"
#include "TestServer.h"

#include <netinet/tcp.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

// The network side of the link component against a real TCP server on 127.0.0.1, raw and Telnet.
class TestTcpPort : public QObject
{
    Q_OBJECT

    // A free port on 127.0.0.1 that nobody listens on.
    static quint16 ClosedPort()
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost);
        return s.serverPort();
    }

    // Opens the port on the address and expects one error event with the code, then the port closed.
    void ExpectConnectFailure(const QString& address, int code, const QString& text)
    {
        TApdWinsockPort port;
        const quint16 tcpPort = address == QLatin1String("127.0.0.1") ? ClosedPort() : 2001;
        ConfigureTcp(port, address, QString::number(tcpPort), false);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        port.SetOpen(true);
        QVERIFY(port.Open());
        QCOMPARE(errors.count(), 0); // reported after the open has returned
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.first().first().toInt(), code);
        QCOMPARE(ApdErrorText(code), text);
        QCOMPARE(connects.count(), 0);
        port.SetOpen(false);
        QTRY_VERIFY_WITH_TIMEOUT(!port.Open(), 10000);
    }

    // The server starts listening, as set up so far, and the port opens to it on 127.0.0.1; answers
    // whether the connect event came.
    static bool ConnectTo(TestServer& server, TApdWinsockPort& port, bool telnet)
    {
        if (!server.Listen())
            return false;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), server.PortText(), telnet);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        port.SetOpen(true);
        return QTest::qWaitFor([&] { return connects.count() == 1; }, 20000);
    }

private slots:
    void connectIsReportedAfterTheOpenReturns_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("dotted address") << "127.0.0.1";
        QTest::newRow("host name") << "localhost";
    }
    void connectIsReportedAfterTheOpenReturns()
    {
        QFETCH(QString, address);
        TestServer server;
        QVERIFY(server.Listen());
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("  ") + address + QStringLiteral(" "), server.PortText(), false);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        port.SetOpen(true);
        QVERIFY(port.Open()); // pending, and already open
        QCOMPARE(connects.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(connects.count(), 1, 20000);
        QCOMPARE(errors.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, 1, 10000);
    }

    void openFailuresRaiseAtOnce_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("tcpPort");
        QTest::addColumn<QString>("message");
        const QString required = QStringLiteral("The destination address is required for this operation");
        const QString invalid = QStringLiteral("Specified port is not valid");
        QTest::newRow("empty address") << ""
                                       << "2001" << required;
        QTest::newRow("address of blanks") << "   "
                                           << "2001" << required;
        QTest::newRow("empty port") << "127.0.0.1"
                                    << "" << invalid;
        QTest::newRow("port 0") << "127.0.0.1"
                                << "0" << invalid;
        QTest::newRow("unknown service") << "127.0.0.1"
                                         << "nosuchservice" << invalid;
        QTest::newRow("port beyond range") << "127.0.0.1"
                                           << "70000" << invalid;
    }
    void openFailuresRaiseAtOnce()
    {
        QFETCH(QString, address);
        QFETCH(QString, tcpPort);
        QFETCH(QString, message);
        TApdWinsockPort port;
        ConfigureTcp(port, address, tcpPort, true);
        QCOMPARE(OpenFailure(port), message);
        QVERIFY(!port.Open());
    }

    void unresolvableNameIsAnErrorThenAFailedOpen()
    {
        FailureRecorder failures;
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("no-such-host.invalid"), QStringLiteral("2001"), true);
        QStringList order;
        connect(&port, &LinkPort::OnWsError, this, [&](int code) { order << QString::number(code); });
        Guard::SetFailureHandler([&](QObject* sender, const QString& message) {
            QCOMPARE(sender, &port);
            order << message;
        });
        port.SetOpen(true);
        QVERIFY(port.Open());
        QTRY_COMPARE_WITH_TIMEOUT(
            order, QStringList({QStringLiteral("9007"), QStringLiteral("Apro exception")}), 60000);
        QVERIFY(!port.Open());
    }

    void refusedConnectionIsAnErrorAndClosesByItself()
    {
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), QString::number(ClosedPort()), true);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        bool openDuringError = false;
        connect(&port, &LinkPort::OnWsError, this, [&] { openDuringError = port.Open(); });
        port.SetOpen(true);
        QVERIFY(port.Open());
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.first().first().toInt(), 10061);
        QVERIFY(openDuringError); // the close comes shortly after the event
        QTRY_VERIFY_WITH_TIMEOUT(!port.Open(), 10000);
        // never up: no disconnect
        QCOMPARE(disconnects.count(), 0);
    }

    // Connect failures are told apart by the system's error number, provoked for real: a closed port on
    // 127.0.0.1, and a multicast address, to which TCP cannot connect (failing here, at once).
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
        ExpectConnectFailure(address, code, text);
    }

    // The same in a network of the test's own, whose routing table says that some hosts cannot be
    // reached and has no route to anything else.
    void connectFailuresInANetworkOfItsOwn()
    {
        if (::geteuid() != 0)
            QSKIP("a network namespace needs root");
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        QVERIFY(home >= 0);
        if (::unshare(CLONE_NEWNET) != 0) {
            ::close(home);
            QSKIP("no network namespaces here");
        }
        const auto back = qScopeGuard([home] {
            ::setns(home, CLONE_NEWNET);
            ::close(home);
        });
        // the ip command runs in this thread's network, which its process inherits
        QProcess ip;
        ip.start(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("add"),
                                        QStringLiteral("unreachable"), QStringLiteral("198.18.0.0/15")});
        QVERIFY2(ip.waitForFinished(30000) && ip.exitCode() == 0, ip.readAllStandardError().constData());

        ExpectConnectFailure(QStringLiteral("198.18.0.1"), 10065,
                             QStringLiteral("The host machine is unreachable"));
        ExpectConnectFailure(QStringLiteral("10.0.0.1"), 10051,
                             QStringLiteral("The network is unreachable from this machine at this time"));
    }

    // A server that resets an established connection: an error with the reset's code, then the
    // disconnect when the port has closed by itself.
    void serverResettingTheLinkIsAnErrorThenADisconnect()
    {
        TestServer server;
        TApdWinsockPort port;
        QStringList events;
        connect(&port, &LinkPort::OnWsError, this, [&](int code) { events << QString::number(code); });
        connect(&port, &LinkPort::OnWsDisconnect, this, [&] { events << QStringLiteral("disconnect"); });
        QVERIFY(ConnectTo(server, port, true));
        QTRY_VERIFY_WITH_TIMEOUT(server.client, 10000);
        // a close with no lingering sends a reset
        const linger now = {1, 0};
        QVERIFY(::setsockopt(int(server.client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                             sizeof now) == 0);
        server.client->abort();
        QTRY_COMPARE_WITH_TIMEOUT(
            events, QStringList({QStringLiteral("10054"), QStringLiteral("disconnect")}), 20000);
        QCOMPARE(ApdErrorText(10054), QStringLiteral("The virtual circuit has been reset by the partner"));
        QVERIFY(!port.Open());
    }

    // A device server that is switched off answers nothing: the attempt gives up after 5 s with the
    // time-out error instead of the system's minutes, and the port stays open until it is closed.
    void connectAttemptWithoutAnswerTimesOut()
    {
        SilentServer server;
        QVERIFY2(server.Silent(), "a full accept queue drops further connection requests");
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), server.PortText(), false);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QElapsedTimer clock;
            clock.start();
            port.SetOpen(true);
            QTRY_COMPARE_WITH_TIMEOUT(errors.count(), attempt, 60000);
            qInfo("attempt %d gave up after %lld ms", attempt, clock.elapsed());
            QVERIFY2(clock.elapsed() >= 5000, "not before 5 s");
            QVERIFY2(clock.elapsed() < 20000, "well before Qt's own 30 s, let alone the system's minutes");
            QCOMPARE(errors.last().first().toInt(), 10060);
            QCOMPARE(ApdErrorText(10060), QStringLiteral("The operation timed out"));
            QVERIFY(port.Open());
            QTest::qWait(200); // nothing else follows by itself
            QCOMPARE(errors.count(), attempt);
            port.SetOpen(false);
            QVERIFY(!port.Open());
        }
        QCOMPARE(connects.count(), 0);
        QCOMPARE(disconnects.count(), 0); // never up
    }

    // Once up, the connection is watched: unacknowledged data may be 10 s old at most, and an idle link
    // is probed after 5 s, every 2 s, three times.
    void connectedLinkIsWatchedForADeadPeer()
    {
        TestServer server;
        TApdWinsockPort port;
        QVERIFY(ConnectTo(server, port, false));
        auto* socket = port.findChild<QTcpSocket*>();
        QVERIFY(socket);
        const int fd = static_cast<int>(socket->socketDescriptor());
        auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
        };
        QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 10000);
        QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
        QCOMPARE(option(IPPROTO_TCP, TCP_NODELAY), 1);
        // and a quick connect leaves no time-out behind
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        QTest::qWait(5500);
        QCOMPARE(errors.count(), 0);
        QVERIFY(port.Open());
    }

    void telnetNegotiationIsAnsweredByteForByte_data()
    {
        QTest::addColumn<bool>("telnet");
        QTest::addColumn<QByteArray>("answer");
        const int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
        QTest::newRow("telnet") << true
                                << (Bytes({IAC, DO,  1,    IAC, DO,  3,    IAC, WILL, 0,  IAC, WILL,
                                           24,  IAC, WONT, 31,  IAC, DONT, 34,  IAC,  SB, 24,  0}) +
                                    "vt100" + Bytes({IAC, SE}));
        QTest::newRow("raw") << false << QByteArray();
    }
    void telnetNegotiationIsAnsweredByteForByte()
    {
        QFETCH(bool, telnet);
        QFETCH(QByteArray, answer);
        const int IAC = 255, WILL = 251, DO = 253, SB = 250, SE = 240;
        TestServer server;
        // echo, suppress-go-ahead, binary, terminal type, window size, linemode, then the type request
        server.greeting = Bytes({IAC, WILL, 1,  IAC, WILL, 3,  IAC, DO, 0,  IAC, DO,  24,
                                 IAC, DO,   31, IAC, WILL, 34, IAC, SB, 24, 1,   IAC, SE}) +
                          "login: ";
        TApdWinsockPort port;
        QVERIFY(ConnectTo(server, port, telnet));
        QTRY_COMPARE_WITH_TIMEOUT(server.received.toHex(' '), answer.toHex(' '), 10000);

        // the frame follows the answers unchanged: it holds no byte that Telnet would change
        for (char c : QByteArray("X120000000"))
            port.PutChar(c);
        QTRY_COMPARE_WITH_TIMEOUT(server.received, answer + "X120000000", 10000);
        QTest::qWait(100);
        QCOMPARE(server.received, answer + "X120000000"); // nothing more, nothing twice
    }

    void specialBytesOnTheWire_data()
    {
        QTest::addColumn<bool>("telnet");
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray doBinary = Bytes({255, 253, 0});
        const QByteArray willBinary = Bytes({255, 251, 0});
        QTest::newRow("raw") << false << QByteArray() << Bytes({'A', 255, '\r', 'B', '\r', '\n'});
        QTest::newRow("telnet") << true << QByteArray()
                                << Bytes({'A', 255, 255, '\r', 0, 'B', '\r', 0, '\n'});
        QTest::newRow("telnet, binary agreed")
            << true << doBinary << (willBinary + Bytes({'A', 255, 255, '\r', 'B', '\r', '\n'}));
    }
    void specialBytesOnTheWire()
    {
        QFETCH(bool, telnet);
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, expected);
        TestServer server;
        server.greeting = greeting;
        TApdWinsockPort port;
        QVERIFY(ConnectTo(server, port, telnet));
        if (!greeting.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!server.received.isEmpty(), 10000);
        // each character is a write of its own, so the carriage return before the line feed is alone
        for (char c : Bytes({'A', 255, '\r', 'B', '\r', '\n'}))
            port.PutChar(c);
        QTRY_COMPARE_WITH_TIMEOUT(server.received.toHex(' '), expected.toHex(' '), 10000);
    }

    void serverClosingTheLinkIsADisconnect()
    {
        TestServer server;
        TApdWinsockPort port;
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        QVERIFY(ConnectTo(server, port, true));
        QTRY_VERIFY_WITH_TIMEOUT(server.client, 10000);
        server.client->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(disconnects.count(), 1, 20000);
        QVERIFY(!port.Open());
        QCOMPARE(errors.count(), 0);

        // and the port opens anew
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        port.SetOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(connects.count(), 1, 20000);
        QCOMPARE(disconnects.count(), 1);
    }

    void closingAnUpLinkReportsTheDisconnectInsideTheClose()
    {
        TestServer server;
        TApdWinsockPort port;
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        QVERIFY(ConnectTo(server, port, false));
        port.PutChar('X');
        port.SetOpen(false);
        QCOMPARE(disconnects.count(), 1);
        QVERIFY(!port.Open());
        QTRY_COMPARE_WITH_TIMEOUT(server.disconnects, 1, 10000);
        // what was queued before the close went out
        QCOMPARE(server.received, QByteArray("X"));
        port.SetOpen(false);
        QCOMPARE(disconnects.count(), 1);
    }

    void closingAPendingLinkReportsNothing()
    {
        TestServer server;
        QVERIFY(server.Listen());
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), server.PortText(), true);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        port.SetOpen(true);
        port.SetOpen(false);
        QVERIFY(!port.Open());
        QTest::qWait(200);
        QCOMPARE(connects.count(), 0);
        QCOMPARE(disconnects.count(), 0);
    }

    void closeAskedForInsideAnEventCompletesShortlyAfter()
    {
        TestServer server;
        QVERIFY(server.Listen());
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), server.PortText(), true);
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        bool openAfterClose = false;
        int disconnectsInside = -1;
        connect(&port, &LinkPort::OnWsConnect, this, [&] {
            port.SetOpen(false);
            openAfterClose = port.Open();
            disconnectsInside = disconnects.count();
            port.PutChar('X'); // shutting down: dropped
        });
        port.SetOpen(true);
        QTRY_VERIFY_WITH_TIMEOUT(disconnectsInside == 0, 20000);
        QVERIFY(openAfterClose);
        QTRY_VERIFY_WITH_TIMEOUT(!port.Open(), 10000);
        QCOMPARE(disconnects.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.disconnects, 1, 10000);
        QCOMPARE(server.received, QByteArray());
    }

    void serverThatNeverReadsFillsTheOutputBuffer()
    {
        TestServer server;
        server.neverRead = true;
        TApdWinsockPort port;
        QVERIFY(ConnectTo(server, port, false));

        qint64 written = 0;
        const QString failure = FillUntilFailure(port, written, 2048, 90000);
        QCOMPARE(failure, QStringLiteral("Output buffer too small for block"));
        QVERIFY(written >= TApdWinsockPort::OutSize);
        // it stays full: the next character fails the same way
        try {
            port.PutChar('X');
            QFAIL("a character went into a full buffer");
        } catch (const EApdException& e) {
            QCOMPARE(e.Message(), QStringLiteral("Output buffer too small for block"));
        }
        QVERIFY(port.Open());
    }

    void serverThatAsksAndNeverReadsFillsTheOutputBuffer()
    {
        // requests that are refused anew each time, each answered with three bytes
        TestServer server;
        server.neverRead = true;
        server.floodWith = Bytes({255, 253, 5});
        server.floodBytes = 64 * 1024 * 1024;
        TApdWinsockPort port;
        const int failures = Guard::FailureCount();
        QVERIFY(ConnectTo(server, port, true));
        // the answers pile up as frames would, and fail the same way, through the failure handler
        QTRY_VERIFY_WITH_TIMEOUT(Guard::FailureCount() > failures, 60000);
        QCOMPARE(Guard::LastFailureMessage(), QStringLiteral("Output buffer too small for block"));
        // the failure handler decides what becomes of the link, as after a frame that found it full
        QVERIFY(port.Open());
    }

    void floodFromTheServerIsReadAndDropped_data()
    {
        QTest::addColumn<bool>("telnet");
        QTest::newRow("raw") << false;
        QTest::newRow("telnet") << true;
    }
    void floodFromTheServerIsReadAndDropped()
    {
        QFETCH(bool, telnet);
        TestServer server;
        server.floodBytes = 32 * 1024 * 1024;
        TApdWinsockPort port;
        QVERIFY(ConnectTo(server, port, telnet));
        // every byte the server sends is taken off the wire
        QTRY_VERIFY_WITH_TIMEOUT(server.flooded == server.floodBytes && server.client->bytesToWrite() == 0,
                                 60000);
        port.PutChar('X');
        QTRY_COMPARE_WITH_TIMEOUT(server.received, QByteArray("X"), 10000);
        QVERIFY(port.Open());
    }
};

QTEST_GUILESS_MAIN(TestTcpPort)
#include "tst_tcpport.moc"
