#include "ClockHost.h"
#include "FormFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void firstStartDefaults()
    {
        FormFixture fx;
        auto& f = fx.create({QStringLiteral("COM1")});
        const QSize designed = f.size();
        f.move(50, 60);
        f.show();

        // top-left corner of the screen, in the designed size
        QCOMPARE(f.frameGeometry().topLeft(), QPoint(0, 0));
        QCOMPARE(f.size(), designed);
        QCOMPARE(fx.probe().LinkMode(), 0);
        QCOMPARE(f.comportsbox->currentIndex(), -1);
        QCOMPARE(f.BaudBox->currentText(), QStringLiteral("9600"));
        QCOMPARE(f.EditWinSockIP->text(), QString());
        QCOMPARE(f.EditWinSockPort->text(), QString());
        QVERIFY(!f.EditTCPRaw->isChecked());
        QVERIFY(!fx.probe().Debug());
        QVERIFY(f.CharSend->isHidden());
        QCOMPARE(fx.probe().SavedPort(), QString());
        QCOMPARE(f.tabs->currentIndex(), 1);   // nothing to connect to yet
        QVERIFY(!QFile::exists(fx.iniPath())); // loading never writes
    }

    void loadsWindowAndNetworkLink()
    {
        FormFixture fx;
        fx.writeFile(fx.iniPath(), "[window]\r\nTop=40\r\nLeft=30\r\nWidth=520\r\nHeight=$140\r\n"
                                   "[Data]\r\nMode=0x1\r\nIP=\" 127.0.0.1 \"\r\nSocket= 3001 \r\nRaw=1\r\n");
        auto& f = fx.createShown();
        QCOMPARE(f.frameGeometry(), QRect(30, 40, 520, 320));
        QCOMPARE(fx.probe().LinkMode(), 1);
        QCOMPARE(f.EditWinSockIP->text(), QStringLiteral(" 127.0.0.1 "));
        QCOMPARE(f.EditWinSockPort->text(), QStringLiteral("3001"));
        QVERIFY(f.EditTCPRaw->isChecked());
        QVERIFY(!f.WinSockSetup->isHidden());
        QVERIFY(f.ComPortSetup->isHidden());
        QCOMPARE(f.tabs->currentIndex(), 0);
        QVERIFY(Probe(fx.engine()).SerialPortConnect()->Enabled());
    }

    void loadsDataKeys_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("portIndex"); // in COM1, COM3
        QTest::addColumn<int>("baudIndex");
        QTest::addColumn<bool>("debug");

        QTest::newRow("port name in other case") << QByteArray("Port=com3") << 1 << 7 << false;
        QTest::newRow("port not present") << QByteArray("Port=COM9") << -1 << 7 << false;
        QTest::newRow("quoted port") << QByteArray("Port=\"COM1\"") << 0 << 7 << false;
        QTest::newRow("baud index") << QByteArray("Baud=2") << -1 << 2 << false;
        QTest::newRow("baud in hex") << QByteArray("Baud=0x3") << -1 << 3 << false;
        QTest::newRow("baud beyond the list") << QByteArray("Baud=12") << -1 << -1 << false;
        QTest::newRow("baud as its rate") << QByteArray("Baud=4800") << -1 << 6 << false;
        QTest::newRow("baud as a rate the list lacks") << QByteArray("Baud=19200") << -1 << -1 << false;
        QTest::newRow("baud none") << QByteArray("Baud=-1") << -1 << -1 << false;
        QTest::newRow("baud not a number") << QByteArray("Baud=9600 baud") << -1 << 7 << false;
        QTest::newRow("debug 1") << QByteArray("Debug=1") << -1 << 7 << true;
        QTest::newRow("debug other number") << QByteArray("Debug=5") << -1 << 7 << true;
        QTest::newRow("debug 0") << QByteArray("Debug=0") << -1 << 7 << false;
        QTest::newRow("debug not a number") << QByteArray("Debug=on") << -1 << 7 << false;
    }
    void loadsDataKeys()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, portIndex);
        QFETCH(int, baudIndex);
        QFETCH(bool, debug);
        FormFixture fx;
        fx.writeFile(fx.iniPath(), "[Data]\r\n" + data + "\r\n");
        auto& f = fx.createShown({QStringLiteral("COM1"), QStringLiteral("COM3")});
        QCOMPARE(f.comportsbox->currentIndex(), portIndex);
        QCOMPARE(f.BaudBox->currentIndex(), baudIndex);
        QCOMPARE(fx.probe().Debug(), debug);
        QCOMPARE(!f.CharSend->isHidden(), debug);
        QCOMPARE(f.CharSend->isEnabled(), debug);
    }

    void saveWritesEveryKey()
    {
        FormFixture fx;
        fx.writeFile(fx.iniPath(), "[Data]\r\nPort=COM1\r\n");
        auto& f = fx.createShown({QStringLiteral("COM1"), QStringLiteral("COM3")});
        const QSize size = f.frameGeometry().size();
        f.move(15, 25);
        fx.probe().LinkMode() = 1;
        f.comportsbox->setCurrentIndex(1);
        f.BaudBox->setCurrentIndex(2);
        f.EditWinSockIP->setText(QStringLiteral("10.0.0.9"));
        f.EditWinSockPort->setText(QStringLiteral("2001"));
        f.EditTCPRaw->setChecked(true);
        Probe(fx.engine()).SerialPortConnect()->SetEnabled(false);
        const int boxes = MessageBoxes::shownCount();
        MessageBoxes::setNextAnswer(QMessageBox::Ok);

        f.Save1->trigger();

        QCOMPARE(
            fx.readFile(fx.iniPath()),
            QByteArray(
                "[Data]\r\nPort=COM3\r\nMode=1\r\nBaud=2\r\nIP=10.0.0.9\r\nSocket=2001\r\nRaw=1\r\n\r\n"
                "[Window]\r\nTop=25\r\nLeft=15\r\n") +
                QStringLiteral("Width=%1\r\nHeight=%2\r\n").arg(size.width()).arg(size.height()).toLatin1());
        // the saved settings take effect at once, then the save is confirmed
        QCOMPARE(fx.port->WsAddress(), QStringLiteral("10.0.0.9"));
        QVERIFY(!fx.port->WsTelnet());
        QVERIFY(Probe(fx.engine()).SerialPortConnect()->Enabled());
        QCOMPARE(MessageBoxes::shownCount(), boxes + 1);
        QCOMPARE(MessageBoxes::lastTitle(), QStringLiteral("Information"));
        QCOMPARE(MessageBoxes::lastText(), QStringLiteral("Save Completed."));
        // the name read at the start stays for the run
        QCOMPARE(fx.probe().SavedPort(), QStringLiteral("COM1"));
    }

    // A damaged link kind is shown as none selected, used as such (nothing is armed) and saved as such,
    // at the first showing and at one retried after a failure alike.
    void damagedLinkKind_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("retried");
        for (const char* mode : {"2", "-7"}) {
            QTest::addRow("Mode=%s, first showing", mode) << QByteArray(mode) << false;
            QTest::addRow("Mode=%s, retried showing", mode) << QByteArray(mode) << true;
        }
    }
    void damagedLinkKind()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, retried);
        // the first showing fails at the link set-up when asked to
        struct RefusingPort : FakeLinkPort
        {
            int refusals = 0;
            void SetDTR(bool on) override
            {
                if (refusals-- > 0)
                    throw EApdException(QStringLiteral("Failed to put entire block"));
                FakeLinkPort::SetDTR(on);
            }
        };
        FormFixture fx;
        fx.writeSettings("[Data]\r\nMode=" + mode + "\r\nPort=COM1\r\nIP=10.0.0.9\r\nSocket=3001\r\n");
        auto* port = new RefusingPort;
        port->refusals = retried ? 1 : 0;
        auto& f = fx.createShown(port, {QStringLiteral("COM1")});
        if (retried) {
            QVERIFY(!fx.probe().Shown());
            QCOMPARE(fx.probe().LinkMode(), -1);
            // the failure's restart cycle is not what is looked at here
            Probe(fx.engine()).SerialPortDisconnect()->SetEnabled(false);
            f.hide();
            f.show();
        }
        QVERIFY(fx.probe().Shown());

        QCOMPARE(f.ComSelect->ItemIndex(), -1);
        QCOMPARE(fx.probe().LinkMode(), -1);
        QVERIFY(!f.ComPortSetup->isHidden());
        QVERIFY(f.WinSockSetup->isHidden());
        QCOMPARE(f.tabs->currentIndex(), 1);
        QVERIFY(!Probe(fx.engine()).SerialPortConnect()->Enabled());
        QCOMPARE(port->openCount, 0);

        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        QVERIFY(fx.readFile(fx.iniPath()).contains("\r\nMode=-1\r\n"));
        QVERIFY(!Probe(fx.engine()).SerialPortConnect()->Enabled());
    }

    void saveWithoutPortOrBaudSelected()
    {
        FormFixture fx;
        auto& f = fx.createShown({QStringLiteral("COM1")});
        f.BaudBox->setCurrentIndex(-1);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        const QByteArray file = fx.readFile(fx.iniPath());
        QVERIFY2(file.contains("\r\nPort=\r\n"), file.constData());
        QVERIFY2(file.contains("\r\nBaud=-1\r\n"), file.constData());

        // the next start selects no port and no rate
        fx.form.reset();
        ExitProcs::Reset();
        auto& again = fx.createShown({QStringLiteral("COM1")});
        QCOMPARE(again.comportsbox->currentIndex(), -1);
        QCOMPARE(again.BaudBox->currentIndex(), -1);
    }

    // Lines written by hand, the "Debug" key and the order of keys survive saving; a second save with
    // nothing changed gives the same bytes.
    // "Save Settings" with no port selected (the saved one is not present yet) keeps the saved one, and the
    // link goes on waiting for it; a port chosen in the list replaces it.
    void saveWithTheSavedPortMissingKeepsIt()
    {
        FormFixture fx;
        fx.writeSettings("[Data]\r\nMode=0\r\nPort=COM42\r\n");
        auto& f = fx.createShown({QStringLiteral("COM1"), QStringLiteral("COM3")});
        QCOMPARE(f.comportsbox->currentIndex(), -1);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        QByteArray file = fx.readFile(fx.iniPath());
        QVERIFY2(file.contains("\r\nPort=COM42\r\n"), file.constData());
        QCOMPARE(f.Engine->Settings().PortNumber, 42);
        QVERIFY(!f.Engine->Settings().PortListed);
        QCOMPARE(fx.port->ComNumber(), 42);
        QVERIFY(Probe(*f.Engine).SerialPortConnect()->Enabled());

        f.comportsbox->setCurrentIndex(1);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        file = fx.readFile(fx.iniPath());
        QVERIFY2(file.contains("\r\nPort=COM3\r\n"), file.constData());
        QCOMPARE(f.Engine->Settings().PortNumber, 3);
        QVERIFY(f.Engine->Settings().PortListed);
        QCOMPARE(fx.port->ComNumber(), 3);

        // the list loses its selection (a refresh while COM42, the port read at the start, is missing):
        // the port saved last stays
        f.comportsbox->setCurrentIndex(-1);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        file = fx.readFile(fx.iniPath());
        QVERIFY2(file.contains("\r\nPort=COM3\r\n"), file.constData());
        QCOMPARE(f.Engine->Settings().PortNumber, 3);
        QVERIFY(!f.Engine->Settings().PortListed);
        QCOMPARE(fx.port->ComNumber(), 3);
    }

    void saveKeepsTheRestOfTheFile()
    {
        FormFixture fx;
        const QByteArray original = "; studio B\r\n"
                                    "[Data]\r\n"
                                    "Debug=1\r\n"
                                    "Raw=0\r\n"
                                    "IP=10.0.0.1\r\n"
                                    "Mode=1\r\n"
                                    "Socket=2001\r\n"
                                    "CharSendInterval=20\r\n"
                                    "\r\n"
                                    "[Window]\r\n"
                                    "Height=300\r\n"
                                    "Width=500\r\n"
                                    "Left=0\r\n"
                                    "Top=0\r\n"
                                    "[Notes]\r\n"
                                    "who=ops\r\n";
        fx.writeFile(fx.iniPath(), original);
        auto& f = fx.createShown();
        QVERIFY(fx.probe().Debug());
        QCOMPARE(f.frameGeometry(), QRect(0, 0, 500, 300));

        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        const QByteArray first = fx.readFile(fx.iniPath());
        QByteArray expected = original;
        expected.replace("CharSendInterval=20\r\n", "CharSendInterval=20\r\nPort=\r\nBaud=7\r\n");
        QCOMPARE(first, expected);

        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        QCOMPARE(fx.readFile(fx.iniPath()), first);
        // beside the status log that the window starts at creation, the save writes its one file only
        QCOMPARE(QDir(fx.dataDir()).entryList(QDir::Files, QDir::Name),
                 QStringList({QStringLiteral("Status.log"), QStringLiteral("corvaneclock.ini")}));
    }

    // Alignment of the pacing to the second is asked for by hand in the file and reaches the engine; no
    // save adds, removes or changes the key, so a file without it keeps the pacing timer's own phase.
    void alignToSecondIsReadAndKeptAsItWas_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("aligned");
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("on") << QByteArray("AlignToSecond=1\r\n") << true;
        QTest::newRow("off") << QByteArray("AlignToSecond=0\r\n") << false;
        QTest::newRow("other number, other case") << QByteArray("aligntosecond=2\r\n") << true;
        QTest::newRow("not a number") << QByteArray("AlignToSecond=yes\r\n") << false;
    }
    void alignToSecondIsReadAndKeptAsItWas()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, aligned);
        FormFixture fx;
        fx.writeFile(fx.iniPath(), "[Data]\r\nMode=1\r\n" + line + "IP=10.0.0.1\r\n");
        auto& f = fx.createShown();
        // aligned, the frame tick sends the second's first character itself
        fx.port->Connect();
        Probe(fx.engine()).SetClockTimer()->Fire();
        QCOMPARE(fx.port->written.isEmpty(), !aligned);

        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        const QByteArray saved = fx.readFile(fx.iniPath());
        QCOMPARE(saved.toLower().count("aligntosecond"), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty())
            QVERIFY2(saved.contains("\r\n" + line), saved.constData());
    }

    // A save that cannot write is a failure: logged, no confirmation, no set-up by the save.
    void saveThatCannotWrite_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("folder gone") << QStringLiteral("gone/corvaneclock.ini");
        QTest::newRow("folder is a file") << QStringLiteral("blocker/corvaneclock.ini");
    }
    void saveThatCannotWrite()
    {
        QFETCH(QString, target);
        FormFixture fx;
        auto& f = fx.createShown();
        fx.writeFile(fx.home.filePath(QStringLiteral("blocker")), "a file");
        const QString path = fx.home.filePath(target);
        fx.probe().IniFileName() = path;
        const int boxes = MessageBoxes::shownCount();
        MessageBoxes::setNextAnswer(QMessageBox::Ok);

        f.Save1->trigger();

        QCOMPARE(MessageBoxes::shownCount(), boxes);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Exception.log")),
                 QStringLiteral("2012/06/11 14:05:09 2012/06/11 14:05:09 Unable to write to %1\r\n")
                     .arg(path)
                     .toLatin1());
        // the failure handler restarts the link
        QCOMPARE(f.Status->title(), QStringLiteral("Disconnect"));
        QVERIFY(Probe(fx.engine()).SerialPortDisconnect()->Enabled());
    }

    // "Save Settings" neither writes "[Status] Listen" nor takes it away.
    void statusAddressIsNeverWritten_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("given") << QByteArray("[Status]\r\nListen=127.0.0.1:0\r\n");
        QTest::newRow("absent") << QByteArray();
    }
    void statusAddressIsNeverWritten()
    {
        QFETCH(QByteArray, status);
        FormFixture fx;
        const QByteArray original = "[Data]\r\nMode=1\r\nPort=\r\nBaud=7\r\nIP=\r\nSocket=\r\nRaw=0\r\n" +
                                    status + "[Window]\r\nTop=0\r\nLeft=0\r\nWidth=500\r\nHeight=300\r\n";
        fx.writeSettings(original);
        auto& f = fx.createShown();
        QCOMPARE(ClockHost::MonitorPort(fx.engine()) != 0, !status.isEmpty());

        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        f.Save1->trigger();
        QCOMPARE(FormFixture::readFile(fx.iniPath()), original);
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
