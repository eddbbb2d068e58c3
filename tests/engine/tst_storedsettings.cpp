#include "EngineFixture.h"

// The clock line's part of the settings file as the engine reads it, and the link settings a start
// without a window makes of it.
class TestStoredSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaultsWithoutAFile()
    {
        EngineFixture fx;
        const TStoredSettings s = ReadStoredSettings(fx.iniPath());
        QCOMPARE(s.Mode, 0);
        QCOMPARE(s.Port, QString());
        QCOMPARE(s.Baud, 7);
        QCOMPARE(s.IP, QString());
        QCOMPARE(s.Socket, QString());
        QVERIFY(!s.Raw);
        QVERIFY(!s.Debug);
        QVERIFY(!s.AlignToSecond);
        QCOMPARE(s.Listen, QString());
        QVERIFY(!QFile::exists(fx.iniPath())); // reading never writes
    }

    void readsEveryKey()
    {
        EngineFixture fx;
        fx.writeSettings(
            "[data]\r\nmode=0x1\r\nPort=\"com3\"\r\nBaud=$2\r\nIP=\" 127.0.0.1 \"\r\nSocket= 3001 \r\n"
            "Raw=1\r\nDebug=5\r\nCharSendInterval=20\r\nAlignToSecond=1\r\n"
            "[Status]\r\nListen=127.0.0.1:8470\r\n");
        const TStoredSettings s = ReadStoredSettings(fx.iniPath());
        QCOMPARE(s.Mode, 1);
        QCOMPARE(s.Port, QStringLiteral("com3"));
        QCOMPARE(s.Baud, 2);
        QCOMPARE(s.IP, QStringLiteral(" 127.0.0.1 "));
        QCOMPARE(s.Socket, QStringLiteral("3001"));
        QVERIFY(s.Raw);
        QVERIFY(s.Debug);
        QVERIFY(s.AlignToSecond);
        QCOMPARE(s.Listen, QStringLiteral("127.0.0.1:8470"));
    }

    void alignToSecond_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("aligned");
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("on") << QByteArray("AlignToSecond=1\r\n") << true;
        QTest::newRow("off") << QByteArray("AlignToSecond=0\r\n") << false;
        QTest::newRow("other number, other case") << QByteArray("aligntosecond=2\r\n") << true;
        QTest::newRow("not a number") << QByteArray("AlignToSecond=yes\r\n") << false;
    }
    void alignToSecond()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, aligned);
        EngineFixture fx;
        fx.writeSettings("[Data]\r\nMode=1\r\n" + line + "IP=10.0.0.1\r\n");
        QCOMPARE(ReadStoredSettings(fx.iniPath()).AlignToSecond, aligned);
        // and the engine started from the file sends the second's first character at its frame tick
        fx.createStarted();
        fx.port->Connect();
        Probe(*fx.engine).SetClockTimer()->Fire();
        QCOMPARE(fx.port->written.isEmpty(), !aligned);
    }

    // What the controls would hold after loading: the saved port when listed, the rate by its position.
    void linkSettingsFromTheStoredOnes_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("rate");
        QTest::newRow("listed port") << "COM3" << 7 << "COM3"
                                     << "9600";
        QTest::newRow("port name in other case") << "com3" << 7 << "COM3"
                                                 << "9600";
        QTest::newRow("port not present") << "COM9" << 7 << ""
                                          << "9600";
        QTest::newRow("no port") << "" << 7 << ""
                                 << "9600";
        QTest::newRow("first rate") << "COM1" << 0 << "COM1"
                                    << "75";
        QTest::newRow("rate beyond the list") << "COM1" << 8 << "COM1"
                                              << "";
        QTest::newRow("no rate") << "COM1" << -1 << "COM1"
                                 << "";
    }
    void linkSettingsFromTheStoredOnes()
    {
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(QString, selected);
        QFETCH(QString, rate);
        TStoredSettings stored;
        stored.Mode = 0;
        stored.Port = port;
        stored.Baud = baud;
        stored.IP = QStringLiteral("10.0.0.1");
        stored.Socket = QStringLiteral("2001");
        stored.Raw = true;
        const TLinkSettings s =
            TLinkSettings::FromStored(stored, {QStringLiteral("COM1"), QStringLiteral("COM3")});
        QCOMPARE(s.Mode, 0);
        QCOMPARE(s.Port, selected);
        QCOMPARE(s.Baud, rate);
        QCOMPARE(s.IP, QStringLiteral("10.0.0.1"));
        QCOMPARE(s.Socket, QStringLiteral("2001"));
        QVERIFY(s.Raw);
    }

    // The serial link set up from them: port number and speed, the rest of the line fixed.
    void serialLinkSetUpFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("comNumber");
        QTest::addColumn<int>("baud");
        QTest::newRow("COM3 at 2400") << QByteArray("Port=COM3\r\nBaud=5\r\n") << 3 << 2400;
        QTest::newRow("COM12, no rate: 9600 stays") << QByteArray("Port=com12\r\nBaud=-1\r\n") << 12 << 9600;
        QTest::newRow("COM3, the rate itself") << QByteArray("Port=COM3\r\nBaud=4800\r\n") << 3 << 4800;
        QTest::newRow("COM3, the slowest rate itself") << QByteArray("Port=COM3\r\nBaud=75\r\n") << 3 << 75;
    }
    void serialLinkSetUpFromTheFile()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, comNumber);
        QFETCH(int, baud);
        EngineFixture fx;
        fx.writeSettings("[Data]\r\nMode=0\r\n" + data);
        auto& e = fx.createStarted({QStringLiteral("COM3"), QStringLiteral("COM12")});
        QCOMPARE(fx.port->DeviceLayer(), dlWin32);
        QCOMPARE(fx.port->ComNumber(), comNumber);
        QCOMPARE(fx.port->Baud(), baud);
        QVERIFY(Probe(e).SerialPortConnect()->Enabled());
        QCOMPARE(e.LinkSettingsProblem(), QString());
    }
};

QTEST_GUILESS_MAIN(TestStoredSettings)
#include "tst_storedsettings.moc"
