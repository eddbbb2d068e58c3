#include "FakeClockSync.h"
#include "LineSummary.h"

#include <QTest>

using ClockSync::KernelState;
using ClockSync::State;

Q_DECLARE_METATYPE(ClockSync::State)

namespace {

KernelState Kernel(int result, int status, long esterror, long maxerror)
{
    KernelState k;
    k.answered = true;
    k.result = result;
    k.status = status;
    k.esterrorUs = esterror;
    k.maxerrorUs = maxerror;
    return k;
}

// status flags as Linux numbers them, for realistic rows
constexpr int StaPll = 0x0001;
constexpr int StaIns = 0x0010;
constexpr int StaPpsSignal = 0x0100;
constexpr int StaPpsJitter = 0x0200;
constexpr int StaNano = 0x2000;

} // namespace

// The PC clock's synchronisation state from the system's clock discipline: the classification of
// kernel states, the texts the window, the status output, the log and the service's summary show, and
// the real reading.
class TestClockSync : public QObject
{
    Q_OBJECT

private slots:
    void classification_data()
    {
        QTest::addColumn<KernelState>("kernel");
        QTest::addColumn<State>("state");
        QTest::addColumn<long>("esterror");
        QTest::addColumn<QString>("text");

        const QString synced = QStringLiteral("PC clock synced");
        const QString unsynced = QStringLiteral("PC clock NOT synced");
        const QString unknown = QStringLiteral("PC clock sync unknown");
        QTest::newRow("NTP daemon in charge, 120 us error")
            << Kernel(ClockSync::TimeOk, StaPll | StaNano, 120, 3500) << State::Synchronised << 120L
            << synced;
        QTest::newRow("leap second to be inserted") << Kernel(ClockSync::TimeIns, StaPll | StaIns, 800, 12000)
                                                    << State::Synchronised << 800L << synced;
        QTest::newRow("leap second in progress") << Kernel(ClockSync::TimeOop, StaPll | StaIns, 800, 12000)
                                                 << State::Synchronised << 800L << synced;
        QTest::newRow("just after a leap second")
            << Kernel(ClockSync::TimeWait, StaPll, 800, 12000) << State::Synchronised << 800L << synced;
        QTest::newRow("time service without an error estimate")
            << Kernel(ClockSync::TimeOk, 0, -1, -1) << State::Synchronised << -1L << synced;
        QTest::newRow("fresh boot, no time service")
            << Kernel(ClockSync::TimeError, ClockSync::StaUnsync, ClockSync::PhaseLimitUs,
                      ClockSync::PhaseLimitUs)
            << State::Unsynchronised << -1L << unsynced;
        QTest::newRow("unsynchronised flag with a clean return code")
            << Kernel(ClockSync::TimeOk, ClockSync::StaUnsync, 500, 9000) << State::Unsynchronised << -1L
            << unsynced;
        QTest::newRow("clock error from a lost pulse-per-second signal")
            << Kernel(ClockSync::TimeError, StaPll | StaPpsSignal | StaPpsJitter, 500, 9000)
            << State::Unsynchronised << -1L << unsynced;
        QTest::newRow("maximum error grown to the phase limit")
            << Kernel(ClockSync::TimeOk, StaPll, 500, ClockSync::PhaseLimitUs) << State::Unsynchronised << -1L
            << unsynced;
        QTest::newRow("the system cannot be asked")
            << FakeClockSync::NoAnswer(QStringLiteral("adjtimex: Operation not permitted")) << State::Unknown
            << -1L << unknown;
        QTest::newRow("a clock state this program does not know")
            << Kernel(7, StaPll, 500, 9000) << State::Unknown << -1L << unknown;
        QTest::newRow("a negative clock state") << Kernel(-2, 0, 0, 0) << State::Unknown << -1L << unknown;
    }
    void classification()
    {
        QFETCH(KernelState, kernel);
        QFETCH(State, state);
        QFETCH(long, esterror);
        QFETCH(QString, text);
        const ClockSync::Reading r = ClockSync::Classify(kernel);
        QCOMPARE(r.state, state);
        QCOMPARE(r.esterrorUs, esterror);
        QCOMPARE(ClockSync::ShortText(r), text);
        // the tooltip and the log line always say something
        QVERIFY(!ClockSync::Detail(r).isEmpty());
        QVERIFY(ClockSync::LineText(r).startsWith(text + QStringLiteral(": ")));
        if (state == State::Unknown)
            QVERIFY(!r.why.isEmpty());
    }

    void detailsForTooltipAndLog_data()
    {
        QTest::addColumn<KernelState>("kernel");
        QTest::addColumn<QString>("line");
        QTest::newRow("small errors, in milliseconds to the microsecond")
            << Kernel(ClockSync::TimeOk, StaPll, 1234, 56789)
            << "PC clock synced: estimated error 1.234 ms, maximum error 56.8 ms";
        QTest::newRow("no estimate") << Kernel(ClockSync::TimeOk, 0, -1, -1)
                                     << "PC clock synced: estimated error unknown";
        QTest::newRow("unsynchronised")
            << FakeClockSync::Unsynced()
            << "PC clock NOT synced: no time service keeps the PC clock right; the clocks show its time";
        QTest::newRow("no answer") << FakeClockSync::NoAnswer(
                                          QStringLiteral("adjtimex: Operation not permitted"))
                                   << "PC clock sync unknown: adjtimex: Operation not permitted";
        QTest::newRow("no answer, no reason")
            << FakeClockSync::NoAnswer(QString()) << "PC clock sync unknown: the system does not tell";
    }
    void detailsForTooltipAndLog()
    {
        QFETCH(KernelState, kernel);
        QFETCH(QString, line);
        QCOMPARE(ClockSync::LineText(ClockSync::Classify(kernel)), line);
    }

    // The one-line summary a service manager shows: the link status as the window has it, then the
    // PC clock's state.
    void lineSummary_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<State>("clock");
        QTest::addColumn<QString>("summary");
        QTest::newRow("link up, clock unsynchronised")
            << "Connect" << State::Unsynchronised << "Link: Connect; PC clock NOT synced";
        QTest::newRow("link down, clock synchronised")
            << "Disconnect" << State::Synchronised << "Link: Disconnect; PC clock synced";
        QTest::newRow("link error text, clock unknown")
            << "The attempt to connect was forcibly refused" << State::Unknown
            << "Link: The attempt to connect was forcibly refused; PC clock sync unknown";
        QTest::newRow("no link event yet")
            << QString() << State::Synchronised << "Link: not connected yet; PC clock synced";
    }
    void lineSummary()
    {
        QFETCH(QString, link);
        QFETCH(State, clock);
        QFETCH(QString, summary);
        QCOMPARE(LineSummary::Line(link, clock), summary);
    }

    void readerCanBeReplacedAndRestored()
    {
        {
            FakeClockSync fake;
            fake.state = FakeClockSync::NoAnswer(QStringLiteral("fake"));
            QCOMPARE(ClockSync::Read().failure, QStringLiteral("fake"));
        }
        // back to the system: whatever it says, it is not the fake's
        QVERIFY(ClockSync::Read().failure != QStringLiteral("fake"));
    }

    // This machine's own state, whatever it is, is read and classified without error.
    void realReadingOnThisMachine()
    {
        const KernelState k = ClockSync::ReadSystem();
        const ClockSync::Reading r = ClockSync::Classify(k);
        qInfo("answered %d, result %d, status 0x%04x, esterror %ld us, maxerror %ld us: %s", k.answered,
              k.result, k.status, k.esterrorUs, k.maxerrorUs, qPrintable(ClockSync::LineText(r)));
#ifdef Q_OS_LINUX
        // reading changes nothing and needs no rights: Linux always answers
        QVERIFY2(k.answered, qPrintable(k.failure));
        QVERIFY(k.result >= ClockSync::TimeOk && k.result <= ClockSync::TimeError);
        QVERIFY(k.maxerrorUs >= 0);
#endif
        if (r.state == State::Synchronised)
            QVERIFY(r.esterrorUs >= -1);
        QVERIFY(!ClockSync::LineText(r).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestClockSync)
#include "tst_clocksync.moc"
