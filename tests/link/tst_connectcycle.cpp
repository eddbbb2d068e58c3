#include "ApdWinsockPort.h"
#include "CorvaneClockUnit.h"
#include "ExitProcs.h"
#include "FormProbe.h"
#include "LinkTestSupport.h"
#include "TestServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <memory>

// The window's connect cycle with the real link component: a TCP server on 127.0.0.1 and a
// pseudo-terminal behind a mapped serial port. The timers are fired by hand instead of waited for.
class TestConnectCycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<PortsFolder> ports;
    std::unique_ptr<TCorvaneClockForm> form;
    TApdWinsockPort* port = nullptr;

    FormProbe probe() { return FormProbe{*form}; }
    QString caption() const { return form->Status->title(); }

    void UseNetwork(quint16 tcpPort, bool raw)
    {
        form->ComSelect->SetItemIndex(1);
        QCOMPARE(probe().LinkMode(), 1);
        form->EditWinSockIP->setText(QStringLiteral("127.0.0.1"));
        form->EditWinSockPort->setText(QString::number(tcpPort));
        form->EditTCPRaw->setChecked(raw);
    }

    // PortSetup armed the connect timer: let it fire.
    void Connect()
    {
        QVERIFY(form->SerialPortConnect->Enabled());
        form->SerialPortConnect->Fire();
        QVERIFY(!form->SerialPortConnect->Enabled());
    }

    void BringNetworkUp(TestServer& server)
    {
        UseNetwork(server.Port(), false);
        form->PortSetup();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("Connect"), 20000);
        QVERIFY(probe().LinkUp());
        QVERIFY(form->SetClockTimer->Enabled());
    }

    QStringList ExceptionLog() const
    {
        QFile f(form->WorkDir() + QStringLiteral("Exception.log"));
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
        form = std::make_unique<TCorvaneClockForm>(port);
        // what the first showing would set
        probe().CharInterval() = 13;
        probe().Rounds() = 6;
    }
    void cleanup()
    {
        form.reset();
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
        form->PortSetup();
        Connect();
        QVERIFY(port->Open());
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("The attempt to connect was forcibly refused"),
                                  20000);
        QVERIFY(!probe().LinkUp());
        QVERIFY(form->SerialPortDisconnect->Enabled());
        QVERIFY(!form->SerialPortConnect->Enabled());
        QVERIFY(!form->SetClockTimer->Enabled());
        // the port closes by itself; the disconnect timer then only re-arms the connect timer
        QTRY_VERIFY_WITH_TIMEOUT(!port->Open(), 10000);
        form->SerialPortDisconnect->Fire();
        QVERIFY(!form->SerialPortDisconnect->Enabled());
        QVERIFY(form->SerialPortConnect->Enabled());
        // and the next attempt goes the same way
        form->Status->setTitle(QStringLiteral("Status"));
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("The attempt to connect was forcibly refused"),
                                  20000);
        QVERIFY(form->SerialPortDisconnect->Enabled());
        QVERIFY(ExceptionLog().isEmpty()); // reported by event, not as a failure
    }

    // A device server that answers nothing: each attempt shows the time-out after 5 s, and the cycle
    // tries again 3.5 s later, on its own timers.
    void unansweredConnectShowsTheTimeOutAndIsRetried()
    {
        SilentServer server;
        QVERIFY2(server.Silent(), "a full accept queue drops further connection requests");
        UseNetwork(server.Port(), true);
        QList<qint64> opens;
        QList<qint64> timeOuts;
        QElapsedTimer clock;
        clock.start();
        connect(form->SerialPortConnect, &TTimer::OnTimer, this, [&] { opens << clock.elapsed(); });
        connect(port, &LinkPort::OnWsError, this, [&](int code) {
            if (code == 10060)
                timeOuts << clock.elapsed();
        });
        form->PortSetup();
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
        QVERIFY(!probe().LinkUp());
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
        QVERIFY(!probe().LinkUp());
        QVERIFY(!form->SetClockTimer->Enabled());
        QVERIFY(!form->CharSendTimer->Enabled());
        QCOMPARE(probe().AppliedInterval(), 0u);
        QVERIFY(form->SerialPortDisconnect->Enabled());

        form->SerialPortDisconnect->Fire();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("Connect"), 20000);
        QVERIFY(probe().LinkUp());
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
        form->PortSetup();
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(!port->Open());
        QVERIFY(!probe().LinkUp());
        // the disconnect handler ran inside the close; the set-up armed the connect timer after it
        QVERIFY(form->SerialPortConnect->Enabled());
        QVERIFY(form->SerialPortDisconnect->Enabled());
        QTRY_COMPARE_WITH_TIMEOUT(server.disconnects, 1, 10000);
    }

    void unknownLinkKindArmsNothing()
    {
        TestServer server;
        QVERIFY(server.Listen());
        UseNetwork(server.Port(), false);
        probe().LinkMode() = 2;
        port->SetDTR(false);
        port->SetRTS(false);
        form->PortSetup();
        QVERIFY(!form->SerialPortConnect->Enabled());
        QVERIFY(port->DTR());
        QVERIFY(port->RTS());
        QVERIFY(!port->Open());
        QCOMPARE(caption(), QStringLiteral("Status"));
    }

    void unresolvableNameEndsAsDisconnectWithOneLogLine()
    {
        UseNetwork(2001, false);
        form->EditWinSockIP->setText(QStringLiteral("no-such-host.invalid"));
        form->PortSetup();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(ExceptionLog().size(), 1, 60000);
        QVERIFY(ExceptionLog().constFirst().endsWith(QStringLiteral("Apro exception")));
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(!port->Open());
        QVERIFY(form->SerialPortDisconnect->Enabled());
        QVERIFY(!form->SerialPortConnect->Enabled());
    }

    void serverThatAsksFasterThanItReadsGetsAFreshLink()
    {
        TestServer server;
        server.neverRead = true;
        server.floodWith = Bytes({255, 253, 5}); // refused anew each time
        server.floodBytes = 64 * 1024 * 1024;
        QVERIFY(server.Listen());
        probe().Rounds() = 0; // no frame goes out: the answers alone fill the buffer
        UseNetwork(server.Port(), false);
        form->PortSetup();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(ExceptionLog().size(), 1, 60000);
        QVERIFY(ExceptionLog().constFirst().endsWith(QStringLiteral("Output buffer too small for block")));
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(!probe().LinkUp());
        QTRY_VERIFY_WITH_TIMEOUT(!port->Open(), 10000);
        QVERIFY(form->SerialPortDisconnect->Enabled());
        form->SerialPortDisconnect->Fire();
        Connect();
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, 2, 20000);
    }

    void serialLinkComesUpSendsAndFailsWhenTheDeviceGoesAway()
    {
        Pty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(ports->Map(3, pty.SlavePath()));
        form->ComSelect->SetItemIndex(0);
        form->GetSystemComPorts();
        const int index = form->comportsbox->findText(QStringLiteral("COM3"));
        QVERIFY(index >= 0);
        form->comportsbox->setCurrentIndex(index);
        form->PortSetup();
        QCOMPARE(port->ComNumber(), 3);
        Connect();
        QCOMPARE(caption(), QStringLiteral("Connect"));
        QVERIFY(probe().LinkUp());
        QTRY_VERIFY_WITH_TIMEOUT(pty.ReadAll().size() >= 20, 20000);
        QVERIFY(pty.ReadAll().startsWith('X'));

        pty.CloseMaster();
        QTRY_COMPARE_WITH_TIMEOUT(caption(), QStringLiteral("Disconnect"), 20000);
        QVERIFY(!probe().LinkUp());
        QVERIFY(!port->Open());
        QCOMPARE(ExceptionLog().size(), 1);
        QVERIFY(
            ExceptionLog().constFirst().contains(QStringLiteral("Serial port failed: ") + pty.SlavePath()));
        // the device is gone for good: every attempt is one logged failure
        form->SerialPortDisconnect->Fire();
        Connect();
        QCOMPARE(ExceptionLog().size(), 2);
        QVERIFY(ExceptionLog().constLast().endsWith(
            QStringLiteral("ie_BadId - Specified comport doesn't exist")));
        QCOMPARE(caption(), QStringLiteral("Disconnect"));
        QVERIFY(form->SerialPortDisconnect->Enabled());
    }

    // A saved port that is not present at the start (a USB adapter that comes up after the program) is
    // said to be missing, looked for on the restart cycle without anything opened, and opened once it is
    // there; the port list then shows it selected.
    void savedPortMissingAtStartIsOpenedOnceItAppears()
    {
        QDir().mkpath(form->WorkDir());
        QFile ini(form->IniFileName());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\r\nMode=0\r\nPort=COM4\r\nBaud=7\r\n");
        ini.close();
        form->FormShow(form.get());
        const QString missing = QStringLiteral("COM4 is not present; waiting for it");
        QCOMPARE(caption(), missing);
        QCOMPARE(form->comportsbox->findText(QStringLiteral("COM4")), -1);
        QCOMPARE(port->ComNumber(), 4);
        QCOMPARE(form->tabs->currentIndex(), 0); // the status page, which says what is awaited

        // still missing: nothing is opened, nothing logged, and the restart cycle looks again
        for (int round = 0; round < 2; ++round) {
            Connect();
            QVERIFY(!port->Open());
            QCOMPARE(caption(), missing);
            QVERIFY(form->SerialPortDisconnect->Enabled());
            form->SerialPortDisconnect->Fire();
        }
        QVERIFY(ExceptionLog().isEmpty());

        // the device comes up
        Pty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(ports->Map(4, pty.SlavePath()));
        Connect();
        QVERIFY(port->Open());
        QCOMPARE(caption(), QStringLiteral("Connect"));
        QVERIFY(probe().LinkUp());
        QCOMPARE(form->comportsbox->currentText(), QStringLiteral("COM4"));
        QCOMPARE(probe().AwaitedPort(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(pty.ReadAll().size() >= 20, 20000);
        QVERIFY(pty.ReadAll().startsWith('X'));
        QVERIFY(ExceptionLog().isEmpty());
    }

    void portListShowsMappedPortsAndSelectsTheSavedOne_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("selected");
        QTest::newRow("other letter case") << "com3"
                                           << "COM3";
        QTest::newRow("two digits") << "COM12"
                                    << "COM12";
        QTest::newRow("no longer present") << "COM5"
                                           << "";
    }
    void portListShowsMappedPortsAndSelectsTheSavedOne()
    {
        QFETCH(QString, saved);
        QFETCH(QString, selected);
        Pty a, b;
        QVERIFY(a.IsValid() && b.IsValid());
        QTemporaryDir missing;
        QVERIFY(ports->Map(3, a.SlavePath()));
        QVERIFY(ports->Map(12, b.SlavePath()));
        QVERIFY(ports->Map(51, b.SlavePath()));
        QVERIFY(ports->Map(5, missing.filePath(QStringLiteral("gone"))));
        probe().SavedPort() = saved;
        form->RefreshComListClick(form->RefreshComList);

        QStringList items;
        for (int i = 0; i < form->comportsbox->count(); ++i)
            items << form->comportsbox->itemText(i);
        QVERIFY2(items.contains(QStringLiteral("COM3")) && items.contains(QStringLiteral("COM12")),
                 qPrintable(items.join(QLatin1Char(','))));
        QVERIFY(items.indexOf(QStringLiteral("COM3")) < items.indexOf(QStringLiteral("COM12")));
        QVERIFY(!items.contains(QStringLiteral("COM5")));
        QVERIFY(!items.contains(QStringLiteral("COM51")));
        QCOMPARE(form->comportsbox->currentText(), selected);
        // nothing went out on the probed lines
        QCOMPARE(a.ReadAll(), QByteArray());
        QCOMPARE(b.ReadAll(), QByteArray());
    }
};

QTEST_MAIN(TestConnectCycle)
#include "tst_connectcycle.moc"
