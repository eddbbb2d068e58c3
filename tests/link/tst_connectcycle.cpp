#include "ApdWinsockPort.h"
#include "CorvaneClockEngine.h"
#include "EngineProbe.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "LinkTestSupport.h"
#include "SerialDevices.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// The engine's connect cycle with the real link component: a TCP server on 127.0.0.1 and a
// pseudo-terminal behind a mapped serial port. The restart cycle's timers are fired by hand instead of
// waited for: they are held far out, so a slow build (a sanitizer's) that takes over half a second to see
// a port close does not find the cycle already past the step it is about to fire.
class TestConnectCycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<PortsFolder> ports;
    std::unique_ptr<TCorvaneClockEngine> engine;
    TApdWinsockPort* port = nullptr;

    static constexpr unsigned HeldMs = 3600 * 1000;
    unsigned connectMs = 0; // the cycle's own delays
    unsigned disconnectMs = 0;

    TFrameState state() const { return engine->FrameState(); }
    QString caption() const { return engine->LinkStatus(); }

    void UseNetwork(quint16 tcpPort, bool raw)
    {
        TLinkSettings network;
        network.Kind = 1;
        network.Host = QStringLiteral("127.0.0.1");
        network.Service = QString::number(tcpPort);
        network.Telnet = !raw;
        engine->SetSettings(network);
    }

    // PortSetup armed the connect timer: let it fire.
    void Connect()
    {
        QVERIFY(Probe(*engine).SerialPortConnect()->Enabled());
        Probe(*engine).SerialPortConnect()->Fire();
        QVERIFY(!Probe(*engine).SerialPortConnect()->Enabled());
    }

    void BringNetworkUp(TestServer& server)
    {
        UseNetwork(server.Port(), false);
        engine->PortSetup();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("Connect"), 20000);
        QVERIFY(state().LinkUp);
        QVERIFY(Probe(*engine).SetClockTimer()->Enabled());
    }

    QStringList ExceptionLog() const
    {
        QFile f(engine->WorkDir() + QStringLiteral("Exception.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

private slots:
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", home->path().toLocal8Bit());
        ports = std::make_unique<PortsFolder>();
        port = new TApdWinsockPort;
        engine = std::make_unique<TCorvaneClockEngine>(port);
        Guard::Run(engine.get(), [this] { engine->Create(); });
        // what the first showing would set
        engine->Prime();
        connectMs = Probe(*engine).SerialPortConnect()->Interval();
        disconnectMs = Probe(*engine).SerialPortDisconnect()->Interval();
        Probe(*engine).SerialPortConnect()->SetInterval(HeldMs);
        Probe(*engine).SerialPortDisconnect()->SetInterval(HeldMs);
    }
    void cleanup()
    {
        engine.reset();
        ports.reset();
        home.reset();
        ExitProcs::Reset();
    }

    void refusedConnectionShowsTheErrorAndRecycles()
    {
        TestServer server;
        QVERIFY(server.Listen());
        const quint16 closed = server.Port();
        server.Stop();
        UseNetwork(closed, false);
        engine->PortSetup();
        Connect();
        QVERIFY(port->Open());
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("The attempt to connect was forcibly refused"),
                                  20000);
        QVERIFY(!state().LinkUp);
        QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());
        QVERIFY(!Probe(*engine).SerialPortConnect()->Enabled());
        QVERIFY(!Probe(*engine).SetClockTimer()->Enabled());
        // the port closes by itself; the disconnect timer then only re-arms the connect timer
        QTRY_VERIFY_WITH_TIMEOUT(!port->Open(), 10000);
        Probe(*engine).SerialPortDisconnect()->Fire();
        QVERIFY(!Probe(*engine).SerialPortDisconnect()->Enabled());
        QVERIFY(Probe(*engine).SerialPortConnect()->Enabled());
        // and the next attempt goes the same way
        QSignalSpy shown(engine.get(), &TCorvaneClockEngine::LinkStatusShown);
        Connect();
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        QCOMPARE(shown.first().at(0).toString(),
                 QStringLiteral("The attempt to connect was forcibly refused"));
        QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());
        QVERIFY(ExceptionLog().isEmpty()); // reported by event, not as a failure
    }

    // A device server that answers nothing: each attempt shows the time-out after 5 s, and the cycle
    // tries again 3.5 s later, on its own timers.
    void unansweredConnectShowsTheTimeOutAndIsRetried()
    {
        SilentServer server;
        QVERIFY2(server.Silent(), "a full accept queue drops further connection requests");
        UseNetwork(server.Port(), true);
        // this one runs on the cycle's real delays
        Probe(*engine).SerialPortConnect()->SetInterval(connectMs);
        Probe(*engine).SerialPortDisconnect()->SetInterval(disconnectMs);
        QList<qint64> opens;
        QList<qint64> timeOuts;
        QElapsedTimer clock;
        clock.start();
        connect(Probe(*engine).SerialPortConnect(), &TTimer::OnTimer, this,
                [&] { opens << clock.elapsed(); });
        connect(port, &LinkPort::OnWsError, this, [&](int code) {
            if (code == 10060)
                timeOuts << clock.elapsed();
        });
        engine->PortSetup();
        QTRY_VERIFY_WITH_TIMEOUT(timeOuts.size() >= 2, 60000);
        QCOMPARE(caption(), QStringLiteral("The operation timed out"));
        QVERIFY(opens.size() >= 2);
        for (int i = 0; i < 2; ++i) {
            qInfo("attempt %d: opened at %lld ms, timed out at %lld ms", i + 1, opens[i], timeOuts[i]);
            QVERIFY2(timeOuts[i] - opens[i] >= 5000, "an attempt gets 5 s");
            QVERIFY2(timeOuts[i] - opens[i] < 20000, "and not Qt's 30 s or the system's minutes");
        }
        // 500 ms and then 3000 ms, on coarse timers that may each run a little early
        QVERIFY2(opens[1] - timeOuts[0] >= 3000, "the next attempt follows the 3.5-second cycle");
        QVERIFY(!state().LinkUp);
        QVERIFY(ExceptionLog().isEmpty()); // reported by event, not as a failure
    }

    void serverClosingTheLinkShowsDisconnectAndReconnects()
    {
        TestServer server;
        QVERIFY(server.Listen());
        BringNetworkUp(server);
        QTRY_VERIFY_WITH_TIMEOUT(server.client, 10000);
        server.client->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("Disconnect"), 20000);
        QVERIFY(!state().LinkUp);
        QVERIFY(!Probe(*engine).SetClockTimer()->Enabled());
        QVERIFY(!Probe(*engine).CharSendTimer()->Enabled());
        QCOMPARE(state().AppliedInterval, 0u);
        QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());

        Probe(*engine).SerialPortDisconnect()->Fire();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("Connect"), 20000);
        QVERIFY(state().LinkUp);
    }

    void framesGoOutOnceTheLinkIsUp()
    {
        TestServer server;
        QVERIFY(server.Listen());
        BringNetworkUp(server);
        // the frame and pacing timers run for real now
        QTRY_VERIFY_WITH_TIMEOUT(server.received.size() >= 20, 20000);
        const QByteArray first = server.received.left(10);
        QVERIFY2(first.startsWith('X') && first.endsWith("000"), first.constData());
        for (char c : server.received)
            QVERIFY(c == 'X' || (c >= '0' && c <= '9'));
    }

    void portSetupOnAnUpNetworkLinkReportsTheDisconnectAtOnce()
    {
        TestServer server;
        QVERIFY(server.Listen());
        BringNetworkUp(server);
        engine->PortSetup();
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(!port->Open());
        QVERIFY(!state().LinkUp);
        // the disconnect handler ran inside the close; the set-up armed the connect timer after it
        QVERIFY(Probe(*engine).SerialPortConnect()->Enabled());
        QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());
        QTRY_COMPARE_WITH_TIMEOUT(server.disconnects, 1, 10000);
    }

    void unknownLinkKindArmsNothing()
    {
        TestServer server;
        QVERIFY(server.Listen());
        UseNetwork(server.Port(), false);
        TLinkSettings unknown = engine->Settings();
        unknown.Kind = 2;
        engine->SetSettings(unknown);
        port->SetDTR(false);
        port->SetRTS(false);
        engine->PortSetup();
        QVERIFY(!Probe(*engine).SerialPortConnect()->Enabled());
        QVERIFY(port->DTR());
        QVERIFY(port->RTS());
        QVERIFY(!port->Open());
        QCOMPARE(caption(), QStringLiteral("Status"));
    }

    void unresolvableNameEndsAsDisconnectWithOneLogLine()
    {
        UseNetwork(2001, false);
        TLinkSettings unresolvable = engine->Settings();
        unresolvable.Host = QStringLiteral("no-such-host.invalid");
        engine->SetSettings(unresolvable);
        engine->PortSetup();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(ExceptionLog().size(), 1, 60000);
        QVERIFY(ExceptionLog().constFirst().endsWith(QStringLiteral("Apro exception")));
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(!port->Open());
        QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());
        QVERIFY(!Probe(*engine).SerialPortConnect()->Enabled());
    }

    void serverThatAsksFasterThanItReadsGetsAFreshLink()
    {
        TestServer server;
        server.neverRead = true;
        server.floodWith = Bytes({255, 253, 5}); // refused anew each time
        server.floodBytes = 64 * 1024 * 1024;
        QVERIFY(server.Listen());
        engine->SetPacing(13, 0); // no frame goes out: the answers alone fill the buffer
        UseNetwork(server.Port(), false);
        engine->PortSetup();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(ExceptionLog().size(), 1, 60000);
        QVERIFY(ExceptionLog().constFirst().endsWith(QStringLiteral("Output buffer too small for block")));
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(!state().LinkUp);
        QTRY_VERIFY_WITH_TIMEOUT(!port->Open(), 10000);
        QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());
        Probe(*engine).SerialPortDisconnect()->Fire();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, 2, 20000);
    }

    void serialLinkComesUpSendsAndFailsWhenTheDeviceGoesAway()
    {
        Pty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(ports->Map(3, pty.SlavePath()));
        QVERIFY(SerialDevices::PresentPorts().contains(3));
        TLinkSettings serial;
        serial.Kind = 0;
        serial.PortNumber = 3;
        serial.PortListed = true;
        serial.Baud = 9600;
        engine->SetSettings(serial);
        engine->PortSetup();
        QCOMPARE(port->ComNumber(), 3);
        Connect();
        QCOMPARE(caption(), QStringLiteral("Connect"));
        QVERIFY(state().LinkUp);
        QTRY_VERIFY_WITH_TIMEOUT(pty.ReadAll().size() >= 20, 20000);
        QVERIFY(pty.ReadAll().startsWith('X'));

        pty.CloseMaster();
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("Disconnect"), 20000);
        QVERIFY(!state().LinkUp);
        QVERIFY(!port->Open());
        QCOMPARE(ExceptionLog().size(), 1);
        QVERIFY(
            ExceptionLog().constFirst().contains(QStringLiteral("Serial port failed: ") + pty.SlavePath()));
        // the device is gone for good: every attempt is one logged failure
        Probe(*engine).SerialPortDisconnect()->Fire();
        Connect();
        QCOMPARE(ExceptionLog().size(), 2);
        QVERIFY(ExceptionLog().constLast().endsWith(
            QStringLiteral("ie_BadId - Specified comport doesn't exist")));
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());
    }

    // A saved port that is not present at the start (a USB adapter that comes up after the program) is
    // said to be missing, looked for on the restart cycle without anything opened, and opened once it is
    // there.
    void savedPortMissingAtStartIsOpenedOnceItAppears()
    {
        TLinkSettings serial;
        serial.Kind = 0;
        serial.PortNumber = 4; // none selected: the list had no COM4
        serial.Baud = 9600;
        engine->SetSettings(serial);
        QSignalSpy appeared(engine.get(), &TCorvaneClockEngine::PortAppeared);
        engine->PortSetup();
        const QString missing = QStringLiteral("COM4 is not present; waiting for it");
        QCOMPARE(caption(), missing);
        QCOMPARE(port->ComNumber(), 4);

        // still missing: nothing is opened, nothing logged, and the restart cycle looks again
        for (int round = 0; round < 2; ++round) {
            Connect();
            QVERIFY(!port->Open());
            QCOMPARE(caption(), missing);
            QVERIFY(Probe(*engine).SerialPortDisconnect()->Enabled());
            Probe(*engine).SerialPortDisconnect()->Fire();
        }
        QVERIFY(ExceptionLog().isEmpty());
        QVERIFY(appeared.isEmpty());

        // the device comes up
        Pty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(ports->Map(4, pty.SlavePath()));
        Connect();
        QVERIFY(port->Open());
        QCOMPARE(caption(), QStringLiteral("Connect"));
        QVERIFY(state().LinkUp);
        QCOMPARE(appeared.size(), 1);
        QCOMPARE(appeared.first().at(0).toString(), QStringLiteral("COM4"));
        QTRY_VERIFY_WITH_TIMEOUT(pty.ReadAll().size() >= 20, 20000);
        QVERIFY(pty.ReadAll().startsWith('X'));
        QVERIFY(ExceptionLog().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConnectCycle)
#include "tst_connectcycle.moc"
