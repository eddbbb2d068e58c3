#include "FormFixture.h"
#include "LinkTestSupport.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

// The serial port list of the Communications tab: the ports mapped in the ports folder, the saved one
// selected again by "Refresh Com List".
class TestPortList : public QObject
{
    Q_OBJECT

    std::unique_ptr<PortsFolder> ports;
    std::unique_ptr<FormFixture> fx;

private slots:
    void init()
    {
        ports = std::make_unique<PortsFolder>();
        fx = std::make_unique<FormFixture>();
        fx->create();
    }
    void cleanup()
    {
        fx.reset();
        ports.reset();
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
        fx->probe().SavedPort() = saved;
        fx->form->RefreshComListClick(fx->form->RefreshComList);

        QStringList items;
        for (int i = 0; i < fx->form->comportsbox->count(); ++i)
            items << fx->form->comportsbox->itemText(i);
        QVERIFY2(items.contains(QStringLiteral("COM3")) && items.contains(QStringLiteral("COM12")),
                 qPrintable(items.join(QLatin1Char(','))));
        QVERIFY(items.indexOf(QStringLiteral("COM3")) < items.indexOf(QStringLiteral("COM12")));
        QVERIFY(!items.contains(QStringLiteral("COM5")));
        QVERIFY(!items.contains(QStringLiteral("COM51")));
        QCOMPARE(fx->form->comportsbox->currentText(), selected);
        // and the engine's next set-up takes the selection
        const TLinkSettings taken = fx->engine().Settings();
        QCOMPARE(taken.PortListed ? QStringLiteral("COM%1").arg(taken.PortNumber) : QString(), selected);
        // nothing went out on the probed lines
        QCOMPARE(a.ReadAll(), QByteArray());
        QCOMPARE(b.ReadAll(), QByteArray());
    }

    // A saved port that is not present when the window first shows is waited for on the status page;
    // when the engine finds it, the list is read again with it selected, and a save in between keeps it.
    void awaitedPortIsSelectedOnceItAppears()
    {
        QDir().mkpath(fx->engine().WorkDir());
        QFile ini(fx->engine().IniFileName());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\r\nMode=0\r\nPort=COM4\r\nBaud=7\r\n");
        ini.close();
        fx->form->FormShow(fx->form.get());
        QCOMPARE(fx->form->tabs->currentIndex(), 0); // the status page, which says what is awaited
        QCOMPARE(fx->engine().LinkStatus(), QStringLiteral("COM4 is not present; waiting for it"));
        QCOMPARE(fx->form->comportsbox->findText(QStringLiteral("COM4")), -1);
        QCOMPARE(fx->engine().Settings().PortNumber, 4);
        QVERIFY(!fx->engine().Settings().PortListed);

        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        fx->form->Save1Click(fx->form->Save1);
        QFile saved(fx->engine().IniFileName());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("Port=COM4\r\n"));

        Pty pty;
        QVERIFY(pty.IsValid());
        QVERIFY(ports->Map(4, pty.SlavePath()));
        Probe(fx->engine()).SerialPortConnect()->Fire();
        QCOMPARE(fx->form->comportsbox->currentText(), QStringLiteral("COM4"));
        QCOMPARE(fx->engine().Settings().PortNumber, 4);
        QVERIFY(fx->engine().Settings().PortListed);
    }
};

QTEST_MAIN(TestPortList)
#include "tst_portlist.moc"
