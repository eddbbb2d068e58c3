#include "EngineFixture.h"
#include "LinePlay.h"

#include <QSignalSpy>
#include <QTime>

// The frame tick and the pacing tick, driven through the mock clock and the recording link.
class TestFrame : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> fx;

    TCorvaneClockEngine& engine() { return *fx->engine; }
    TFrameState state() { return fx->state(); }

    // The link just came up at the given time: the first frame tick has run.
    void linkUpAt(int h, int m, int s, int ms = 0)
    {
        fx->clock->setTime(h, m, s, ms);
        fx->port->Connect();
        Probe(engine()).SetClockTimer()->Fire();
    }
    // A serial link came up at the given time, as the connect delay brings it up: the port opened, and
    // the first frame tick has run.
    void serialLinkUpAt(int h, int m, int s)
    {
        TLinkSettings serial;
        serial.Kind = 0;
        serial.PortNumber = 1;
        serial.PortListed = true;
        engine().SetSettings(serial);
        engine().PortSetup();
        Probe(engine()).SerialPortConnect()->Fire();
        QVERIFY(state().LinkUp);
        fx->clock->setTime(h, m, s, 0);
        Probe(engine()).SetClockTimer()->Fire();
    }
    // An engine whose settings file asks for pacing aligned to the second, or not.
    void restartWithSettings(const QByteArray& ini)
    {
        fx.reset(); // the old engine and its clock go first
        fx = std::make_unique<EngineFixture>();
        fx->writeSettings(ini);
        fx->createStarted();
    }

private slots:
    void init()
    {
        fx = std::make_unique<EngineFixture>();
        fx->createStarted();
    }
    void cleanup() { fx.reset(); }

    void frameTickBuildsTheFrameAndDisplay_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("display");
        QTest::addColumn<unsigned>("nextInterval");
        QTest::newRow("afternoon") << QTime(14, 5, 9, 250) << QByteArray("X140509000") << "14:05:09" << 750u;
        QTest::newRow("last second of the day")
            << QTime(23, 59, 59, 0) << QByteArray("X235959000") << "23:59:59" << 1000u;
        QTest::newRow("midnight") << QTime(0, 0, 0, 0) << QByteArray("X000000000") << "00:00:00" << 1000u;
        QTest::newRow("999 ms past the second")
            << QTime(7, 8, 9, 999) << QByteArray("X070809000") << "07:08:09" << 1u;
        QTest::newRow("1 ms past the second")
            << QTime(7, 8, 9, 1) << QByteArray("X070809000") << "07:08:09" << 999u;
    }
    void frameTickBuildsTheFrameAndDisplay()
    {
        QFETCH(QTime, now);
        QFETCH(QByteArray, frame);
        QFETCH(QString, display);
        QFETCH(unsigned, nextInterval);
        QCOMPARE(engine().Display(), QStringLiteral("SYNC WAIT"));
        QSignalSpy shown(&engine(), &TCorvaneClockEngine::TimeShown);
        fx->clock->setTime(now.hour(), now.minute(), now.second(), now.msec());
        fx->port->Connect();
        QVERIFY(Probe(engine()).SetClockTimer()->Enabled());
        Probe(engine()).SetClockTimer()->Fire();
        QCOMPARE(state().Frame, frame);
        QCOMPARE(engine().Display(), display);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), display);
        QCOMPARE(Probe(engine()).SetClockTimer()->Interval(), nextInterval);
        QVERIFY(Probe(engine()).SetClockTimer()->Enabled());
        QVERIFY(Probe(engine()).CharSendTimer()->Enabled());
        QCOMPARE(Probe(engine()).CharSendTimer()->Interval(), 13u);
        QCOMPARE(state().AppliedInterval, 13u);
    }

    void secondSendsSixFramesThenIdles()
    {
        linkUpAt(23, 59, 59);
        fx->pace(60);
        QCOMPARE(fx->port->written, QByteArray("X235959000").repeated(6));
        QCOMPARE(state().RoundCount, 6);
        QCOMPARE(state().CharIndex, 1);
        fx->pace(15);
        QCOMPARE(fx->port->written.size(), 60); // idle for the rest of the second

        fx->clock->setTime(0, 0, 0, 3);
        Probe(engine()).SetClockTimer()->Fire();
        fx->pace(10);
        QCOMPARE(fx->port->written.right(10), QByteArray("X000000000"));
    }

    void roundCutByTheBoundaryIsFinishedWithItsOwnFrame_data()
    {
        QTest::addColumn<QTime>("before");
        QTest::addColumn<bool>("aligned");
        QTest::addColumn<int>("cut"); // characters of the round sent before the boundary
        for (const QTime& t : {QTime(12, 34, 59), QTime(23, 59, 59)})
            for (const bool aligned : {false, true})
                for (int cut = 1; cut <= 9; ++cut)
                    QTest::addRow("%s, %s, cut after %d", qPrintable(t.toString(QStringLiteral("hh:mm:ss"))),
                                  aligned ? "aligned" : "own phase", cut)
                        << t << aligned << cut;
    }
    // Whatever the position when the second turns (the program was held up), every ten characters on
    // the line are one second's frame: the round under way ends with the frame it began with, the next begins
    // with the new one, and the new second still gets its own rounds.
    void roundCutByTheBoundaryIsFinishedWithItsOwnFrame()
    {
        QFETCH(QTime, before);
        QFETCH(bool, aligned);
        QFETCH(int, cut);
        if (aligned)
            restartWithSettings("[Data]\r\nAlignToSecond=1\r\n");
        linkUpAt(before.hour(), before.minute(), before.second());
        // aligned, the frame tick sends the second's first character itself
        fx->pace(20 + cut - (aligned ? 1 : 0));
        const QTime after = before.addSecs(1);
        fx->clock->setTime(after.hour(), after.minute(), after.second(), 5);
        Probe(engine()).SetClockTimer()->Fire();
        fx->pace(10 - cut - (aligned ? 1 : 0) + 60);

        const QByteArray old = "X" + before.toString(QStringLiteral("hhmmss")).toLatin1() + "000";
        const QByteArray now = "X" + after.toString(QStringLiteral("hhmmss")).toLatin1() + "000";
        QCOMPARE(fx->port->written, old.repeated(3) + now.repeated(6));
        QCOMPARE(state().RoundCount, 6);
        QCOMPARE(state().CharIndex, 1);
    }

    void roundThatCannotEndBeforeTheBoundaryIsNotBegun_data()
    {
        QTest::addColumn<int>("msec"); // when the round would begin
        QTest::addColumn<bool>("begun");
        QTest::newRow("118 ms left, its tenth character before the boundary") << 882 << true;
        QTest::newRow("117 ms left, its tenth character on the boundary") << 883 << false;
        QTest::newRow("10 ms left") << 990 << false;
    }
    // The first second after the link comes up starts anywhere in the second; its last round does not
    // run into the next one, whose frames then all go out whole, on time.
    void roundThatCannotEndBeforeTheBoundaryIsNotBegun()
    {
        QFETCH(int, msec);
        QFETCH(bool, begun);
        linkUpAt(10, 0, 1, 500);
        fx->pace(10);
        fx->clock->setTime(10, 0, 1, msec);
        fx->pace(10);
        QCOMPARE(fx->port->written, QByteArray("X100001000").repeated(begun ? 2 : 1));
        QCOMPARE(Probe(engine()).CharSendTimer()->Dormant(), !begun);
        fx->clock->setTime(10, 0, 2, 0);
        Probe(engine()).SetClockTimer()->Fire();
        fx->port->written.clear();
        fx->pace(60);
        QCOMPARE(fx->port->written, QByteArray("X100002000").repeated(6));
    }

    void everyIntervalKeepsWholeFramesOfTheirOwnTimeFlowing_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<bool>("aligned");
        QTest::addColumn<int>("linkUpMs"); // into the second: the pacing's phase
        QTest::addColumn<int>("atLeast");  // whole frames in six seconds
        struct Row
        {
            int interval, rounds, atLeast;
        };
        // 111 ms and more: a round's ten characters no longer fit into a second, as on a 75 or 150 baud
        // line; each second's first round then runs into the next second
        for (const Row& r : {Row{13, 6, 36}, Row{13, 3, 18}, Row{50, 3, 11}, Row{50, 6, 11}, Row{100, 3, 5},
                             Row{111, 3, 5}, Row{112, 3, 5}, Row{150, 3, 3}, Row{250, 3, 2}, Row{250, 1, 2}})
            for (const bool aligned : {false, true})
                for (const int linkUpMs : {7, 493})
                    QTest::addRow("%d ms, %d rounds, %s, link up at .%03d", r.interval, r.rounds,
                                  aligned ? "aligned" : "own phase", linkUpMs)
                        << r.interval << r.rounds << aligned << linkUpMs << r.atLeast;
    }
    // Whatever the interval the pacing controls take, characters keep flowing, and every frame on the
    // line is the time of the second in which it began, complete within one round's time of that
    // second's end.
    void everyIntervalKeepsWholeFramesOfTheirOwnTimeFlowing()
    {
        QFETCH(int, interval);
        QFETCH(int, rounds);
        QFETCH(bool, aligned);
        QFETCH(int, linkUpMs);
        QFETCH(int, atLeast);
        if (aligned)
            restartWithSettings("[Data]\r\nAlignToSecond=1\r\n");
        engine().SetPacing(uint32_t(interval), rounds);
        LinePlay line(*fx, QDateTime(QDate(2012, 6, 11), QTime(12, 0, 0, linkUpMs)));
        line.runUntil(6000);

        const LineReading read(line, 10 * interval);
        QVERIFY2(read.fault.isEmpty(), qPrintable(read.fault + line.rounds()));
        QCOMPARE(read.cut, 0);
        QVERIFY2(read.whole >= atLeast,
                 qPrintable(QStringLiteral("%1 whole frames:%2").arg(read.whole).arg(line.rounds())));
    }

    void holdUpAtAnyPointOfTheSecond_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("aligned");
        QTest::addColumn<int>("holdAt"); // ms into the third second
        QTest::addColumn<int>("holdFor");
        QTest::addColumn<bool>("pacingFirst"); // which overdue timer ticks first afterwards
        for (const int interval : {13, 150})
            for (const bool aligned : {false, true})
                for (const int holdFor : {1200, 2700})
                    for (int holdAt = 3; holdAt < 1000; holdAt += 50)
                        for (const bool pacingFirst : {false, true})
                            QTest::addRow("%d ms, %s, held %d ms from .%03d, %s first", interval,
                                          aligned ? "aligned" : "own phase", holdFor, holdAt,
                                          pacingFirst ? "pacing" : "frame tick")
                                << interval << aligned << holdAt << holdFor << pacingFirst;
    }
    // The program held up (stopped, swapped out) for more than a second: no frame goes out for a
    // second already gone, none is finished more than one round's time late, and whole frames of the
    // time come back within a second and a round.
    void holdUpAtAnyPointOfTheSecond()
    {
        QFETCH(int, interval);
        QFETCH(bool, aligned);
        QFETCH(int, holdAt);
        QFETCH(int, holdFor);
        QFETCH(bool, pacingFirst);
        if (aligned)
            restartWithSettings("[Data]\r\nAlignToSecond=1\r\n");
        engine().SetPacing(uint32_t(interval), interval < 100 ? 6 : 3);
        LinePlay line(*fx, QDateTime(QDate(2012, 6, 11), QTime(12, 0, 0)));
        line.runUntil(2000 + holdAt);
        line.holdUp(holdFor, pacingFirst);
        const qint64 resumed = line.now();
        line.runUntil(resumed + 3000);

        const LineReading read(line, 10 * interval);
        QVERIFY2(read.fault.isEmpty(), qPrintable(read.fault + line.rounds()));
        const auto back = std::find_if(read.completedAt.cbegin(), read.completedAt.cend(),
                                       [&](qint64 ms) { return ms > resumed; });
        QVERIFY(back != read.completedAt.cend());
        QVERIFY2(
            *back <= resumed + 1000 + 10 * interval,
            qPrintable(QStringLiteral("first whole frame %1 ms after the hold-up").arg(*back - resumed)));
    }

    // A round cut off by the link going down is not finished on the link that comes up later.
    void newLinkBeginsWithAWholeFrame()
    {
        linkUpAt(12, 0, 0);
        fx->pace(24);
        Probe(engine()).SerialPortWsDisconnect(fx->port);
        fx->port->written.clear();
        fx->clock->setTime(12, 0, 5, 0);
        fx->port->Connect();
        Probe(engine()).SetClockTimer()->Fire();
        fx->pace(20);
        QCOMPARE(fx->port->written, QByteArray("X120005000").repeated(2));
    }

    void roundsOfZeroOrLessSendNothing_data()
    {
        QTest::addColumn<int>("rounds");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("most negative") << int(INT32_MIN);
    }
    void roundsOfZeroOrLessSendNothing()
    {
        QFETCH(int, rounds);
        linkUpAt(12, 0, 0);
        engine().SetPacing(13, rounds);
        fx->pace(30);
        QVERIFY(fx->port->written.isEmpty());
        QCOMPARE(state().CharIndex, 1);
    }

    void charactersAreDroppedWhileTheLinkIsNotUsable_data()
    {
        QTest::addColumn<bool>("linkUp");
        QTest::addColumn<bool>("portOpen");
        QTest::newRow("flag cleared by a link error, port still open") << false << true;
        QTest::newRow("flag set, port closed") << true << false;
    }
    void charactersAreDroppedWhileTheLinkIsNotUsable()
    {
        QFETCH(bool, linkUp);
        QFETCH(bool, portOpen);
        linkUpAt(12, 0, 0);
        if (!linkUp)
            emit fx->port->OnWsError(10054); // the recycle closes the port only later
        fx->port->ForceOpen(portOpen);
        QCOMPARE(state().LinkUp, linkUp);
        fx->pace(13);
        QVERIFY(fx->port->written.isEmpty());
        QCOMPARE(state().CharIndex, 4); // the position still advances
        QCOMPARE(state().RoundCount, 1);
    }

    void displayRunsOnWithoutRenewingTheFrameWhileTheFlagIsClear()
    {
        // a serial link that is up is set up again: both timers keep running
        serialLinkUpAt(12, 0, 0);
        engine().PortSetup();
        QVERIFY(!state().LinkUp);
        QVERIFY(Probe(engine()).SetClockTimer()->Enabled());
        fx->clock->setTime(12, 0, 1, 0);
        Probe(engine()).SetClockTimer()->Fire();
        QCOMPARE(engine().Display(), QStringLiteral("12:00:01"));
        QCOMPARE(state().Frame, QByteArray("X120000000"));
        QVERIFY(Probe(engine()).CharSendTimer()->Enabled());
        fx->pace(70);
        QVERIFY(fx->port->written.isEmpty());
    }

    void pacingKeepsItsPhaseAcrossSeconds()
    {
        linkUpAt(12, 0, 0, 400);
        QVERIFY(Probe(engine()).CharSendTimer()->Enabled());
        QTest::qWait(2); // let the pacing period run a little
        const int remaining = Probe(engine()).CharSendTimer()->RemainingTime();
        fx->clock->setTime(12, 0, 1, 0);
        Probe(engine()).SetClockTimer()->Fire();
        // not started anew: the pacing period goes on where it was
        QVERIFY(Probe(engine()).CharSendTimer()->RemainingTime() <= remaining);
    }

    void pacingRestartsAfterTheLinkWasDown()
    {
        linkUpAt(12, 0, 0);
        fx->pace(20);
        Probe(engine()).SerialPortWsDisconnect(fx->port);
        QVERIFY(!Probe(engine()).CharSendTimer()->Enabled());
        QVERIFY(!Probe(engine()).SetClockTimer()->Enabled());
        QCOMPARE(state().AppliedInterval, 0u);
        QCOMPARE(engine().LinkStatus(), QStringLiteral("Disconnect"));

        fx->port->written.clear();
        fx->clock->setTime(12, 0, 5, 0);
        fx->port->Connect();
        QCOMPARE(engine().LinkStatus(), QStringLiteral("Connect"));
        Probe(engine()).SetClockTimer()->Fire();
        QVERIFY(Probe(engine()).CharSendTimer()->Enabled());
        QCOMPARE(state().AppliedInterval, 13u);
        fx->pace(40);
        QCOMPARE(fx->port->written, QByteArray("X120005000").repeated(4));
    }

    void newIntervalReachesThePacingTimerAtTheNextFrameTick()
    {
        linkUpAt(12, 0, 0);
        engine().SetPacing(20, 6);
        QCOMPARE(Probe(engine()).CharSendTimer()->Interval(), 13u);
        Probe(engine()).SetClockTimer()->Fire();
        QCOMPARE(Probe(engine()).CharSendTimer()->Interval(), 20u);
        QCOMPARE(state().AppliedInterval, 20u);
    }

    void firstCharacterOfTheSecond_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("atTheTick"); // written by the frame tick itself
        QTest::newRow("phase kept, no key") << QByteArray("[Data]\r\n") << QByteArray();
        QTest::newRow("phase kept, key 0") << QByteArray("[Data]\r\nAlignToSecond=0\r\n") << QByteArray();
        QTest::newRow("aligned") << QByteArray("[Data]\r\nAlignToSecond=1\r\n") << QByteArray("X");
    }
    void firstCharacterOfTheSecond()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, atTheTick);
        restartWithSettings(ini);
        linkUpAt(12, 0, 0, 1);
        QCOMPARE(fx->port->written, atTheTick);
        fx->pace(60 - atTheTick.size());
        QCOMPARE(fx->port->written, QByteArray("X120000000").repeated(6));
        fx->pace(10);
        QCOMPARE(fx->port->written.size(), 60); // the rest of the second is idle either way

        fx->clock->setTime(12, 0, 1, 0);
        Probe(engine()).SetClockTimer()->Fire();
        QCOMPARE(fx->port->written.mid(60), atTheTick);
        fx->pace(10);
        QCOMPARE(fx->port->written.mid(60, 10), QByteArray("X120001000"));
    }

    // Ticks that would do nothing are not delivered: the pacing timer sleeps, on its phase, from the
    // last character of the second's rounds to the next frame tick or a new round count.
    void pacingTimerSleepsThroughTheIdleRestOfTheSecond()
    {
        linkUpAt(12, 0, 0);
        fx->pace(59);
        QVERIFY(!Probe(engine()).CharSendTimer()->Dormant());
        fx->pace(1);
        QVERIFY(Probe(engine()).CharSendTimer()->Dormant());
        QVERIFY(Probe(engine()).CharSendTimer()->Enabled());
        fx->clock->setTime(12, 0, 1, 0);
        Probe(engine()).SetClockTimer()->Fire();
        QVERIFY(!Probe(engine()).CharSendTimer()->Dormant());

        engine().SetPacing(13, 0);
        fx->pace(1);
        QVERIFY(Probe(engine()).CharSendTimer()->Dormant());
        // new rounds from the pacing controls wake it
        engine().SetPacing(13, 2);
        QCOMPARE(state().Rounds, 2);
        QVERIFY(!Probe(engine()).CharSendTimer()->Dormant());
    }

    void pacingPeriodAtTheFrameTick_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("afresh");
        QTest::newRow("phase kept") << QByteArray("[Data]\r\n") << false;
        QTest::newRow("aligned") << QByteArray("[Data]\r\nAlignToSecond=1\r\n") << true;
    }
    void pacingPeriodAtTheFrameTick()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, afresh);
        constexpr unsigned Long = 60000; // no real pacing tick comes during the test
        restartWithSettings(ini);
        engine().SetPacing(Long, 6);
        linkUpAt(12, 0, 0, 400);
        QCOMPARE(Probe(engine()).CharSendTimer()->Interval(), Long);
        QTest::qWait(200); // let the pacing period run
        fx->clock->setTime(12, 0, 1, 0);
        Probe(engine()).SetClockTimer()->Fire();
        QVERIFY(Probe(engine()).CharSendTimer()->Enabled());
        QCOMPARE(state().AppliedInterval, Long);
        const int remaining = Probe(engine()).CharSendTimer()->RemainingTime();
        if (afresh)
            QVERIFY2(remaining > int(Long) - 100, qPrintable(QString::number(remaining)));
        else
            QVERIFY2(remaining <= int(Long) - 200, qPrintable(QString::number(remaining)));
    }

    void alignedFailedWriteAtTheFrameTickReachesTheFailureHandler()
    {
        restartWithSettings("[Data]\r\nAlignToSecond=1\r\n");
        linkUpAt(12, 0, 0);
        fx->pace(59);
        fx->port->writeFailure = QStringLiteral("Failed to put entire block");
        const int failures = Guard::FailureCount();
        fx->clock->setTime(12, 0, 1, 0);
        Probe(engine()).SetClockTimer()->Fire(); // through the guarded binding
        QCOMPARE(Guard::FailureCount(), failures + 1);
        QCOMPARE(Guard::LastFailureMessage(), QStringLiteral("Failed to put entire block"));
        // the tick had done its work before the write failed; the handler recycled the link
        QCOMPARE(engine().Display(), QStringLiteral("12:00:01"));
        QCOMPARE(state().Frame, QByteArray("X120001000"));
        QCOMPARE(state().CharIndex, 2);
        QCOMPARE(state().LinkUp, false);
        QVERIFY(!Probe(engine()).CharSendTimer()->Enabled());
        QVERIFY(Probe(engine()).SerialPortDisconnect()->Enabled());
    }

    void failedWriteReachesTheFailureHandlerAndTheProgramRunsOn()
    {
        linkUpAt(12, 0, 0);
        fx->pace(3);
        fx->port->writeFailure = QStringLiteral("Output buffer too small for block");
        const int failures = Guard::FailureCount();
        Probe(engine())
            .CharSendTimer()
            ->Fire(); // through the guarded binding, as the message loop delivers it
        QCOMPARE(Guard::FailureCount(), failures + 1);
        QCOMPARE(Guard::LastFailureMessage(), QStringLiteral("Output buffer too small for block"));
        // the handler recycled the link; the frame state stays as it was
        QCOMPARE(state().LinkUp, false);
        QCOMPARE(engine().LinkStatus(), QStringLiteral("Disconnect"));
        QVERIFY(Probe(engine()).SerialPortDisconnect()->Enabled());
        QCOMPARE(state().CharIndex, 5);
        QCOMPARE(state().Frame, QByteArray("X120000000"));
    }
};

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
