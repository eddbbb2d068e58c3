#include "FakeClockSync.h"
#include "ShellFixture.h"

#include "TrayIcon.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUdpSocket>

// The notification-area icon: minimise into it, a click back out, and a window that is never lost when
// the desktop has no notification area.
class TestTrayIcon : public QObject
{
    Q_OBJECT

    std::unique_ptr<Sandbox> sandbox;
    bool trayAvailable = true;

    static QImage Pixels(const QIcon& icon)
    {
        return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    }
    static QSystemTrayIcon* ShellIcon(TCoolTrayIcon* tray) { return tray->findChild<QSystemTrayIcon*>(); }
    static void Click(TCoolTrayIcon* tray,
                      QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger)
    {
        emit ShellIcon(tray)->activated(reason);
    }

    // A shown main window that has been through its first showing.
    static void ShowForm(FormUnderTest& t)
    {
        t.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
        QVERIFY(t.probe().Shown());
    }

private slots:
    void initTestCase()
    {
        // an application icon that no stand-in looks like
        QPixmap own(32, 32);
        own.fill(QColor(0xC0, 0x10, 0xA0));
        QApplication::setWindowIcon(QIcon(own));
        sandbox = std::make_unique<Sandbox>();
        TCoolTrayIcon::SetAvailabilityProbe([this] { return trayAvailable; });
    }
    void cleanupTestCase()
    {
        TCoolTrayIcon::SetAvailabilityProbe({});
        sandbox.reset();
    }
    void init() { trayAvailable = true; }

    void iconIsThereFromCreation()
    {
        FakeClockSync clockSync; // synchronised: the hint's usual two lines
        FormUnderTest t;
        TCoolTrayIcon* tray = t.probe().TrayIcon();
        QVERIFY(tray);
        QVERIFY(!t.form->isVisible());
        QVERIFY(tray->IconVisible());
        QCOMPARE(tray->Hint(), QStringLiteral("Corvane Clock\rClick to Restore"));
        QCOMPARE(ShellIcon(tray)->toolTip(), QStringLiteral("Corvane Clock\nClick to Restore"));
        QVERIFY(tray->MinimizeToTray());
        QVERIFY(tray->ShowformOnTrayIconClick());
        QVERIFY(tray->PersistenttrayIcon());
        // the program's own icon, not a stand-in
        QCOMPARE(Pixels(ShellIcon(tray)->icon()), Pixels(QApplication::windowIcon()));
        QVERIFY(!ShellIcon(tray)->contextMenu());
    }

    // A third line says when the PC clock is not synchronised, from creation on and at every change.
    void hintSaysWhenThePcClockIsNotSynced_data()
    {
        QTest::addColumn<ClockSync::KernelState>("first");
        QTest::addColumn<QString>("firstHint");
        QTest::addColumn<ClockSync::KernelState>("then");
        QTest::addColumn<QString>("thenHint");
        const QString usual = QStringLiteral("Corvane Clock\rClick to Restore");
        const QString warned = usual + QStringLiteral("\rPC clock NOT synced");
        QTest::newRow("synced, then lost")
            << FakeClockSync::Synced() << usual << FakeClockSync::Unsynced() << warned;
        QTest::newRow("unsynced, then found")
            << FakeClockSync::Unsynced() << warned << FakeClockSync::Synced() << usual;
        QTest::newRow("unknown, then unsynced") << FakeClockSync::NoAnswer(QStringLiteral("not permitted"))
                                                << usual << FakeClockSync::Unsynced() << warned;
    }
    void hintSaysWhenThePcClockIsNotSynced()
    {
        QFETCH(ClockSync::KernelState, first);
        QFETCH(QString, firstHint);
        QFETCH(ClockSync::KernelState, then);
        QFETCH(QString, thenHint);
        FakeClockSync clockSync;
        clockSync.state = first;
        FormUnderTest t;
        TCoolTrayIcon* tray = t.probe().TrayIcon();
        QCOMPARE(tray->Hint(), firstHint);
        clockSync.state = then;
        Probe(t.engine()).ClockSyncTimer()->Fire();
        QCOMPARE(tray->Hint(), thenHint);
        QCOMPARE(ShellIcon(tray)->toolTip(), QString(thenHint).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    }

    // The PC clock's measured offset is a line of its own, updated as it changes.
    void hintTellsTheMeasuredOffset()
    {
        FakeClockSync clockSync;
        clockSync.state = FakeClockSync::Synced();
        FormUnderTest t;
        TCoolTrayIcon* tray = t.probe().TrayIcon();
        TClockOffset measured;
        measured.measured = true;
        measured.offset = -2;
        measured.server = QStringLiteral("ntp1");
        Probe(t.engine()).TimeServersMeasured(measured);
        QCOMPARE(tray->Hint(), QStringLiteral("Corvane Clock\rClick to Restore\rPC clock 2 s behind ntp1"));
        measured.offset = 0.004;
        Probe(t.engine()).TimeServersMeasured(measured);
        QCOMPARE(tray->Hint(), QStringLiteral("Corvane Clock\rClick to Restore\rPC clock +0.004 s (ntp1)"));
    }

    // The standby of a pair says so in a line of its own while it keeps off the line, and no longer once
    // it holds it (here: no peer answers, so it takes the line after listening for it).
    void hintTellsTheStandby()
    {
        FakeClockSync clockSync;
        clockSync.state = FakeClockSync::Synced();
        const QString ini = sandbox->dir.path() + QStringLiteral("/config/CorvaneClock/corvaneclock.ini");
        QDir().mkpath(QFileInfo(ini).path());
        QUdpSocket own;
        QUdpSocket peer;
        QVERIFY(own.bind(QHostAddress::LocalHost, 0) && peer.bind(QHostAddress::LocalHost, 0));
        const quint16 listen = own.localPort();
        own.close();
        {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(
                "[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n[Standby]\r\nListen=127.0.0.1:" +
                QByteArray::number(listen) + "\r\nPeer=127.0.0.1:" + QByteArray::number(peer.localPort()) +
                "\r\nKey=a secret of the pair's own\r\n");
        }
        auto removeIni = qScopeGuard([&] { QFile::remove(ini); });
        FormUnderTest t;
        TCoolTrayIcon* tray = t.probe().TrayIcon();
        t.form->Start();
        const QString waiting = QStringLiteral("Standby: listening for 127.0.0.1:%1").arg(peer.localPort());
        QCOMPARE(tray->Hint(), QStringLiteral("Corvane Clock\rClick to Restore\r") + waiting);
        QCOMPARE(t.engine().LinkStatus(), waiting);
        QVERIFY(!t.port->Open());
        // heard by nobody for a takeover period: this PC takes the line and connects at once
        QTRY_VERIFY_WITH_TIMEOUT(t.port->Open(), 10000);
        QCOMPARE(tray->Hint(), QStringLiteral("Corvane Clock\rClick to Restore"));
        t.port->Connect();
        QCOMPARE(t.engine().LinkStatus(), QStringLiteral("Connect"));
        QVERIFY(peer.hasPendingDatagrams()); // its heartbeats went to the peer all along
    }

    void persistenceAddsAndRemovesTheIconAtOnce()
    {
        QWidget owner;
        TCoolTrayIcon tray(&owner);
        QVERIFY(!tray.IconVisible());
        tray.SetPersistenttrayIcon(true);
        QVERIFY(tray.IconVisible());
        tray.SetPersistenttrayIcon(false);
        QVERIFY(!tray.IconVisible());
    }

    void minimiseHidesAndAClickRestores()
    {
        ClockAtSecondStart clock;
        FormUnderTest t;
        ShowForm(t);
        t.form->setGeometry(200, 150, 500, 260);
        const QRect before = t.form->geometry();
        // a frame on its way out, which a first showing would start afresh
        t.port->Connect();
        Probe(t.engine()).SetClockTimer()->Fire();
        for (int i = 0; i < 3; ++i)
            Probe(t.engine()).CharSendTimer()->Fire();
        QCOMPARE(t.state().CharIndex, 4);
        // held there while the window goes and comes back
        Probe(t.engine()).SetClockTimer()->SetEnabled(false);
        Probe(t.engine()).CharSendTimer()->SetEnabled(false);
        TCoolTrayIcon* tray = t.probe().TrayIcon();

        t.form->showMinimized();
        QTRY_VERIFY(!t.form->isVisible());
        QVERIFY(tray->HiddenInTray());
        QVERIFY(tray->IconVisible());

        // neither the right button, the middle button nor a lone double click brings it back
        Click(tray, QSystemTrayIcon::Context);
        Click(tray, QSystemTrayIcon::MiddleClick);
        Click(tray, QSystemTrayIcon::DoubleClick);
        QTest::qWait(50);
        QVERIFY(!t.form->isVisible());

        Click(tray);
        QVERIFY(t.form->isVisible());
        QVERIFY(!(t.form->windowState() & Qt::WindowMinimized));
        QCOMPARE(t.form->geometry(), before);
        QVERIFY(tray->IconVisible());
        // the first showing is not run again
        QCOMPARE(t.state().CharIndex, 4);
    }

    void minimizeAnswerGoesToTheNotificationArea()
    {
        FormUnderTest t;
        ShowForm(t);
        TExitForm::setNextAnswer(1);
        QVERIFY(!t.form->close());
        QTRY_VERIFY(!t.form->isVisible());
        QVERIFY(t.probe().TrayIcon()->HiddenInTray());
        Click(t.probe().TrayIcon());
        QVERIFY(t.form->isVisible());
    }

    void withoutANotificationAreaMinimiseKeepsTheTaskbarWindow()
    {
        trayAvailable = false;
        FormUnderTest t;
        ShowForm(t);
        TCoolTrayIcon* tray = t.probe().TrayIcon();

        t.form->showMinimized();
        QTest::qWait(50);
        QVERIFY(t.form->isVisible());
        QVERIFY(t.form->windowState() & Qt::WindowMinimized);
        QVERIFY(!tray->HiddenInTray());

        // a notification area turns up later: the icon goes into it, the window stays where it is
        trayAvailable = true;
        tray->CheckTrayAvailable();
        QVERIFY(tray->IconVisible());
        QVERIFY(t.form->isVisible());
    }

    void notificationAreaVanishingBringsTheWindowBack()
    {
        FormUnderTest t;
        ShowForm(t);
        TCoolTrayIcon* tray = t.probe().TrayIcon();
        t.form->showMinimized();
        QTRY_VERIFY(!t.form->isVisible());

        trayAvailable = false;
        tray->CheckTrayAvailable();
        QVERIFY(t.form->isVisible());
        QVERIFY(t.form->windowState() & Qt::WindowMinimized);
        QVERIFY(!tray->HiddenInTray());
    }

    void iconComesBackWithTheNotificationArea()
    {
        FormUnderTest t;
        TCoolTrayIcon* tray = t.probe().TrayIcon();
        trayAvailable = false;
        tray->CheckTrayAvailable();
        trayAvailable = true;
        tray->CheckTrayAvailable();
        QVERIFY(tray->IconVisible());
    }

    void minimisedStartSetsTheClocksAtOnce_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("byIcon");
        QTest::newRow("notification area, restored by the icon") << true << true;
        QTest::newRow("no notification area, restored by the icon") << false << true;
        QTest::newRow("no notification area, restored from the taskbar") << false << false;
    }
    void minimisedStartSetsTheClocksAtOnce()
    {
        QFETCH(bool, tray);
        QFETCH(bool, byIcon);
        ClockAtSecondStart clock;
        trayAvailable = tray;
        const QString ini = sandbox->dir.path() + QStringLiteral("/config/CorvaneClock/corvaneclock.ini");
        QDir().mkpath(QFileInfo(ini).path());
        {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Window]\r\nTop=120\r\nLeft=90\r\nWidth=520\r\nHeight=300\r\n"
                    "[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n");
        }
        auto removeIni = qScopeGuard([&] { QFile::remove(ini); });
        FormUnderTest t(TStartMode::smMinimized);
        TCoolTrayIcon* icon = t.probe().TrayIcon();

        t.form->Start();
        QTest::qWait(50);

        QCOMPARE(t.form->isVisible(), !tray);
        QVERIFY(t.form->windowState() & Qt::WindowMinimized);
        QVERIFY(icon->IconVisible());
        // the settings are loaded and the link set up without the window appearing
        QVERIFY(t.probe().Shown());
        QVERIFY(Probe(t.engine()).SerialPortConnect()->Enabled());
        QCOMPARE(t.port->WsAddress(), QStringLiteral("10.0.0.5"));
        t.port->Connect();
        QVERIFY(Probe(t.engine()).SetClockTimer()->Enabled());
        // a frame on its way out, which a first showing would start afresh
        Probe(t.engine()).SetClockTimer()->Fire();
        for (int i = 0; i < 3; ++i)
            Probe(t.engine()).CharSendTimer()->Fire();
        QCOMPARE(t.state().CharIndex, 4);
        // held there while the window goes and comes back
        Probe(t.engine()).SetClockTimer()->SetEnabled(false);
        Probe(t.engine()).CharSendTimer()->SetEnabled(false);

        if (byIcon)
            Click(icon);
        else
            t.form->setWindowState(t.form->windowState() & ~Qt::WindowMinimized);
        QTRY_VERIFY(t.form->isVisible());
        QVERIFY(!(t.form->windowState() & Qt::WindowMinimized));
        // shown in its loaded place, frame included (the offscreen platform gives a window shown
        // minimised on the taskbar the size it was made with, so that case is not compared here)
        if (tray)
            QTRY_COMPARE(t.form->frameGeometry(), QRect(90, 120, 520, 300));
        // the first showing is not run again
        QCOMPARE(t.state().CharIndex, 4);
        QVERIFY(t.state().LinkUp);
    }

    void startMinimisedFromTheCommandLine()
    {
        QVERIFY(TCoolTrayIcon::StartMinimizedRequested(
            {QStringLiteral("corvaneclock"), QStringLiteral("--minimized")}));
        QVERIFY(!TCoolTrayIcon::StartMinimizedRequested({QStringLiteral("corvaneclock")}));
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
