#include "Timer.h"

#include <QSignalSpy>
#include <QTest>

// The window relies on these restart rules; a bare QTimer breaks the first two.
class TestTimer : public QObject
{
    Q_OBJECT

    static constexpr unsigned Long = 100000;
    static constexpr int Waited = 200;

private slots:
    void enablingAnEnabledTimerKeepsItsPeriod()
    {
        TTimer t(nullptr, Long, Qt::PreciseTimer);
        t.SetEnabled(true);
        QTest::qWait(Waited);
        t.SetEnabled(true);
        QVERIFY(t.RemainingTime() <= int(Long) - Waited);
    }

    void sameIntervalKeepsItsPeriod()
    {
        TTimer t(nullptr, Long, Qt::PreciseTimer);
        t.SetEnabled(true);
        QTest::qWait(Waited);
        t.SetInterval(Long);
        QVERIFY(t.RemainingTime() <= int(Long) - Waited);
    }

    void newIntervalRestartsThePeriod()
    {
        TTimer t(nullptr, Long, Qt::PreciseTimer);
        t.SetEnabled(true);
        QTest::qWait(Waited);
        t.SetInterval(2 * Long);
        QVERIFY(t.RemainingTime() > int(Long));
    }

    void stopAndStartRestartsThePeriod()
    {
        TTimer t(nullptr, Long, Qt::PreciseTimer);
        t.SetEnabled(true);
        QTest::qWait(Waited);
        t.SetEnabled(false);
        QCOMPARE(t.RemainingTime(), -1);
        t.SetEnabled(true);
        QVERIFY(t.RemainingTime() > int(Long) - Waited);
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
};

QTEST_GUILESS_MAIN(TestTimer)
#include "tst_timer.moc"
