/*
 * Sets the fake clock, port and PC clock state, lets the engine take them in, and compares what
 * the window then shows. Each slot builds its own form, so no state passes between tests. A fake
 * PC clock state is created before the form and destroyed after it. New values reach the window
 * only when the engine reads or is told them, so the tests fire its timers or emit the port's
 * signal by hand.
 */
#include "FakeClockSync.h"
#include "FormFixture.h"

#include <QGroupBox>
#include <QLabel>

// What the engine reports, shown by the window: the time in the clock display, the link status in the
// caption of the "Status" box, the PC clock's state beside the time (and its tooltip).
class TestView : public QObject
{
    Q_OBJECT

private slots:
    void timeAndLinkStatusAreShownAsReported()
    {
        FormFixture fx;
        auto& f = fx.createShown();
        QCOMPARE(f.ClockDisp->text(), QStringLiteral("SYNC WAIT"));
        QCOMPARE(f.Status->title(), QStringLiteral("Status"));
        fx.port->Connect();
        QCOMPARE(f.Status->title(), QStringLiteral("Connect"));
        fx.clock->setTime(23, 59, 59, 250);
        // Setting the fake clock alone changes nothing on screen; the tick makes the engine read
        // it. The 250 ms are dropped from the display.
        Probe(fx.engine()).SetClockTimer()->Fire();
        QCOMPARE(f.ClockDisp->text(), QStringLiteral("23:59:59"));
        // 10061 is the Windows sockets code for a refused connection, and the caption must give
        // its text, not the number.
        emit fx.port->OnWsError(10061);
        QCOMPARE(f.Status->title(), QStringLiteral("The attempt to connect was forcibly refused"));
        // the window shows what the engine shows
        QCOMPARE(f.ClockDisp->text(), fx.engine().Display());
        QCOMPARE(f.Status->title(), fx.engine().LinkStatus());
    }

    // The warning comes from either source: an unsynced kernel state, or a measured offset past
    // the limit, such as -0.75 s, where 0.012 s is still within it. A negative offset reads as
    // "behind".
    void shownBesideTheTime_data()
    {
        QTest::addColumn<ClockSync::KernelState>("kernel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<double>("offset"); // measured against a time server; NaN, none configured
        const double none = qQNaN();
        // The fake takes microseconds: 1500 becomes 1.500 ms and 250000 becomes 250.0 ms.
        const QString synced = QStringLiteral("estimated error 1.500 ms, maximum error 250.0 ms");
        const QString unsynced =
            QStringLiteral("no time service keeps the PC clock right; the clocks show its time");
        QTest::newRow("synced") << FakeClockSync::Synced(1500, 250000) << "PC clock synced" << synced << false
                                << none;
        QTest::newRow("not synced") << FakeClockSync::Unsynced() << "PC clock NOT synced" << unsynced << true
                                    << none;
        QTest::newRow("unknown") << FakeClockSync::NoAnswer(
                                        QStringLiteral("adjtimex: Operation not permitted"))
                                 << "PC clock sync unknown"
                                 << "adjtimex: Operation not permitted" << false << none;
        QTest::newRow("synced, measured within the limit")
            << FakeClockSync::Synced(1500, 250000) << "PC clock +0.012 s (ntp1)"
            << synced + "\nPC clock +0.012 s (ntp1), measured against ntp1 within 0.002 s" << false << 0.012;
        QTest::newRow("synced, measured past the limit")
            << FakeClockSync::Synced(1500, 250000) << "PC clock 0.75 s behind ntp1"
            << synced + "\nPC clock 0.75 s behind ntp1, measured against ntp1 within 0.002 s" << true
            << -0.75;
        // The unsynced state wins over a good measurement in the text and the colour; the
        // measurement is added only to the tooltip.
        QTest::newRow("not synced, measured within the limit")
            << FakeClockSync::Unsynced() << "PC clock NOT synced"
            << unsynced + "\nPC clock +0.012 s (ntp1), measured against ntp1 within 0.002 s" << true << 0.012;
    }
    void shownBesideTheTime()
    {
        QFETCH(ClockSync::KernelState, kernel);
        QFETCH(QString, text);
        QFETCH(QString, tooltip);
        QFETCH(bool, warning);
        QFETCH(double, offset);
        FakeClockSync clockSync;
        // Set before the form exists, so that its first reading is already the one of this row.
        clockSync.state = kernel;
        FormFixture fx;
        auto& f = fx.createShown();
        // NaN is unequal even to itself, so it has to be tested with qIsNaN. The measurement is
        // handed straight to the engine, and no server is asked.
        if (!qIsNaN(offset)) {
            TClockOffset measured;
            measured.measured = true;
            measured.offset = offset;
            measured.error = 0.002;
            measured.server = QStringLiteral("ntp1");
            Probe(fx.engine()).TimeServersMeasured(measured);
        }
        f.tabs->setCurrentIndex(0); // without settings the window opens on the other page
        QCOMPARE(f.ClockSyncDisp->text(), text);
        QCOMPARE(f.ClockSyncDisp->toolTip(), tooltip);
        QVERIFY(f.ClockSyncDisp->isVisible());
        // the text as drawn: red in a warning, else in the window's text colour
        const QImage drawn = f.ClockSyncDisp->grab().toImage();
        int red = 0;
        int dark = 0;
        // Counts clearly red and clearly dark pixels. The background and the blended edges of the
        // letters fall outside both ranges, so the limits below are loose ones.
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
                dark += c.red() < 90 && c.green() < 90 && c.blue() < 90;
            }
        }
        // A warning needs more than 20 red pixels and fewer dark ones; otherwise there must be no
        // red at all and more than 20 dark.
        QVERIFY2(warning ? red > 20 && dark < red : red == 0 && dark > 20,
                 qPrintable(QStringLiteral("%1 red, %2 dark pixels").arg(red).arg(dark)));
        // the whole text is inside the box, right of the time and clear of it
        QVERIFY(f.ClockSyncDisp->geometry().left() > f.ClockDisp->geometry().right());
        // right() is the last pixel inside: for a box at x 333 and 78 wide it is 410, below 417 -
        // 2 = 415.
        QVERIFY(f.ClockSyncDisp->geometry().right() < f.Status->width() - 2);
        // The height the wrapped text needs at this width must fit the label, or its last line
        // would be cut off.
        QVERIFY(f.ClockSyncDisp->heightForWidth(f.ClockSyncDisp->width()) <= f.ClockSyncDisp->height());
    }

    // A new estimate of the same state reaches the tooltip.
    void laterReadingsReachTheTooltip()
    {
        FakeClockSync clockSync;
        clockSync.state = FakeClockSync::Synced(800, 30000);
        FormFixture fx;
        auto& f = fx.createShown();
        QCOMPARE(f.ClockSyncDisp->toolTip(),
                 QStringLiteral("estimated error 0.800 ms, maximum error 30.0 ms"));
        // The state stays synced and only the figures change, so an update made just on a change
        // of state would fail here.
        clockSync.state = FakeClockSync::Synced(900, 31000);
        Probe(fx.engine()).ClockSyncTimer()->Fire();
        QCOMPARE(f.ClockSyncDisp->toolTip(),
                 QStringLiteral("estimated error 0.900 ms, maximum error 31.0 ms"));
    }
};

QTEST_MAIN(TestView)
#include "tst_view.moc"
