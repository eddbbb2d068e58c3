#include "DeadlineWake.h"
#include "TickTiming.h"
#include "Timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <chrono>

// The window relies on these restart rules; a bare QTimer breaks the first two.
class TestTimer : public QObject
{
    Q_OBJECT

    static constexpr unsigned Long = 100000;
    static constexpr int Waited = 200;

private slots:
    // What a running timer does with its period when it is told something again, a while into it.
    void restartRules_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("restarts");     // the period starts anew
        QTest::addColumn<unsigned>("interval"); // the interval afterwards
        QTest::newRow("enabling an enabled timer keeps its period") << "enable" << false << Long;
        QTest::newRow("the same interval keeps its period") << "same interval" << false << Long;
        QTest::newRow("a new interval restarts the period") << "new interval" << true << 2 * Long;
        QTest::newRow("stop and start restarts the period") << "stop and start" << true << Long;
    }
    void restartRules()
    {
        QFETCH(QString, action);
        QFETCH(bool, restarts);
        QFETCH(unsigned, interval);
        TTimer t(nullptr, Long, Qt::PreciseTimer);
        t.SetEnabled(true);
        QTest::qWait(Waited);
        if (action == QLatin1String("enable")) {
            t.SetEnabled(true);
        } else if (action == QLatin1String("same interval")) {
            t.SetInterval(Long);
        } else if (action == QLatin1String("new interval")) {
            t.SetInterval(2 * Long);
        } else {
            t.SetEnabled(false);
            QCOMPARE(t.RemainingTime(), -1);
            t.SetEnabled(true);
        }
        QCOMPARE(t.Interval(), interval);
        // a restarted period has all of its time left; a kept one has lost at least the wait
        if (restarts)
            QVERIFY(t.RemainingTime() > int(interval) - Waited);
        else
            QVERIFY(t.RemainingTime() <= int(interval) - Waited);
    }

    void intervalOfDisabledTimerWaitsForStart()
    {
        TTimer t(nullptr, 500);
        QSignalSpy ticks(&t, &TTimer::OnTimer);
        t.SetInterval(1);
        QTest::qWait(50);
        QCOMPARE(ticks.count(), 0);
        t.SetEnabled(true);
        QVERIFY(ticks.wait(5000));
    }

    void zeroIntervalNeverTicks()
    {
        TTimer t(nullptr, 0);
        QSignalSpy ticks(&t, &TTimer::OnTimer);
        t.SetEnabled(true);
        QVERIFY(t.Enabled());
        QTest::qWait(50);
        QCOMPARE(ticks.count(), 0);
    }

    void preciseIntervalReadsInWholeMillisecondsRoundedUp_data()
    {
        QTest::addColumn<qint64>("us");
        QTest::addColumn<unsigned>("ms");
        QTest::newRow("whole") << qint64(750000) << 750u;
        QTest::newRow("just over") << qint64(750001) << 751u;
        QTest::newRow("under one") << qint64(1) << 1u;
        QTest::newRow("zero") << qint64(0) << 0u;
    }
    void preciseIntervalReadsInWholeMillisecondsRoundedUp()
    {
        QFETCH(qint64, us);
        QFETCH(unsigned, ms);
        TTimer t(nullptr, 500, Qt::PreciseTimer);
        t.SetPreciseInterval(std::chrono::microseconds(us));
        QCOMPARE(t.Interval(), ms);
    }

    void exactTimerNeverTicksBeforeItsDeadline()
    {
        TTimer t(nullptr, 30, Qt::PreciseTimer);
        t.SetExact(true);
        QElapsedTimer clock;
        qint64 tickedAfterUs = -1;
        connect(&t, &TTimer::OnTimer, this, [&] {
            if (tickedAfterUs < 0)
                tickedAfterUs = clock.nsecsElapsed() / 1000;
            t.SetEnabled(false);
        });
        clock.start();
        t.SetEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(tickedAfterUs >= 0, 5000);
        QVERIFY2(tickedAfterUs >= 30000, qPrintable(QString::number(tickedAfterUs)));
    }

    // Coarse or not, a period never ends before its time (Qt's coarse timers may wake up 5 % early).
    void noTimerTicksBeforeItsPeriod_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<unsigned>("interval");
        QTest::addColumn<int>("phase");
        QTest::newRow("coarse 500 ms, started just after a half second")
            << int(Qt::CoarseTimer) << 500u << 520;
        QTest::newRow("coarse 1000 ms, started just after a second") << int(Qt::CoarseTimer) << 1000u << 30;
        QTest::newRow("precise 1000 ms, started just after a second") << int(Qt::PreciseTimer) << 1000u << 30;
    }
    void noTimerTicksBeforeItsPeriod()
    {
        QFETCH(int, type);
        QFETCH(unsigned, interval);
        QFETCH(int, phase);
        TTimer t(nullptr, interval, Qt::TimerType(type));
        connect(&t, &TTimer::OnTimer, &t, [&t] { t.SetEnabled(false); });
        const qint64 us = FirstTickAfterUs(t, phase, int(interval) * 4);
        QVERIFY2(us >= 0, "no tick");
        QVERIFY2(us >= qint64(interval) * 1000, qPrintable(QStringLiteral("ticked after %1 us").arg(us)));
    }

    // Each tick counts from the start, not from the tick before: tick n never comes before n periods.
    void exactTicksKeepToTheirDeadlines()
    {
        TTimer t(nullptr, 10, Qt::PreciseTimer);
        t.SetExact(true);
        QElapsedTimer clock;
        QList<qint64> ticksUs;
        connect(&t, &TTimer::OnTimer, this, [&] {
            ticksUs << clock.nsecsElapsed() / 1000;
            if (ticksUs.size() == 5)
                t.SetEnabled(false);
        });
        clock.start();
        t.SetEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(ticksUs.size(), 5, 5000);
        for (int n = 1; n <= 5; ++n)
            QVERIFY2(ticksUs[n - 1] >= n * 10000, qPrintable(QString::number(ticksUs[n - 1])));
        QTest::qWait(30);
        QCOMPARE(ticksUs.size(), 5);
    }

    void dormantTimerDeliversNoTicksUntilWoken()
    {
        for (bool exact : {false, true}) {
            TTimer t(nullptr, 5, Qt::PreciseTimer);
            t.SetExact(exact);
            int ticks = 0;
            connect(&t, &TTimer::OnTimer, this, [&] {
                if (++ticks == 2)
                    t.SetDormant(true); // as the pacing tick does once the second's rounds are done
            });
            t.SetEnabled(true);
            QTRY_COMPARE_WITH_TIMEOUT(ticks, 2, 5000);
            QTest::qWait(40);
            QCOMPARE(ticks, 2);
            QVERIFY(t.Enabled());
            QVERIFY(t.Dormant());
            QVERIFY(t.RemainingTime() <= 5); // the next deadline on its phase
            t.SetDormant(false);
            QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
            // a stop and start wakes it too
            t.SetDormant(true);
            t.SetEnabled(false);
            t.SetEnabled(true);
            QVERIFY(!t.Dormant());
            const int seen = ticks;
            QTRY_VERIFY_WITH_TIMEOUT(ticks > seen, 5000);
        }
    }

    void handlerThatStopsTheTimerEndsItsTicks()
    {
        for (bool exact : {false, true}) {
            TTimer t(nullptr, 5, Qt::PreciseTimer);
            t.SetExact(exact);
            int ticks = 0;
            connect(&t, &TTimer::OnTimer, this, [&] {
                ++ticks;
                t.SetEnabled(false);
            });
            t.SetEnabled(true);
            QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 5000);
            QTest::qWait(40);
            QCOMPARE(ticks, 1);
        }
    }

    void handlerThatRestartsTheTimerSetsTheNextPeriod()
    {
        // as the frame tick does every second: stop, new interval, start
        TTimer t(nullptr, 5, Qt::PreciseTimer);
        t.SetExact(true);
        int ticks = 0;
        connect(&t, &TTimer::OnTimer, this, [&] {
            ++ticks;
            t.SetEnabled(false);
            t.SetInterval(ticks < 3 ? 5 : 100000);
            t.SetEnabled(true);
        });
        t.SetEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 3, 5000);
        QTest::qWait(50);
        QCOMPARE(ticks, 3);
        QVERIFY(t.RemainingTime() > 50000);
    }

    void ticksRepeatUntilStopped()
    {
        TTimer t(nullptr, 5, Qt::PreciseTimer);
        QSignalSpy ticks(&t, &TTimer::OnTimer);
        t.SetEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 5000);
        t.SetEnabled(false);
        const int seen = ticks.count();
        QTest::qWait(30);
        QCOMPARE(ticks.count(), seen);
    }

    // The system timer behind the exact tick: its first expiry and each one after it come at or after
    // their moments of the steady clock, never before, whether the period is whole milliseconds (the
    // system's own period) or not (re-armed at each expiry).
    void deadlineWakeNeverWakesBeforeItsDeadline_data()
    {
        QTest::addColumn<int>("periodUs");
        QTest::newRow("13 ms") << 13000;
        QTest::newRow("13.5 ms") << 13500;
        QTest::newRow("once") << 0;
    }
    void deadlineWakeNeverWakesBeforeItsDeadline()
    {
        using namespace std::chrono;
        QFETCH(int, periodUs);
        DeadlineWake wake;
        QVERIFY(wake.Valid());
        const int wanted = periodUs > 0 ? 6 : 1;
        QList<DeadlineWake::Clock::time_point> woken;
        connect(&wake, &DeadlineWake::Expired, this, [&] {
            woken << DeadlineWake::Clock::now();
            if (woken.size() == wanted)
                wake.Disarm();
        });
        // a moment between two milliseconds
        const auto first = DeadlineWake::Clock::now() + microseconds(2345) + nanoseconds(678);
        wake.Arm(first, microseconds(periodUs));
        QTRY_COMPARE_WITH_TIMEOUT(woken.size(), wanted, 10000);
        for (int n = 0; n < wanted; ++n) {
            const auto deadline = first + n * microseconds(periodUs);
            QVERIFY2(woken[n] >= deadline,
                     qPrintable(QStringLiteral("expiry %1 came %2 ns early")
                                    .arg(n)
                                    .arg(duration_cast<nanoseconds>(deadline - woken[n]).count())));
        }
        QTest::qWait(50);
        QCOMPARE(woken.size(), wanted);
    }
};

QTEST_GUILESS_MAIN(TestTimer)
#include "tst_timer.moc"
