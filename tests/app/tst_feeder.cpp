/*
 * Runs the real window against fake links and talks to it over real local sockets, with both ends
 * of the channel in the test's own process. Two tests let the window serve its folder's endpoint
 * and send it "set" requests as a client would; the third builds a second engine and server on
 * another folder and lets the window follow them. Because both ends share the process, waits must
 * keep the event loop turning, and the data directory, a process-wide setting, must be switched
 * back once the second engine is created.
 */
#include "ControlProtocol.h"
#include "ControlServer.h"
#include "FormFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QTemporaryDir>

// The window and the control channel: while it feeds the line itself, a set on its channel shows in
// its controls; beside a line another program feeds, it shows that line and its "Save Settings" goes to
// that program, whose file keeps every other line.
class TestFeeder : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> fx;

    // Sends one request and reads one line of JSON as the answer. A failed connection or a timeout
    // gives an empty object, in which "ok" reads as false, so the caller's check fails instead of
    // the test hanging.
    static QJsonObject Ask(const QString& endpoint, const QByteArray& request)
    {
        QLocalSocket socket;
        socket.connectToServer(endpoint);
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(request);
        // qWaitFor() processes events while it waits; a blocking read would stop the window in
        // this same process from answering.
        if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000))
            return {};
        return QJsonDocument::fromJson(socket.readLine()).object();
    }

private slots:
    void init() { fx = std::make_unique<FormFixture>(); }
    // The old fixture must go before init() makes the next. Left to the assignment, the new one
    // would be built first, and the old one's destructor would then take away its mock clock and
    // log separators.
    void cleanup() { fx.reset(); }

    void aSetOnItsChannelShowsInTheControls()
    {
        // Raw=1 is in the file but not in the request below, so the box still being checked at the
        // end shows that a set leaves unnamed keys alone.
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n");
        TCorvaneClockForm& form = fx->createShown();
        form.Serve();
        const QJsonObject answer =
            Ask(Control::FolderEndpoint(fx->dataDir()),
                Control::Request(QStringLiteral("set"),
                                 {{"settings", QJsonObject{{"IP", "10.0.0.6"}, {"Socket", "3002"}}}}));
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson().constData());
        // The answer may arrive before the controls are filled, so the first look at them waits;
        // the later checks rely on this one having passed.
        QVERIFY(QTest::qWaitFor([&] { return form.EditWinSockPort->text() == QLatin1String("3002"); }, 5000));
        QCOMPARE(form.EditWinSockIP->text(), QStringLiteral("10.0.0.6"));
        QVERIFY(form.EditTCPRaw->isChecked());
        QCOMPARE(fx->engine().Settings().Service, QStringLiteral("3002"));
        QCOMPARE(fx->port->WsAddress(), QStringLiteral("10.0.0.6"));
    }

    // A set writes the keys it names in the form "Save Settings" writes, the rest of the file as it was.
    void aSetIsWrittenAsASaveWritesIt_data()
    {
        QTest::addColumn<QJsonObject>("set");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("relinked");
        // The link is a network one (Mode=1), so the new rate is stored, 4800 as 6, but the
        // running link is not set up again.
        QTest::newRow("a rate by its position, which a network link does not use")
            << QJsonObject{{"Baud", "4800"}} << QByteArray("Baud=6\r\n") << false;
        // 2 is written as 1, which equals the value already in force, so nothing is relinked.
        QTest::newRow("raw TCP as 1, as it was")
            << QJsonObject{{"Raw", 2}} << QByteArray("Raw=1\r\n") << false;
        // Mode changes in its place from 1 to 0, while Port, which the file did not have, is added
        // after Raw. The fragment spans all five lines to pin that order, and the change of link
        // kind causes the relink.
        QTest::newRow("a port in its own case")
            << QJsonObject{{"Mode", "0"}, {"Port", "com7"}}
            << QByteArray("Mode=0\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\nPort=COM7\r\n") << true;
        QTest::newRow("a service name as given")
            << QJsonObject{{"Socket", "telnet"}} << QByteArray("Socket=telnet\r\n") << true;
    }
    void aSetIsWrittenAsASaveWritesIt()
    {
        QFETCH(QJsonObject, set);
        QFETCH(QByteArray, written);
        QFETCH(bool, relinked);
        fx->writeSettings(
            "[Data]\r\n; the plant's line\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n");
        TCorvaneClockForm& form = fx->createShown();
        form.Serve();
        const QJsonObject answer = Ask(Control::FolderEndpoint(fx->dataDir()),
                                       Control::Request(QStringLiteral("set"), {{"settings", set}}));
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson().constData());
        // Read without waiting: the file must already be written when the answer arrives.
        const QByteArray file = fx->readFile(fx->iniPath());
        QVERIFY2(file.startsWith("[Data]\r\n; the plant's line\r\n"), file.constData());
        QVERIFY2(file.contains(written), file.constData());
        QCOMPARE(answer.value(QStringLiteral("relinked")).toBool(), relinked);
    }

    void besideAnotherLineItShowsItAndSavesToIt()
    {
        // the other line: an engine on a folder of its own, answering on its channel
        QTemporaryDir other;
        const QString otherDir = other.path() + QStringLiteral("/service/");
        fx->writeFile(otherDir + QStringLiteral("corvaneclock.ini"),
                      "[Data]\r\n; the plant's line\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n");
        // The folder is switched only while the second engine is created, so that it takes its
        // settings from there; the window made later must find the fixture's folder again.
        TSystemDirectories::SetDataDirectory(otherDir);
        auto feeder = std::make_unique<TCorvaneClockEngine>(new FakeLinkPort);
        feeder->Create();
        TSystemDirectories::SetDataDirectory(QString());
#ifdef Q_OS_WIN
        // On Windows the fixture names its folder through this same call, so it has to be named
        // again; elsewhere XDG_CONFIG_HOME still points to it.
        TSystemDirectories::SetDataDirectory(fx->dataDir());
#endif
        auto server = std::make_unique<TControlServer>(feeder.get(), QStringLiteral("corvaneclockd"));
        QVERIFY(server->Listen());

        // Address and port differ from the other line's, so each check below can tell whose
        // settings it sees.
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=192.168.1.9\r\nSocket=2001\r\n");
        TCorvaneClockForm& form = fx->createShown();
        // Nothing listens on the first endpoint, so the window has to get past it to the second.
        form.Follow({QStringLiteral("corvaneclock-nowhere"), Control::FolderEndpoint(otherDir)});
        QVERIFY(QTest::qWaitFor([&] { return fx->probe().Following(); }, 10000));
        QVERIFY(fx->engine().LinkHeld());
        QVERIFY2(
            form.Status->title().startsWith(QStringLiteral("The Corvane Clock service feeds the clocks (")),
            qPrintable(form.Status->title()));
        QVERIFY2(fx->probe().TrayHint().contains(QStringLiteral("The service feeds the clocks")),
                 qPrintable(fx->probe().TrayHint()));
        // the controls show the other line's settings
        QVERIFY(
            QTest::qWaitFor([&] { return form.EditWinSockIP->text() == QLatin1String("10.0.0.5"); }, 5000));

        form.EditWinSockPort->setText(QStringLiteral("3009"));
        // The answer is set before the save is triggered, so the message box finds it waiting and
        // needs no user.
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        form.Save1->trigger();
        QVERIFY(QTest::qWaitFor([&] { return MessageBoxes::lastText() == QLatin1String("Save Completed."); },
                                10000));
        // the other line took it and keeps its file's other lines; the window's own file keeps its link
        QCOMPARE(feeder->Settings().Service, QStringLiteral("3009"));
        // Compared as a whole: 3001 became 3009 and every other byte, the comment line included,
        // stayed.
        QCOMPARE(
            FormFixture::readFile(otherDir + QStringLiteral("corvaneclock.ini")),
            QByteArray("[Data]\r\n; the plant's line\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3009\r\nRaw=1\r\n"));
        QVERIFY(FormFixture::readFile(fx->iniPath()).contains("Socket=2001\r\n"));

        // a value the other line refuses is said, and changes nothing there
        form.EditWinSockPort->setText(QStringLiteral("telnt"));
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        form.Save1->trigger();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return MessageBoxes::lastText().startsWith(
                    QLatin1String("The service did not take the settings: "));
            },
            10000));
        QCOMPARE(feeder->Settings().Service, QStringLiteral("3009"));

        // the other line ends: the window says so, and opens no link of its own
        server.reset();
        feeder.reset();
        QVERIFY(QTest::qWaitFor([&] { return !fx->probe().Following(); }, 10000));
        QCOMPARE(form.Status->title(),
                 QStringLiteral("Nothing feeds the clocks: the Corvane Clock service does not run"));
        QCOMPARE(form.ClockDisp->text(), QStringLiteral("SYNC WAIT"));
        // Losing the other line must not make the window take over: its engine still holds the
        // link back and the fake port stays closed.
        QVERIFY(fx->engine().LinkHeld());
        QVERIFY(!fx->port->Open());
    }
};

// The macro supplies main() with the application object that widgets need; the moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestFeeder)
#include "tst_feeder.moc"
