// The real programs, the window program offscreen and the service corvaneclockd, each with a temporary
// data directory, sending to the console-clock simulator over raw TCP, Telnet and a pseudo-terminal, and
// recycling the link when the other end fails.
#include "E2eSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>
#include <csignal>

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void framesArriveWholePacedAndOnTime_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("service");
        for (const bool service : {false, true}) {
            const char* who = service ? "corvaneclockd" : "window offscreen";
            QTest::addRow("raw TCP, %s", who) << "raw" << service;
            QTest::addRow("Telnet, %s", who) << "telnet" << service;
            QTest::addRow("pseudo-terminal, %s", who) << "pty" << service;
        }
    }
    void framesArriveWholePacedAndOnTime()
    {
        QFETCH(QString, link);
        QFETCH(bool, service);
        SimProcess sim;
        Program program;
        program.useService(service);
        if (link == QLatin1String("pty")) {
            sim.start({QStringLiteral("--pty"), QStringLiteral("--headless")});
            const QString path = sim.waitFor(QStringLiteral("pty")).value(QStringLiteral("path")).toString();
            QVERIFY(!path.isEmpty());
            QDir().mkpath(program.dataDir() + QStringLiteral("ports"));
            QVERIFY(QFile::link(path, program.dataDir() + QStringLiteral("ports/COM3")));
            program.writeSettings("Mode=0\r\nPort=COM3\r\nBaud=7\r\n");
        } else {
            QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")};
            if (link == QLatin1String("telnet"))
                args << QStringLiteral("--telnet");
            sim.start(args);
            const int port = sim.port();
            QVERIFY(port > 0);
            program.writeSettings(QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=%2\r\n")
                                      .arg(port)
                                      .arg(link == QLatin1String("raw") ? 1 : 0)
                                      .toLatin1());
        }
        program.start();

        const QJsonObject second = sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000);
        QVERIFY2(!second.isEmpty(), "no second with six whole frames of the current time");
        qInfo("first whole second %lld ms after start: %s", program.msecsSinceStart(),
              QJsonDocument(second).toJson(QJsonDocument::Compact).constData());
        const double median = second.value(QStringLiteral("ici_median_ms")).toDouble();
        QVERIFY2(median > 8 && median < 40, qPrintable(QStringLiteral("median interval %1 ms").arg(median)));
        QCOMPARE(second.value(QStringLiteral("time")).toString().size(), 8);
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 5000);
        QVERIFY(program.exceptionLog().isEmpty());

        if (link == QLatin1String("telnet")) {
            QStringList answers;
            QString terminal;
            for (const QJsonObject& t : sim.of(QStringLiteral("telnet"))) {
                if (t.value(QStringLiteral("dir")).toString() == QLatin1String("in")) {
                    answers << t.value(QStringLiteral("text")).toString();
                    if (t.contains(QStringLiteral("terminal_type")))
                        terminal = t.value(QStringLiteral("terminal_type")).toString();
                }
            }
            QVERIFY2(answers.contains(QStringLiteral("IAC DO ECHO")), qPrintable(answers.join(u'|')));
            QVERIFY2(answers.contains(QStringLiteral("IAC WILL BINARY")), qPrintable(answers.join(u'|')));
            QCOMPARE(terminal, QStringLiteral("vt100"));
        }
    }

    void linkClosedByTheServerComesBack()
    {
        SimProcess sim;
        Program program;
        StartRawServer(sim, program, {QStringLiteral("--close-after"), QStringLiteral("3")});
        program.start();

        const QJsonObject drop = sim.waitFor(QStringLiteral("disconnect"), {}, 20000);
        QVERIFY(!drop.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Disconnect"), 5000);
        const QJsonObject again = sim.waitFor(
            QStringLiteral("connect"),
            [](const QJsonObject& c) { return c.value(QStringLiteral("conn")).toInt() >= 2; }, 20000);
        QVERIFY(!again.isEmpty());
        const qint64 gap = again.value(QStringLiteral("epoch_ms")).toInteger() -
                           drop.value(QStringLiteral("epoch_ms")).toInteger();
        qInfo("reconnected %lld ms after the drop", gap);
        QVERIFY2(gap >= 3000, "the recycle waits 500 ms and then 3000 ms");
        const qint64 back = again.value(QStringLiteral("epoch_ms")).toInteger();
        const QJsonObject resumed = sim.waitFor(
            QStringLiteral("second"),
            [back](const QJsonObject& s) {
                return s.value(QStringLiteral("epoch_ms")).toInteger() > back + 1000 && WholeCurrentSecond(s);
            },
            20000);
        QVERIFY2(!resumed.isEmpty(), "frames again after the reconnect");
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 5000);
    }

    void refusedConnectionIsRetried()
    {
        SimProcess sim;
        Program program;
        StartRefusingServer(sim, program);
        program.start();

        const QString refused = QStringLiteral("The attempt to connect was forcibly refused");
        QTRY_VERIFY_WITH_TIMEOUT(program.statusCount(refused) >= 3, 30000);
        QList<qint64> times;
        for (const auto& s : program.statuses())
            if (s.second == refused)
                times << s.first;
        for (int i = 1; i < times.size(); ++i) {
            qInfo("retry after %lld ms", times[i] - times[i - 1]);
            QVERIFY2(times[i] - times[i - 1] >= 3000, "retries follow the 3.5-second cycle");
        }
        QVERIFY(program.exceptionLog().isEmpty()); // a refusal is an event, not a failure
    }

    void peerThatNeverReadsIsFoundAndTheLinkRecycled()
    {
        SimProcess sim;
        Program program;
        StartRawServer(sim, program,
                       {QStringLiteral("--no-read"), QStringLiteral("--duration"), QStringLiteral("400")});
        program.start();
        QVERIFY(!sim.waitFor(QStringLiteral("connect"), {}, 20000).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 10000);
        QTest::qWait(3000);
        const qint64 before = program.residentKb();

        // Once the peer's window is full, the unsent frames wait; 10 s later the system gives the link
        // up as dead, well before six frames a second could fill the 4096-byte buffer (70 s).
        const QString timedOut = QStringLiteral("The operation timed out");
        QTRY_VERIFY_WITH_TIMEOUT(program.statusCount(timedOut) >= 1, 300000);
        const qint64 after = program.residentKb();
        qInfo("resident memory %lld kB before, %lld kB at the failure", before, after);
        QVERIFY2(after - before < 16 * 1024, "memory stays flat while the peer reads nothing");
        QVERIFY(program.exceptionLog().isEmpty()); // a link event, not a failure
        QTRY_VERIFY_WITH_TIMEOUT(program.statusCount(QStringLiteral("Disconnect")) >= 1, 5000);
        QVERIFY(!sim.waitFor(
                        QStringLiteral("connect"),
                        [](const QJsonObject& c) { return c.value(QStringLiteral("conn")).toInt() >= 2; },
                        20000)
                     .isEmpty());
    }

    // From a shortcut or autostart entry: the clocks are set without anyone restoring the window.
    void minimisedStartSendsWithoutARestore()
    {
        SimProcess sim;
        Program program;
        StartRawServer(sim, program);
        program.start({QStringLiteral("--minimized")});
        QVERIFY2(!sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000).isEmpty(),
                 "no second with six whole frames while the window stays minimised");
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 5000);
    }

    // The service, and the window program's --headless, which runs the same clock line without a window.
    void headlessRunsWithoutADisplayAndEndsCleanly_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<int>("signal");
        QTest::newRow("corvaneclockd, SIGTERM") << true << int(SIGTERM);
        QTest::newRow("corvaneclockd, SIGINT") << true << int(SIGINT);
        QTest::newRow("corvaneclock --headless, SIGTERM") << false << int(SIGTERM);
    }
    void headlessRunsWithoutADisplayAndEndsCleanly()
    {
        QFETCH(bool, service);
        QFETCH(int, signal);
        SimProcess sim;
        Program program;
        program.useService(service);
        StartRawServer(sim, program);
        program.start(service ? QStringList() : QStringList{QStringLiteral("--headless")}, true, true);

        const QJsonObject second = sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000);
        QVERIFY2(!second.isEmpty(),
                 qPrintable(QStringLiteral("no whole second; stderr: ") + program.stderrText()));
        const double median = second.value(QStringLiteral("ici_median_ms")).toDouble();
        QVERIFY2(median > 8 && median < 40, qPrintable(QStringLiteral("median interval %1 ms").arg(median)));
        QTRY_VERIFY_WITH_TIMEOUT(program.stderrLines().contains(QStringLiteral("Link: Connect")), 5000);

        QVERIFY2(program.endWith(signal), qPrintable(program.stderrText()));
        const QByteArray exitLog = program.exitLog();
        QVERIFY2(exitLog.endsWith(" Program Exit (0)\r\n"), exitLog.constData());
        QCOMPARE(exitLog.count('\n'), 1);
        QVERIFY(program.exceptionLog().isEmpty());
        // plain lines only: no colour, no other control characters
        for (const QChar c : program.stderrText())
            QVERIFY(c == QLatin1Char('\n') || c.unicode() >= 32);
        // and no display was looked for: nothing but the status lines
        for (const QString& line : program.stderrLines())
            QVERIFY2(line.startsWith(QLatin1String("Link: ")) || line.startsWith(QLatin1String("PC clock ")),
                     qPrintable(line));
    }

    void headlessWithoutUsableSettingsSaysWhereAndFails_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<QByteArray>("ini"); // empty: no settings file
        QTest::addColumn<QString>("named");
        QTest::newRow("no settings file") << true << QByteArray() << "the settings file does not exist";
        QTest::newRow("network link without address")
            << true << QByteArray("Mode=1\r\nSocket=3001\r\n") << "[Data] IP is missing";
        // (a port of the list's names that is not present yet is waited for instead)
        QTest::newRow("serial port outside COM1 to COM50")
            << true << QByteArray("Mode=0\r\nPort=COM51\r\n") << "[Data] Port=COM51 is not present";
        QTest::newRow("corvaneclock --headless, network link without address")
            << false << QByteArray("Mode=1\r\nSocket=3001\r\n") << "[Data] IP is missing";
    }
    void headlessWithoutUsableSettingsSaysWhereAndFails()
    {
        QFETCH(bool, service);
        QFETCH(QByteArray, ini);
        QFETCH(QString, named);
        Program program;
        program.useService(service);
        if (!ini.isEmpty())
            program.writeSettings(ini);
        program.start(service ? QStringList() : QStringList{QStringLiteral("--headless")}, true, true);
        QVERIFY(program.process().waitForFinished(20000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 78);
        QStringList lines;
        for (const QString& line : program.stderrLines())
            if (line.startsWith(program.name() + QLatin1Char(':')))
                lines << line;
        QVERIFY2(lines.size() == 1, qPrintable(program.stderrText()));
        QVERIFY2(lines.first().contains(program.dataDir() + QStringLiteral("corvaneclock.ini")),
                 qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(named), qPrintable(lines.first()));
        // and nothing was started: no link status line
        QVERIFY2(!program.stderrText().contains(QLatin1String("Link: ")), qPrintable(program.stderrText()));
    }

    // A saved port that is not there at the start (a USB adapter that comes up after the program) is said
    // to be missing once, looked for on the restart cycle and opened once it appears, with no exception
    // logged. How long after its appearance is printed.
    void serialPortThatAppearsAfterTheStartGetsFrames()
    {
        Program program;
        program.writeSettings("Mode=0\r\nPort=COM42\r\nBaud=7\r\n");
        program.useService(true);
        program.start({}, true, true);
        const QString missing = QStringLiteral("Link: COM42 is not present; waiting for it");
        QTRY_VERIFY_WITH_TIMEOUT(program.stderrLines().contains(missing), 10000);
        QTest::qWait(5000); // more than a restart cycle goes by without it
        QVERIFY2(program.process().state() == QProcess::Running, qPrintable(program.stderrText()));

        SimProcess sim;
        sim.start({QStringLiteral("--pty"), QStringLiteral("--headless")});
        const QString path = sim.waitFor(QStringLiteral("pty")).value(QStringLiteral("path")).toString();
        QVERIFY(!path.isEmpty());
        QDir().mkpath(program.dataDir() + QStringLiteral("ports"));
        const qint64 appeared = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(QFile::link(path, program.dataDir() + QStringLiteral("ports/COM42")));

        QVERIFY2(!sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000).isEmpty(),
                 qPrintable(program.stderrText()));
        qint64 connected = 0;
        for (const auto& [ms, text] : program.statuses()) {
            if (text == QLatin1String("Connect")) {
                connected = ms;
                break;
            }
        }
        QVERIFY(connected > 0);
        qInfo("opened %lld ms after the port appeared (a restart cycle is 3500 ms)", connected - appeared);
        QStringList link;
        for (const QString& line : program.stderrLines())
            if (line.startsWith(QLatin1String("Link: ")))
                link << line;
        QCOMPARE(link, (QStringList{missing, QStringLiteral("Link: Connect")}));
        QVERIFY(program.exceptionLog().isEmpty());
    }

    // What the service links: Qt Core, Network, Serial Port and HTTP Server and what they need, nothing
    // of Qt Gui or Widgets, X11, xcb, GL or EGL, fontconfig or freetype (the libraries named in the
    // program file, and every library they load in turn).
    void serviceLinksNoGraphicalLibrary()
    {
        const QRegularExpression graphical(QStringLiteral(
            "libQt6(Gui|Widgets|OpenGL|XcbQpa|DBus)|libX11|libxcb|libX[a-z]|libGL|libEGL|libOpenGL|libgbm|"
            "libdrm|libfontconfig|libfreetype|libharfbuzz|libxkbcommon|libpng|libwayland"));
        for (const QStringList& command :
             {QStringList{QStringLiteral("objdump"), QStringLiteral("-p"),
                          QStringLiteral(CORVANE_DAEMON_PATH)},
              QStringList{QStringLiteral("ldd"), QStringLiteral(CORVANE_DAEMON_PATH)}}) {
            QProcess p;
            p.start(command.first(), command.mid(1));
            QVERIFY2(p.waitForFinished(30000), qPrintable(command.join(u' ')));
            QCOMPARE(p.exitCode(), 0);
            const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
            QVERIFY2(out.contains(QStringLiteral("libQt6Core.so")), qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("libQt6SerialPort.so")), qPrintable(out));
            const QRegularExpressionMatch found = graphical.match(out);
            QVERIFY2(!found.hasMatch(),
                     qPrintable(command.first() + QStringLiteral(": ") + found.captured()));
        }
    }

    void serviceAnswersHelpAndVersion()
    {
        QProcess p;
        p.start(QStringLiteral(CORVANE_DAEMON_PATH), {QStringLiteral("--version")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString version = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(version.startsWith(QStringLiteral("corvaneclockd 1.")), qPrintable(version));
        p.start(QStringLiteral(CORVANE_DAEMON_PATH), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
        for (const char* option : {"--data-dir", "--status-listen", "--version", "--help",
                                   "--install-service", "--remove-service"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        // the window's options are not the service's
        p.start(QStringLiteral(CORVANE_DAEMON_PATH), {QStringLiteral("--minimized")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
        // the Windows service manager's registration: here the systemd units run the service
        for (const char* option : {"--install-service", "--remove-service"}) {
            p.start(QStringLiteral(CORVANE_DAEMON_PATH), {QLatin1String(option)});
            QVERIFY(p.waitForFinished(20000));
            QCOMPARE(p.exitCode(), 2);
            const QString said = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
            QVERIFY2(!said.contains(u'\n') && said.contains(QStringLiteral("systemd")), qPrintable(said));
        }
    }

    void heldUpProgramSendsNoTimeAlreadyGone_data()
    {
        QTest::addColumn<bool>("aligned");
        QTest::addColumn<int>("holdMs");
        QTest::newRow("own phase, held 2.7 s") << false << 2700;
        QTest::newRow("aligned to the second, held 1.2 s") << true << 1200;
    }
    // The service stopped (SIGSTOP) in the middle of a second's rounds and continued seconds later: no
    // frame the clock completes shows a time more than a second old, and whole seconds come back.
    void heldUpProgramSendsNoTimeAlreadyGone()
    {
        QFETCH(bool, aligned);
        QFETCH(int, holdMs);
        SimProcess sim;
        Program program;
        program.useService();
        StartRawServer(sim, program);
        program.writeSettings(
            QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\nAlignToSecond=%2\r\n")
                .arg(sim.port())
                .arg(aligned ? 1 : 0)
                .toLatin1());
        program.start();
        QVERIFY(!sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000).isEmpty());

        const auto pid = static_cast<pid_t>(program.process().processId());
        qint64 firstHold = 0, lastBack = 0;
        for (const int at : {150, 600}) {
            // stopped at this point of the next second, between or inside its rounds
            QThread::msleep(
                static_cast<unsigned long>(1000 - QDateTime::currentMSecsSinceEpoch() % 1000 + at));
            ::kill(pid, SIGSTOP);
            if (firstHold == 0)
                firstHold = QDateTime::currentMSecsSinceEpoch();
            QThread::msleep(static_cast<unsigned long>(holdMs));
            ::kill(pid, SIGCONT);
            lastBack = QDateTime::currentMSecsSinceEpoch();
            QThread::msleep(2000);
        }
        const QJsonObject whole = sim.waitFor(
            QStringLiteral("second"),
            [&](const QJsonObject& s) {
                return s.value(QStringLiteral("epoch_ms")).toInteger() > lastBack + 1000 &&
                       WholeCurrentSecond(s);
            },
            20000);
        QVERIFY2(!whole.isEmpty(), "whole seconds again after the hold-ups");

        const auto secondOfDay = [](const QJsonValue& v) {
            return QTime::fromString(v.toString(), QStringLiteral("hh:mm:ss")).msecsSinceStartOfDay() / 1000;
        };
        for (const QJsonObject& s : sim.of(QStringLiteral("second"))) {
            if (s.value(QStringLiteral("epoch_ms")).toInteger() < firstHold - 1000)
                continue;
            const int local = secondOfDay(s.value(QStringLiteral("local")));
            for (const QJsonValue& t : s.value(QStringLiteral("times")).toArray()) {
                // a round the boundary cut is finished in the next second with its own time, no later
                const int late = (local - secondOfDay(t) + 86400) % 86400;
                QVERIFY2(late <= 1,
                         qPrintable(QStringLiteral("%1 completed at %2")
                                        .arg(t.toString(), s.value(QStringLiteral("local")).toString())));
            }
        }
        QVERIFY(program.endWith(SIGTERM));
    }

    void dataDirKeepsEveryFileThere()
    {
        SimProcess sim;
        Program program;
        program.setDataDir(program.home() + QStringLiteral("/state/"));
        StartRawServer(sim, program);
        program.start(); // the window's mode, offscreen
        QVERIFY(!sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000).isEmpty());
        QVERIFY(program.endWith(SIGTERM));

        QVERIFY(QFile::exists(program.dataDir() + QStringLiteral("corvaneclock.ini")));
        QVERIFY(program.exitLog().endsWith(" Program Exit (0)\r\n"));
        QVERIFY2(!QFileInfo::exists(program.perUserDir()), "nothing in the per-user data directory");
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
