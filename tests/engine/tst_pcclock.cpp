#include "EngineFixture.h"
#include "FakeClockSync.h"

#include <QSignalSpy>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {

// Catches what is written to standard error while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { Restore(); }

    QStringList Lines()
    {
        Restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

// The PC clock's synchronisation state: read at creation and by a slow timer of its own, every reading
// told to whoever shows it, and every change on standard error and in "Status.log".
class TestPcClock : public QObject
{
    Q_OBJECT

private slots:
    void readAtCreationThenByItsOwnSlowTimer()
    {
        FakeClockSync clockSync;
        int readings = 0;
        ClockSync::SetReader([&] {
            ++readings;
            return clockSync.state;
        });
        EngineFixture fx;
        auto& f = fx.create();
        QCOMPARE(readings, 1);
        QVERIFY(Probe(f).ClockSyncTimer()->Enabled());
        QCOMPARE(Probe(f).ClockSyncTimer()->Interval(), 10000u);
        // neither the frame nor the pacing tick reads it
        Probe(f).SetClockTimer()->Fire();
        Probe(f).CharSendTimer()->Fire();
        QCOMPARE(readings, 1);
        Probe(f).ClockSyncTimer()->Fire();
        QCOMPARE(readings, 2);
    }

    void startAndEveryChangeGoToStderrAndStatusLog()
    {
        FakeClockSync clockSync;
        clockSync.state = FakeClockSync::Unsynced();
        StderrCapture err;
        EngineFixture fx;
        auto& f = fx.create();
        QSignalSpy shown(&f, &TCorvaneClockEngine::ClockSyncShown);
        const QString unsynced = QStringLiteral(
            "PC clock NOT synced: no time service keeps the PC clock right; the clocks show its time");
        const QString synced =
            QStringLiteral("PC clock synced: estimated error 0.800 ms, maximum error 30.0 ms");

        // the same state again is no news, nor is a new error estimate
        Probe(f).ClockSyncTimer()->Fire();
        clockSync.state = FakeClockSync::Synced(800, 30000);
        fx.clock->set(QDateTime(QDate(2012, 6, 11), QTime(14, 5, 19)));
        Probe(f).ClockSyncTimer()->Fire();
        clockSync.state = FakeClockSync::Synced(900, 31000);
        Probe(f).ClockSyncTimer()->Fire();
        // every reading is told, with its estimates, whether or not its state changed
        QCOMPARE(shown.size(), 3);
        const auto last = shown.last().at(0).value<ClockSync::Reading>();
        QCOMPARE(ClockSync::Detail(last), QStringLiteral("estimated error 0.900 ms, maximum error 31.0 ms"));
        clockSync.state = FakeClockSync::Unsynced();
        fx.clock->set(QDateTime(QDate(2012, 12, 24), QTime(8, 0, 0)));
        Probe(f).ClockSyncTimer()->Fire();

        QStringList mine;
        for (const QString& line : err.Lines())
            if (line.startsWith(QLatin1String("PC clock")))
                mine << line;
        QCOMPARE(mine, QStringList({unsynced, synced, unsynced}));
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Status.log")),
                 QByteArray("06/11/2012 14:05:09 " + unsynced.toLatin1() + "\r\n06/11/2012 14:05:19 " +
                            synced.toLatin1() + "\r\n12/24/2012 08:00:00 " + unsynced.toLatin1() + "\r\n"));
        // not a failure
        QVERIFY(!QFile::exists(fx.dataDir() + QStringLiteral("Exception.log")));
    }

    void statusLogTakesTheRegionalSeparators()
    {
        FakeClockSync clockSync;
        EngineFixture fx;
        LogStamp::SetSeparators(QLatin1Char('.'), QLatin1Char('-'));
        fx.create();
        QVERIFY(fx.readFile(fx.dataDir() + QStringLiteral("Status.log"))
                    .startsWith("06.11.2012 14-05-09 PC clock synced"));
    }

    // The PC clock's offset against the time servers: every measurement told and in the summary; the
    // alarm (the health check, Status.log, the journal) moves only after two in a row past the limit or
    // back within it, so one odd answer neither raises nor clears it.
    void offsetAlarmMovesAfterTwoInARow_data()
    {
        QTest::addColumn<QList<double>>("offsets");
        QTest::addColumn<QList<bool>>("alarms");
        QTest::addColumn<QStringList>("logged");
        const QString past = QStringLiteral("PC clock 0.75 s behind ntp1, past the limit of 0.3 s");
        const QString back = QStringLiteral("PC clock +0.012 s (ntp1), within the limit of 0.3 s again");
        QTest::newRow("within: nothing to say")
            << QList<double>{0.012, -0.2} << QList<bool>{false, false} << QStringList{};
        QTest::newRow("one past is no alarm")
            << QList<double>{-0.75, 0.012} << QList<bool>{false, false} << QStringList{};
        QTest::newRow("two past raise it")
            << QList<double>{-0.75, -0.75, -0.75} << QList<bool>{false, true, true} << QStringList{past};
        QTest::newRow("one within does not clear it")
            << QList<double>{-0.75, -0.75, 0.012, -0.75} << QList<bool>{false, true, true, true}
            << QStringList{past};
        QTest::newRow("two within clear it")
            << QList<double>{-0.75, -0.75, 0.012, 0.012} << QList<bool>{false, true, true, false}
            << QStringList{past, back};
    }
    void offsetAlarmMovesAfterTwoInARow()
    {
        QFETCH(QList<double>, offsets);
        QFETCH(QList<bool>, alarms);
        QFETCH(QStringList, logged);
        FakeClockSync clockSync;
        EngineFixture fx;
        auto& f = fx.create();
        QSignalSpy shown(&f, &TCorvaneClockEngine::ClockOffsetShown);
        QSignalSpy crossed(&f, &TCorvaneClockEngine::ClockOffsetCrossed);
        QSignalSpy summary(&f, &TCorvaneClockEngine::SummaryChanged);
        for (int i = 0; i < offsets.size(); ++i) {
            TClockOffset o;
            o.measured = true;
            o.offset = offsets[i];
            o.error = 0.001;
            o.server = QStringLiteral("ntp1");
            Probe(f).TimeServersMeasured(o);
            QCOMPARE(f.OffsetAlarm(), alarms[i]);
            QCOMPARE(f.MonitorReport().offsetAlarmText.isEmpty(), !alarms[i]);
        }
        QCOMPARE(shown.size(), offsets.size());
        QStringList said;
        for (const QList<QVariant>& c : crossed)
            said << c.at(0).toString();
        QCOMPARE(said, logged);
        QVERIFY(summary.last().at(0).toString().endsWith(ClockOffset::ShortText(f.MeasuredOffset(), 0.3)));
        const QByteArray log = fx.readFile(fx.dataDir() + QStringLiteral("Status.log"));
        for (const QString& line : logged)
            QVERIFY2(log.contains(line.toLatin1()), log.constData());
        QCOMPARE(log.count("the limit of"), logged.size());
    }

    // When no server's answer is left to go by (all silent for a while), the offset is unknown again, as
    // with none configured: an old measurement raises no alarm and shows nowhere.
    void offsetForgottenWhenNoServerAnswers()
    {
        FakeClockSync clockSync;
        EngineFixture fx;
        auto& f = fx.create();
        TClockOffset off;
        off.measured = true;
        off.offset = 2;
        off.server = QStringLiteral("ntp1");
        Probe(f).TimeServersMeasured(off);
        Probe(f).TimeServersMeasured(off);
        QVERIFY(f.OffsetAlarm());
        QSignalSpy shown(&f, &TCorvaneClockEngine::ClockOffsetShown);
        QSignalSpy summary(&f, &TCorvaneClockEngine::SummaryChanged);
        // the client itself has nothing measured (no server of its own answers here)
        Probe(f).TimeServersDropped();
        QVERIFY(!f.OffsetAlarm());
        QVERIFY(!f.MeasuredOffset().measured);
        QCOMPARE(shown.size(), 1);
        QVERIFY(!summary.last().at(0).toString().contains(QLatin1String("ahead")));
        const Monitor::Report r = f.MonitorReport();
        QVERIFY(!r.offsetAlarm && !r.offset.measured);
        QVERIFY(fx.readFile(fx.dataDir() + QStringLiteral("Status.log"))
                    .contains("PC clock offset unknown: no time server answers"));
        // said once
        Probe(f).TimeServersDropped();
        QCOMPARE(shown.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPcClock)
#include "tst_pcclock.moc"
