#include "FormFixture.h"
#include "LinkTestSupport.h"

#include <QComboBox>
#include <QPushButton>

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
        QCOMPARE(fx->engine().Settings().Port, selected);
        // nothing went out on the probed lines
        QCOMPARE(a.ReadAll(), QByteArray());
        QCOMPARE(b.ReadAll(), QByteArray());
    }
};

QTEST_MAIN(TestPortList)
#include "tst_portlist.moc"
