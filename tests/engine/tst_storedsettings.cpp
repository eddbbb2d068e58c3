/*
 * Qt Test cases that pin down how the text of a settings file becomes typed link, time-server and
 * standby settings, and how a link goes back into that text. Most cases write a small file through
 * an EngineFixture, read it with ReadSettings and compare the fields and the Problem text. Others
 * call JudgeLink on texts held in memory, or start an engine and look at its port. Each "_data"
 * slot fills a table, and the slot of the same name runs once per row. The fixture is local to the
 * running slot, so no file or engine carries over between rows.
 */
#include "EngineFixture.h"

// Lets a whole TLinkSettings travel through a test table, since addColumn and QFETCH keep values
// as meta-types. It has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(TLinkSettings)

// The clock line's part of the settings file as a start reads it, the typed link it names, and the link
// as a save writes it.
class TestStoredSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaultsWithoutAFile()
    {
        // No writeSettings call follows, so the path names a file that is not there, and every
        // value below is a default.
        EngineFixture fx;
        const TSettingsReading s = ReadSettings(fx.iniPath(), fx.dataDir(), {QStringLiteral("COM1")});
        QCOMPARE(s.Link.Kind, 0);
        // Number 0 means no port. COM1 is on the list passed in, yet it is not picked by itself.
        QCOMPARE(s.Link.PortNumber, 0);
        QVERIFY(!s.Link.PortListed);
        QCOMPARE(s.Link.Baud, 9600);
        QCOMPARE(s.Link.Host, QString());
        QCOMPARE(s.Link.Service, QString());
        QVERIFY(s.Link.Telnet);
        QVERIFY(!s.Debug);
        QVERIFY(!s.AlignToSecond);
        QCOMPARE(s.Listen, QString());
        QCOMPARE(s.Problem, QStringLiteral("the settings file does not exist"));
        // A missing file raises the same flag as an unusable value, so code that tests
        // ValueProblem also catches this case.
        QVERIFY(s.ValueProblem);
        QVERIFY(!QFile::exists(fx.iniPath())); // reading never writes
    }

    void readsEveryKey()
    {
        EngineFixture fx;
        // The texts are deliberately uneven. Section and key names match in any case, and numbers
        // may be hexadecimal as 0x1 or $2. Quotes are dropped but keep the blanks inside them,
        // while the unquoted blanks around 3001 are trimmed. CharSendInterval has no check below;
        // it only has to pass without a problem.
        fx.writeSettings(
            "[data]\r\nmode=0x1\r\nPort=\"com3\"\r\nBaud=$2\r\nIP=\" 127.0.0.1 \"\r\nSocket= 3001 \r\n"
            "Raw=1\r\nDebug=5\r\nCharSendInterval=20\r\nAlignToSecond=1\r\n"
            "[Status]\r\nListen=127.0.0.1:8470\r\n");
        const TSettingsReading s = ReadSettings(fx.iniPath(), fx.dataDir(), {QStringLiteral("COM3")});
        QCOMPARE(s.Problem, QString());
        QCOMPARE(s.Link.Kind, 1);
        QCOMPARE(s.Link.PortNumber, 3);
        QVERIFY(s.Link.PortListed);
        // $2 is position 2 in the list of rates, which is 300, and not a speed of 2 baud.
        QCOMPARE(s.Link.Baud, 300);
        QCOMPARE(s.Link.Host, QStringLiteral(" 127.0.0.1 "));
        QCOMPARE(s.Link.Service, QStringLiteral("3001"));
        // Raw is stored the other way round: Raw=1 gives Telnet false.
        QVERIFY(!s.Link.Telnet);
        // Any number other than 0 switches this on; the file says 5.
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
        // A text that is no number counts as off.
        QTest::newRow("not a number") << QByteArray("AlignToSecond=yes\r\n") << false;
    }
    void alignToSecond()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, aligned);
        EngineFixture fx;
        // The tested line sits between two other keys, so the row without it leaves an ordinary
        // file with the key absent.
        fx.writeSettings("[Data]\r\nMode=1\r\n" + line + "IP=10.0.0.1\r\n");
        QCOMPARE(ReadSettings(fx.iniPath(), fx.dataDir(), {}).AlignToSecond, aligned);
        // and the engine started from the file sends the second's first character at its frame tick
        fx.createStarted();
        fx.port->Connect();
        // The timer is fired by hand, so the test needs no real second to pass. The port is
        // connected first, and the check follows at once, so it sees what this one tick wrote:
        // something when aligned, nothing otherwise.
        Probe(*fx.engine).SetClockTimer()->Fire();
        QCOMPARE(fx.port->written.isEmpty(), !aligned);
    }

    // The serial link the file's texts name: the port by its number, listed or waited for, and the rate
    // by its position or itself.
    void serialLinkFromTheTexts_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("rate");
        QTest::newRow("listed port") << "COM3"
                                     << "7" << 3 << true << 9600;
        QTest::newRow("port name in other case") << "com3"
                                                 << "7" << 3 << true << 9600;
        // A port missing from the list keeps its number, 9, and is only marked as not listed. It
        // is no problem.
        QTest::newRow("port not present: waited for") << "COM9"
                                                      << "7" << 9 << false << 9600;
        QTest::newRow("no port") << ""
                                 << "7" << 0 << false << 9600;
        QTest::newRow("first rate") << "COM1"
                                    << "0" << 1 << true << 75;
        // An empty text and -1 differ: empty falls back to 9600, while -1, in the last row, means
        // no rate and gives 0.
        QTest::newRow("no rate written: the fastest") << "COM1"
                                                      << "" << 1 << true << 9600;
        // 4800 is taken as a speed, whereas 0 and 7 in the rows above are positions, giving 75 and
        // 9600.
        QTest::newRow("the rate itself") << "COM1"
                                         << "4800" << 1 << true << 4800;
        QTest::newRow("none chosen") << "COM1"
                                     << "-1" << 1 << true << 0;
    }
    void serialLinkFromTheTexts()
    {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(int, number);
        QFETCH(bool, listed);
        QFETCH(int, rate);
        TLinkTexts texts{{QStringLiteral("Mode"), QStringLiteral("0")},
                         {QStringLiteral("Baud"), baud},
                         {QStringLiteral("IP"), QStringLiteral("10.0.0.1")}};
        // For the row without a port the key is left out altogether, not stored as an empty text.
        if (!port.isEmpty())
            texts.insert(QStringLiteral("Port"), port);
        const TLinkReading r = JudgeLink(texts, {QStringLiteral("COM1"), QStringLiteral("COM3")}, QString());
        QCOMPARE(r.Link.Kind, 0);
        QCOMPARE(r.Link.PortNumber, number);
        QCOMPARE(r.Link.PortListed, listed);
        QCOMPARE(r.Link.Baud, rate);
        // The host is kept although Mode 0 is a serial link, so a network address in the file is
        // not lost while a serial port is in use.
        QCOMPARE(r.Link.Host, QStringLiteral("10.0.0.1"));
        // Only a missing port makes these links unusable. COM9, which is not listed, and the rate
        // 0 both pass without a problem.
        QCOMPARE(r.Problem.isEmpty(), number > 0);
    }

    // What a save writes for a link, and that reading it back gives the same link.
    void writtenAsASaveWritesIt_data()
    {
        QTest::addColumn<TLinkSettings>("link");
        QTest::addColumn<QString>("written");
        TLinkSettings serial;
        serial.PortNumber = 4;
        serial.Baud = 2400;
        QTest::newRow("serial port: the rate by its position")
            << serial << "Port=COM4\r\nMode=0\r\nBaud=5\r\nIP=\r\nSocket=\r\nRaw=0\r\n";
        // Copied from the serial link, so the two rows differ in port and rate alone.
        TLinkSettings none = serial;
        none.PortNumber = 0;
        none.Baud = 0;
        QTest::newRow("no port, no rate: empty, -1")
            << none << "Port=\r\nMode=0\r\nBaud=-1\r\nIP=\r\nSocket=\r\nRaw=0\r\n";
        // Baud is left at its default and is still written, as 7, the position of 9600. A network
        // link's save therefore carries a serial rate too.
        TLinkSettings network;
        network.Kind = 1;
        network.Host = QStringLiteral("10.0.0.5");
        network.Service = QStringLiteral("telnet");
        network.Telnet = false;
        QTest::newRow("network, a service name, raw TCP")
            << network << "Port=\r\nMode=1\r\nBaud=7\r\nIP=10.0.0.5\r\nSocket=telnet\r\nRaw=1\r\n";
    }
    void writtenAsASaveWritesIt()
    {
        QFETCH(TLinkSettings, link);
        QFETCH(QString, written);
        EngineFixture fx;
        // The file starts with a comment and a Port of another form. The save must keep the
        // comment, replace that Port instead of adding a second one, and add the remaining keys.
        fx.writeSettings("[Data]\r\n; the studio's line\r\nPort=/dev/ttyUSB0\r\n");
        WriteLinkTexts(fx.iniPath(), LinkTexts(link));
        QCOMPARE(QString::fromLatin1(fx.readFile(fx.iniPath())),
                 QStringLiteral("[Data]\r\n; the studio's line\r\n") + written);
        // The row with neither port nor network is left out, because JudgeLink reports a serial
        // link without a port as a problem. For the serial row, 2400 goes out as 5 and must come
        // back as 2400. The port list is empty, so COM4 returns as not listed.
        if (link.PortNumber > 0 || link.Kind == 1)
            QCOMPARE(JudgeLink(ReadLinkTexts(fx.iniPath()), {}, QString()).Link, link);
    }

    // "[Time]": the time servers and the limit as a start reads them, and a value that cannot serve named
    // as a link's are.
    void timeSettings_data()
    {
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("problem");
        QTest::newRow("none: nothing asked, the studio displays' limit")
            << QByteArray() << QStringList{} << 0.3 << QString();
        // The list is split at the comma and the blank after it is dropped. A server may stand
        // with or without a port.
        QTest::newRow("two servers, a limit of its own")
            << QByteArray("Servers=ntp1, 10.0.0.2:1123\r\nMaxOffset=0.5\r\n")
            << QStringList{QStringLiteral("ntp1"), QStringLiteral("10.0.0.2:1123")} << 0.5 << QString();
        // A decimal comma is refused, not read as 0 or cut short.
        QTest::newRow("a limit that is no number")
            << QByteArray("MaxOffset=0,3\r\n") << QStringList{} << 0.3
            << QStringLiteral("[Time] MaxOffset=0,3 is not a number of seconds above 0 (such as 0.3)");
        // Zero is a number, but the limit must be above it. The expected text is only the start of
        // the message, as the check uses startsWith.
        QTest::newRow("a limit of nothing") << QByteArray("MaxOffset=0\r\n") << QStringList{} << 0.3
                                            << QStringLiteral("[Time] MaxOffset=0 is not");
        QTest::newRow("a port that is none") << QByteArray("Servers=ntp1:0\r\n") << QStringList{} << 0.3
                                             << QStringLiteral("[Time] Servers=ntp1:0");
    }
    void timeSettings()
    {
        QFETCH(QByteArray, time);
        QFETCH(QStringList, servers);
        QFETCH(double, limit);
        QFETCH(QString, problem);
        EngineFixture fx;
        // The link part is complete and valid, so a reported problem can come only from the lines
        // under [Time].
        fx.writeSettings("[Data]\r\nMode=1\r\nIP=10.0.0.1\r\nSocket=3001\r\n[Time]\r\n" + time);
        const TSettingsReading r = ReadSettings(fx.iniPath(), fx.dataDir(), {});
        // A row that expects a problem checks the message and the flag; its servers and limit
        // columns are not compared.
        if (problem.isEmpty()) {
            QCOMPARE(r.TimeServers, servers);
            QCOMPARE(r.MaxOffset, limit);
            QCOMPARE(r.Problem, QString());
        } else {
            QVERIFY2(r.Problem.startsWith(problem), qPrintable(r.Problem));
            QVERIFY(r.ValueProblem);
        }
    }

    // "[Standby]": the pair as a start reads it; a value that cannot serve stops the start, as a link's
    // does, and names its key (never the key's value).
    void standbySettings_data()
    {
        QTest::addColumn<QByteArray>("standby");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("preferred");
        QTest::addColumn<QString>("problem");
        // At 22 characters this passes the minimum of 16, so rows that use it fail, if at all, for
        // another reason.
        const QByteArray key = "Key=a secret of 16 or more\r\n";
        QTest::newRow("none: one PC on the line") << QByteArray() << QString() << false << QString();
        // Peer may be a host name here, while the same name as Listen is refused further down:
        // Listen has to be a numeric address.
        QTest::newRow("a pair") << "Listen=0.0.0.0:4700\r\nPeer=clock-b.studio:4700\r\n" + key
                                << QStringLiteral("clock-b.studio:4700") << false << QString();
        QTest::newRow("a pair on IPv6, this one preferred")
            << "Listen=[::1]:4700\r\nPeer=[::1]:4701\r\nPreferred=1\r\n" + key << QStringLiteral("[::1]:4701")
            << true << QString();
        QTest::newRow("a key too short")
            << QByteArray("Listen=127.0.0.1:4700\r\nPeer=10.0.0.2:4700\r\nKey=short\r\n") << QString()
            << false << QStringLiteral("[Standby] Key has 5 characters: a shared secret needs 16");
        // A missing key is reported as one of length 0, with the same wording as a short one.
        QTest::newRow("no key at all")
            << QByteArray("Listen=127.0.0.1:4700\r\nPeer=10.0.0.2:4700\r\n") << QString() << false
            << QStringLiteral("[Standby] Key has 0 characters");
        QTest::newRow("a peer without a port")
            << "Listen=127.0.0.1:4700\r\nPeer=10.0.0.2\r\n" + key << QString() << false
            << QStringLiteral("[Standby] Peer=10.0.0.2 is not HOST:PORT");
        QTest::newRow("a listening address of another machine")
            << "Listen=clock-b.studio:4700\r\nPeer=10.0.0.2:4700\r\n" + key << QString() << false
            << QStringLiteral("[Standby] Listen=clock-b.studio:4700 is not ADDRESS:PORT");
        // Port 0 would let the system pick a port, which the peer could not know, so a fixed one
        // is required.
        QTest::newRow("a listening port of the system's choosing")
            << "Listen=127.0.0.1:0\r\nPeer=10.0.0.2:4700\r\n" + key << QString() << false
            << QStringLiteral("[Standby] Listen=127.0.0.1:0");
        // One key in the section is enough to have it judged as a pair, so the absent Listen is a
        // problem. The first row, with nothing in the section, is not.
        QTest::newRow("a key alone") << key << QString() << false << QStringLiteral("[Standby] Listen=");
        QTest::newRow("preferred neither 0 nor 1")
            << "Listen=127.0.0.1:4700\r\nPeer=10.0.0.2:4700\r\nPreferred=yes\r\n" + key << QString() << false
            << QStringLiteral("[Standby] Preferred=yes is neither 0 nor 1");
    }
    void standbySettings()
    {
        QFETCH(QByteArray, standby);
        QFETCH(QString, peer);
        QFETCH(bool, preferred);
        QFETCH(QString, problem);
        EngineFixture fx;
        fx.writeSettings("[Data]\r\nMode=1\r\nIP=10.0.0.1\r\nSocket=3001\r\n[Standby]\r\n" + standby);
        const TSettingsReading r = ReadSettings(fx.iniPath(), fx.dataDir(), {});
        if (problem.isEmpty()) {
            QCOMPARE(r.Problem, QString());
            // A pair counts as enabled exactly when the row expects a peer.
            QCOMPARE(r.Standby.Enabled(), !peer.isEmpty());
            QCOMPARE(r.Standby.Peer, peer);
            QCOMPARE(r.Standby.Preferred, preferred);
        } else {
            QVERIFY2(r.Problem.startsWith(problem), qPrintable(r.Problem));
            QVERIFY(r.ValueProblem);
            // The fragment comes from the middle of the shared key text above, so a message that
            // quoted that key would be caught.
            QVERIFY(!r.Problem.contains(QLatin1String("secret of 16")));
            QVERIFY(!r.Standby.Enabled());
        }
    }

    // The serial link set up from them: port number and speed, the rest of the line fixed.
    void serialLinkSetUpFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("comNumber");
        QTest::addColumn<int>("baud");
        QTest::newRow("COM3 at 2400") << QByteArray("Port=COM3\r\nBaud=5\r\n") << 3 << 2400;
        // With -1 the link names no rate, and the port keeps 9600 instead of being set to 0. The
        // number has two digits and the name is in lower case.
        QTest::newRow("COM12, no rate: 9600 stays") << QByteArray("Port=com12\r\nBaud=-1\r\n") << 12 << 9600;
        QTest::newRow("COM3, the rate itself") << QByteArray("Port=COM3\r\nBaud=4800\r\n") << 3 << 4800;
        // 75 is also what position 0 stands for, but written as itself it must not be taken for a
        // position.
        QTest::newRow("COM3, the slowest rate itself") << QByteArray("Port=COM3\r\nBaud=75\r\n") << 3 << 75;
    }
    void serialLinkSetUpFromTheFile()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, comNumber);
        QFETCH(int, baud);
        EngineFixture fx;
        fx.writeSettings("[Data]\r\nMode=0\r\n" + data);
        // Both ports used by the rows are on the list given to the engine, so no row has to wait
        // for its port.
        auto& e = fx.createStarted({QStringLiteral("COM3"), QStringLiteral("COM12")});
        QCOMPARE(fx.port->DeviceLayer(), dlWin32);
        QCOMPARE(fx.port->ComNumber(), comNumber);
        QCOMPARE(fx.port->Baud(), baud);
        // The file alone must leave the engine ready to connect: the connect action is enabled and
        // no link problem is reported.
        QVERIFY(Probe(e).SerialPortConnect()->Enabled());
        QCOMPARE(e.LinkSettingsProblem(), QString());
    }
};

// Runs the slots under a QCoreApplication, with no display needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStoredSettings)
#include "tst_storedsettings.moc"
