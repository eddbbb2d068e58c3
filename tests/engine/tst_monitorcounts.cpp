#include "EngineFixture.h"
#include "MonitorFormat.h"

// What the engine counts for the monitoring server, driven through the mock clock and the recording link:
// whole frames, whole seconds and their shortfalls, the frame tick's lateness, link changes and
// failures; and the settings key that names the server's address.
class TestMonitorCounts : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> fx;

    TCorvaneClockEngine& engine() { return *fx->engine; }

    void tickAt(int h, int m, int s, int ms)
    {
        fx->clock->setTime(h, m, s, ms);
        Probe(engine()).SetClockTimer()->Fire();
    }

private slots:
    void init()
    {
        fx = std::make_unique<EngineFixture>();
        fx->createStarted();
    }
    void cleanup() { fx.reset(); }

    // The second the link came up in is not a whole one: its tick was not on a boundary. The next ones
    // are, and each closes with the frames it sent.
    void wholeSecondsCountTheirWholeFrames()
    {
        fx->port->Connect();
        tickAt(10, 0, 1, 500); // the first tick after link up, half a second after the boundary
        fx->pace(60);
        Monitor::Report r = engine().MonitorReport();
        QCOMPARE(r.framesSent, 6u);
        QCOMPARE(r.charactersSent, 60u);
        QCOMPARE(r.lateness.Count(), 0u);
        QCOMPARE(Monitor::Judge(r).line, QStringLiteral("link up, no whole second sent yet"));
        QCOMPARE(r.timeSent, QStringLiteral("10:00:01"));

        tickAt(10, 0, 2, 0);
        QCOMPARE(engine().MonitorReport().framesLastSecond, -1); // the half second is not counted
        fx->pace(60);
        tickAt(10, 0, 3, 0);
        r = engine().MonitorReport();
        QCOMPARE(r.framesLastSecond, 6);
        QCOMPARE(r.shortSeconds, 0u);
        QCOMPARE(r.framesSent, 12u);
        QVERIFY(Monitor::Judge(r).ok);
        QCOMPARE(r.lateness.Count(), 2u);
        QCOMPARE(r.lateness.CumulativeCount(0), 2u);
        QCOMPARE(r.display, QStringLiteral("10:00:03"));
    }

    // A second whose pacing fell behind sends fewer whole frames; the frame it leaves unfinished is
    // finished after the boundary with its own characters, a whole frame of its own second.
    void secondThatFallsBehindIsShort()
    {
        fx->port->Connect();
        tickAt(10, 0, 1, 500);
        tickAt(10, 0, 2, 3);
        fx->pace(35); // three and a half frames, then the boundary
        tickAt(10, 0, 3, 7);
        Monitor::Report r = engine().MonitorReport();
        QCOMPARE(r.framesLastSecond, 3);
        QCOMPARE(r.shortSeconds, 1u);
        const Monitor::Health h = Monitor::Judge(r);
        QVERIFY(!h.ok);
        QCOMPARE(h.line, QStringLiteral("link up, but the last whole second sent 3 of 6 whole frames"));
        QCOMPARE(r.lateness.Count(), 2u);
        QCOMPARE(r.lateness.CumulativeCount(3), 0u); // up to 2 ms
        QCOMPARE(r.lateness.CumulativeCount(4), 1u); // up to 5 ms: the 3 ms tick
        QCOMPARE(r.lateness.CumulativeCount(5), 2u); // up to 10 ms: and the 7 ms one
        QCOMPARE(r.lateness.Sum(), 0.010);

        fx->pace(5); // the rest of the frame cut by the boundary
        QCOMPARE(fx->port->written.right(10), QByteArray("X100002000"));
        QCOMPARE(engine().MonitorReport().framesSent, 4u);
        fx->pace(50);
        tickAt(10, 0, 4, 0);
        r = engine().MonitorReport();
        QCOMPARE(r.framesSent, 9u);
        QCOMPARE(r.framesLastSecond, 5); // its own frames only
        QCOMPARE(r.shortSeconds, 2u);
    }

    // Link changes and failures: connects, the error numbers, the recent failures with their texts, the
    // status as the window shows it, and no whole second across a drop.
    void linkChangesAndFailuresAreCounted()
    {
        Monitor::Report r = engine().MonitorReport();
        QCOMPARE(Monitor::Judge(r).line, QStringLiteral("link not up yet"));
        QCOMPARE(r.linkStatus, QStringLiteral("Status"));

        fx->port->Connect();
        tickAt(9, 0, 0, 500);
        tickAt(9, 0, 1, 0);
        fx->pace(60);
        tickAt(9, 0, 2, 0);
        QCOMPARE(engine().MonitorReport().framesLastSecond, 6);

        emit fx->port->OnWsError(10061);
        r = engine().MonitorReport();
        QVERIFY(!r.linkUp);
        QCOMPARE(r.framesLastSecond, -1);
        QCOMPARE(r.failures.value(10061), 1u);
        QCOMPARE(r.recentFailures.size(), 1);
        QCOMPARE(r.recentFailures.last().text, QStringLiteral("The attempt to connect was forcibly refused"));
        QCOMPARE(r.recentFailures.last().time, fx->clock->currentDateTime());
        QCOMPARE(Monitor::Judge(r).line,
                 QStringLiteral("link down: The attempt to connect was forcibly refused"));

        Guard::Deliver(&engine(), QStringLiteral("Failed to put entire block"));
        r = engine().MonitorReport();
        QCOMPARE(r.failures.value(0), 1u);
        QCOMPARE(r.recentFailures.last().number, 0);
        QCOMPARE(r.linkStatus, QStringLiteral("Disconnect"));

        for (int i = 0; i < Monitor::RecentFailureCount + 2; ++i)
            emit fx->port->OnWsError(10060);
        r = engine().MonitorReport();
        QCOMPARE(r.failures.value(10060), uint64_t(Monitor::RecentFailureCount + 2));
        QCOMPARE(r.recentFailures.size(), Monitor::RecentFailureCount);

        fx->port->Connect();
        r = engine().MonitorReport();
        QCOMPARE(r.connects, 2u);
        QVERIFY(r.linkUp);
        QCOMPARE(r.upSince, fx->clock->currentDateTime());
        // the first tick after the link came back is not on a boundary
        tickAt(9, 0, 9, 250);
        tickAt(9, 0, 10, 0);
        QCOMPARE(engine().MonitorReport().framesLastSecond, -1);
        QCOMPARE(engine().MonitorReport().lateness.Count(), 3u);
    }

    // "[Status] Listen" is read at the start; the command line's address takes its place, an empty one
    // serving none.
    void statusAddressIsRead_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("given"); // the command line names an address
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<bool>("serving");
        QTest::newRow("in the file") << QByteArray("[Status]\r\nListen=127.0.0.1:0\r\n") << false << QString()
                                     << true;
        QTest::newRow("absent") << QByteArray() << false << QString() << false;
        QTest::newRow("command line") << QByteArray() << true << QStringLiteral("127.0.0.1:0") << true;
        QTest::newRow("command line, empty")
            << QByteArray("[Status]\r\nListen=127.0.0.1:0\r\n") << true << QString() << false;
    }
    void statusAddressIsRead()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, given);
        QFETCH(QString, commandLine);
        QFETCH(bool, serving);
        fx.reset();
        fx = std::make_unique<EngineFixture>();
        fx->writeSettings("[Data]\r\nMode=1\r\n" + status);
        auto& e = fx->create();
        if (given)
            e.SetMonitorListen(commandLine);
        Guard::Run(&e, [&] { ClockService::Start(e, {}); });
        QCOMPARE(ClockHost::MonitorPort(e) != 0, serving);
    }
};

QTEST_GUILESS_MAIN(TestMonitorCounts)
#include "tst_monitorcounts.moc"
