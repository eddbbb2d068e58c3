#include "EngineFixture.h"
#include "TickTiming.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
int DupFd(int fd)
{
    return _dup(fd);
}
int DupFdTo(int fd, int to)
{
    return _dup2(fd, to);
}
int CloseFd(int fd)
{
    return _close(fd);
}
#else
int DupFd(int fd)
{
    return ::dup(fd);
}
int DupFdTo(int fd, int to)
{
    return ::dup2(fd, to);
}
int CloseFd(int fd)
{
    return ::close(fd);
}
#endif

// This process's standard error, caught in a file for as long as the object lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        QVERIFY(m_file.open());
        std::fflush(stderr);
        m_saved = DupFd(2);
        DupFdTo(m_file.handle(), 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        DupFdTo(m_saved, 2);
        CloseFd(m_saved);
    }
    QStringList lines()
    {
        std::fflush(stderr);
        QFile f(m_file.fileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

const QByteArray NetworkSettings = "[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n";

} // namespace

// Creation, start and stop of the clock line, without a window; the end of the session.
class TestEngine : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> fx;

    TCorvaneClockEngine& engine() { return *fx->engine; }
    TFrameState state() { return fx->state(); }

private slots:
    void init() { fx = std::make_unique<EngineFixture>(); }
    void cleanup()
    {
        fx.reset();
        // a test that ended the application leaves every later loop told to quit at once; a run of the
        // application's own loop clears that
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // Creation alone touches no link and runs no timer; the display waits for the PC clock and the
    // files go to the data directory.
    void creationTouchesNoLink()
    {
        auto& e = fx->create();
        QCOMPARE(e.StartTime(), QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9)));
        QVERIFY(e.IniFileName().endsWith(QStringLiteral("corvaneclock.ini")));
        QCOMPARE(QDir::cleanPath(e.WorkDir()), QDir::cleanPath(fx->dataDir()));
        QCOMPARE(ExitLogDirectory, e.WorkDir());
        QCOMPARE(e.Display(), QStringLiteral("SYNC WAIT"));
        QCOMPARE(e.LinkStatus(), QStringLiteral("Status"));
        for (TTimer* t : {Probe(e).SetClockTimer(), Probe(e).CharSendTimer(), Probe(e).SerialPortConnect(),
                          Probe(e).SerialPortDisconnect()})
            QVERIFY2(!t->Enabled(), qPrintable(t->objectName()));
        QVERIFY(fx->port->calls.isEmpty());
    }

    // The intervals the timers run at once started: the connect delay, the first frame tick after the
    // link came up, the pacing tick, and the recycle delay after a drop.
    void intervalsInEffectOnceStarted()
    {
        fx->writeSettings(NetworkSettings);
        auto& e = fx->createStarted();
        QVERIFY(Probe(e).SerialPortConnect()->Enabled());
        QCOMPARE(Probe(e).SerialPortConnect()->Interval(), 3000u);
        QCOMPARE(Probe(e).CharSendTimer()->Interval(), 13u);
        fx->port->Connect();
        QVERIFY(Probe(e).SetClockTimer()->Enabled());
        QCOMPARE(Probe(e).SetClockTimer()->Interval(), 500u);
        emit fx->port->OnWsDisconnect();
        QVERIFY(Probe(e).SerialPortDisconnect()->Enabled());
        QCOMPARE(Probe(e).SerialPortDisconnect()->Interval(), 500u);
    }

    void startWithoutSettingsArmsNothing()
    {
        auto& e = fx->createStarted({QStringLiteral("COM1")});
        // no port chosen: nothing armed
        QVERIFY(!Probe(e).SerialPortConnect()->Enabled());
        QCOMPARE(e.LinkStatus(), QStringLiteral("Status"));
        QCOMPARE(fx->port->DTR(), true);
        QCOMPARE(fx->port->RTS(), true);
        QCOMPARE(fx->port->openCount, 0);
    }

    void startWithCompleteSettingsArmsTheConnect()
    {
        fx->writeSettings(NetworkSettings);
        auto& e = fx->createStarted();
        QVERIFY(Probe(e).SerialPortConnect()->Enabled());
        QCOMPARE(fx->port->DeviceLayer(), dlWinsock);
        QCOMPARE(fx->port->WsAddress(), QStringLiteral("10.0.0.5"));
        QCOMPARE(fx->port->WsPort(), QStringLiteral("3001"));
        QCOMPARE(fx->port->WsTelnet(), false);
        QCOMPARE(e.LinkSettingsProblem(), QString());
        // the link comes up as the connect event says
        fx->port->Connect();
        QVERIFY(state().LinkUp);
        QVERIFY(Probe(e).SetClockTimer()->Enabled());
        QCOMPARE(e.LinkStatus(), QStringLiteral("Connect"));
    }

    void networkAddressOfBlanksArmsTheConnect()
    {
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=\"   \"\r\nSocket=3001\r\n");
        auto& e = fx->createStarted();
        // blanks still count as an address for arming: each attempt then fails and is retried
        QVERIFY(Probe(e).SerialPortConnect()->Enabled());
        QVERIFY(e.LinkSettingsProblem().contains(QStringLiteral("[Data] IP is missing")));
    }

    // The settings reach the set-up as the engine holds them when it runs, and the connect follows the
    // link kind of that moment, not the one last set up.
    void connectFollowsTheLinkKindHeldNow()
    {
        fx->writeSettings(NetworkSettings);
        auto& e = fx->createStarted();
        TLinkSettings serial = e.Settings();
        serial.Kind = 0;
        e.SetSettings(serial);
        // not set up again: the port is still the network one, and nothing changed on it
        QCOMPARE(fx->port->DeviceLayer(), dlWinsock);
        Probe(e).SerialPortConnect()->Fire();
        // a completed open counts as the link coming up, as for a serial port
        QVERIFY(state().LinkUp);
        QCOMPARE(e.LinkStatus(), QStringLiteral("Connect"));
    }

    void linkSettingsProblemNamesWhatIsMissing_data()
    {
        QTest::addColumn<QByteArray>("ini"); // empty: no settings file
        QTest::addColumn<QString>("named");  // empty: the link is armed
        QTest::newRow("no settings file") << QByteArray() << "the settings file does not exist";
        QTest::newRow("serial, no port") << QByteArray("[Data]\r\nMode=0\r\n") << "[Data] Port is missing";
        // a port of the list's names that is not present yet is waited for: the link is armed
        QTest::newRow("serial, port not present yet")
            << QByteArray("[Data]\r\nMode=0\r\nPort=COM42\r\n") << QString();
        QTest::newRow("serial, no port of the list's names")
            << QByteArray("[Data]\r\nMode=0\r\nPort=COM51\r\n") << "[Data] Port=COM51 is not present";
        QTest::newRow("network, no address")
            << QByteArray("[Data]\r\nMode=1\r\nSocket=3001\r\n") << "[Data] IP is missing";
        QTest::newRow("network, address of blanks")
            << QByteArray("[Data]\r\nMode=1\r\nIP=\"  \"\r\nSocket=3001\r\n") << "[Data] IP is missing";
        QTest::newRow("network, no TCP port")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\n") << "[Data] Socket is missing";
        QTest::newRow("unknown link kind")
            << QByteArray("[Data]\r\nMode=2\r\nIP=10.0.0.5\r\n") << "[Data] Mode=2 is no link kind";
        QTest::newRow("no link kind selected")
            << QByteArray("[Data]\r\nMode=-1\r\nPort=COM1\r\n") << "[Data] Mode=-1 is no link kind";
        // present but unusable: named with its value, whatever else the file holds
        QTest::newRow("serial, baud neither position nor rate")
            << QByteArray("[Data]\r\nMode=0\r\nPort=COM1\r\nBaud=12\r\n")
            << "[Data] Baud=12 is neither a position in the baud-rate list (0 to 7) nor one of its rates";
        QTest::newRow("serial, baud of no number")
            << QByteArray("[Data]\r\nMode=0\r\nPort=COM1\r\nBaud=fast\r\n") << "[Data] Baud=fast is neither";
        QTest::newRow("serial, baud as its rate")
            << QByteArray("[Data]\r\nMode=0\r\nPort=COM1\r\nBaud=4800\r\n") << QString();
        // what a save writes with no rate selected
        QTest::newRow("serial, no baud selected")
            << QByteArray("[Data]\r\nMode=0\r\nPort=COM1\r\nBaud=-1\r\n") << QString();
        QTest::newRow("serial, a network link's leftovers")
            << QByteArray("[Data]\r\nMode=0\r\nPort=COM1\r\nSocket=telnt\r\n") << QString();
        QTest::newRow("network, TCP port of an unknown service")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=telnt\r\n")
            << "[Data] Socket=telnt is neither a TCP port number (1 to 65535) nor a TCP service name";
        QTest::newRow("network, TCP port beyond the range")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=70000\r\n") << "[Data] Socket=70000";
        QTest::newRow("network, TCP port 0")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=0\r\n") << "[Data] Socket=0";
        QTest::newRow("network, TCP service name")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=telnet\r\n") << QString();
        QTest::newRow("network, raw of no number")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=yes\r\n")
            << "[Data] Raw=yes is neither 0 (Telnet) nor 1 (raw TCP)";
        QTest::newRow("network, raw TCP")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n") << QString();
        QTest::newRow("network, a serial link's leftovers")
            << QByteArray("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nBaud=fast\r\n") << QString();
        QTest::newRow("serial, complete") << QByteArray("[Data]\r\nMode=0\r\nPort=com1\r\n") << QString();
        QTest::newRow("network, complete") << NetworkSettings << QString();
    }
    void linkSettingsProblemNamesWhatIsMissing()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, named);
        if (!ini.isEmpty())
            fx->writeSettings(ini);
        auto& e = fx->createStarted({QStringLiteral("COM1")});
        const QString problem = e.LinkSettingsProblem();
        QVERIFY2(problem.contains(named), qPrintable(problem));
        QCOMPARE(problem.isEmpty(), named.isEmpty());
        if (named.isEmpty())
            QVERIFY(Probe(e).SerialPortConnect()->Enabled());
    }

    // A saved port that is not present at the start is said to be missing once, where the link status
    // is shown and on standard error, kept as the port to use and looked for on every restart cycle.
    void savedPortMissingAtStartIsSaidOnceAndWaitedFor()
    {
        fx->writeSettings("[Data]\r\nMode=0\r\nPort=com42\r\n");
        StderrCapture err;
        auto& e = fx->createStarted({QStringLiteral("COM1")});
        const QString missing = QStringLiteral("COM42 is not present; waiting for it");
        QCOMPARE(e.LinkStatus(), missing);
        QCOMPARE(e.LinkSettingsProblem(), QString());
        QVERIFY(!e.Settings().PortListed);
        QCOMPARE(fx->port->ComNumber(), 42);
        QVERIFY(Probe(e).SerialPortConnect()->Enabled());
        for (int round = 0; round < 3; ++round) {
            Probe(e).SerialPortConnect()->Fire();
            QVERIFY(!fx->port->Open());
            QVERIFY(!Probe(e).SerialPortConnect()->Enabled());
            QVERIFY(Probe(e).SerialPortDisconnect()->Enabled());
            QCOMPARE(Probe(e).SerialPortDisconnect()->Interval(), 500u);
            Probe(e).SerialPortDisconnect()->Fire();
            QVERIFY(Probe(e).SerialPortConnect()->Enabled());
            QCOMPARE(Probe(e).SerialPortConnect()->Interval(), 3000u);
        }
        QCOMPARE(e.LinkStatus(), missing);
        QStringList link;
        for (const QString& line : err.lines())
            if (line.startsWith(QLatin1String("Link: ")))
                link << line;
        QCOMPARE(link, QStringList{QStringLiteral("Link: ") + missing});
        QVERIFY(!QFile::exists(fx->dataDir() + QStringLiteral("Exception.log")));
    }

    void linkStatusAndFailuresGoToStandardErrorOncePerChange()
    {
        fx->writeSettings(NetworkSettings);
        auto& e = fx->createStarted();
        QSignalSpy shown(&e, &TCorvaneClockEngine::LinkStatusShown);
        QSignalSpy failures(&e, &TCorvaneClockEngine::FailureTaken);
        StderrCapture err;
        fx->port->Connect();
        emit fx->port->OnWsError(10061);
        emit fx->port->OnWsError(10061); // the retry failing the same way adds no line
        fx->port->Connect();
        emit fx->port->OnWsDisconnect();
        Guard::Run(&e, [] { throw EFailure(QStringLiteral("Unable to write to\r\nx.ini")); });
        QCOMPARE(err.lines(), (QStringList{
                                  QStringLiteral("Link: Connect"),
                                  QStringLiteral("Link: The attempt to connect was forcibly refused"),
                                  QStringLiteral("Link: Connect"),
                                  QStringLiteral("Link: Disconnect"),
                                  QStringLiteral("Failure: Unable to write to  x.ini"),
                              }));
        // whoever shows the status is told every time, the same text again included
        QStringList texts;
        for (const QList<QVariant>& args : shown)
            texts << args.at(0).toString();
        QCOMPARE(texts.mid(0, 5), (QStringList{
                                      QStringLiteral("Connect"),
                                      QStringLiteral("The attempt to connect was forcibly refused"),
                                      QStringLiteral("The attempt to connect was forcibly refused"),
                                      QStringLiteral("Connect"),
                                      QStringLiteral("Disconnect"),
                                  }));
        // and the failure handler's restart of the link ends in "Disconnect"
        QVERIFY(texts.size() > 5);
        QCOMPARE(texts.mid(5), QStringList(texts.size() - 5, QStringLiteral("Disconnect")));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("Unable to write to\r\nx.ini"));
    }

    void stopShutsTheLinkDown()
    {
        auto& e = fx->createStarted();
        fx->port->Connect();
        QVERIFY(state().LinkUp);
        fx->port->calls.clear();
        e.Stop();
        QCOMPARE(state().LinkUp, false);
        QVERIFY(!Probe(e).SetClockTimer()->Enabled());
        QVERIFY(!Probe(e).SerialPortConnect()->Enabled());
        QVERIFY(!Probe(e).ClockSyncTimer()->Enabled());
        QCOMPARE(fx->port->calls, (QStringList{QStringLiteral("flush"), QStringLiteral("close")}));
        QVERIFY(!fx->port->Open());
        QCOMPARE(fx->port->delayCount, 0);
    }

    void stopOfAClosedLinkDiscardsNothing()
    {
        auto& e = fx->createStarted();
        e.Stop();
        QCOMPARE(fx->port->flushCount, 0);
    }

    void stopWaitsAtMostOneHundredStepsForTheLink()
    {
        auto& e = fx->createStarted();
        fx->port->ForceOpen(true);
        fx->port->stickOpen = true;
        e.Stop();
        QCOMPARE(fx->port->delayCount, 100);
        QCOMPARE(fx->port->delayTicks, 900); // steps of 9 ticks of 55 ms
    }

    // The application is told to quit while a wait for the port runs, on a port that never reports
    // itself closed: the wait ends there, with no spinning and no further steps.
    void waitsForThePortEndWhenTheApplicationQuits_data()
    {
        QTest::addColumn<QString>("waiter");
        QTest::newRow("recycle delay") << QStringLiteral("recycle");
        QTest::newRow("link set up again") << QStringLiteral("setup");
        QTest::newRow("stopped") << QStringLiteral("stop");
    }
    void waitsForThePortEndWhenTheApplicationQuits()
    {
        QFETCH(QString, waiter);
        auto& e = fx->createStarted();
        fx->port->ForceOpen(true);
        fx->port->stickOpen = true;
        fx->port->realDelay = true;
        bool quitSent = false;
        int stepsAfterQuit = 0;
        fx->port->onDelay = [&] {
            // a safety net so that this test ends even when the wait does not
            if (quitSent && ++stepsAfterQuit >= 4)
                fx->port->ForceOpen(false);
        };
        bool returned = false;
        QTimer::singleShot(0, &e, [&] {
            if (waiter == QLatin1String("recycle"))
                Probe(e).SerialPortDisconnectTimer(&e);
            else if (waiter == QLatin1String("setup"))
                e.PortSetup();
            else
                e.Stop();
            returned = true;
        });
        QTimer::singleShot(700, &e, [&] {
            quitSent = true;
            QCoreApplication::exit(0);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        const bool quitSeen = ApplicationQuitRequested();
        SetApplicationQuitRequested(false);

        QVERIFY(returned);
        QVERIFY(quitSent);
        // a step whose own end came in the same pass of the loop as the quit has ended as a step, and
        // one more may begin; it returns at once (new loops return at once after the quit), so no wait
        // and no spinning follow
        QVERIFY2(stepsAfterQuit <= 1, qPrintable(QStringLiteral("%1 more steps").arg(stepsAfterQuit)));
        QVERIFY(quitSeen);
        QVERIFY(fx->port->Open()); // the port never closed, and nothing waited for it any longer
    }

    // Once told to quit, a wait returns at once instead of spinning out its ticks.
    void waitAfterTheQuitReturnsAtOnce()
    {
        auto& e = fx->create();
        fx->port->realDelay = true;
        qint64 waitedMs = -1;
        QTimer::singleShot(0, &e, [&] {
            QCoreApplication::exit(0);
            QElapsedTimer t;
            t.start();
            fx->port->DelayTicks(9);
            waitedMs = t.elapsed();
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        const bool quitSeen = ApplicationQuitRequested();
        SetApplicationQuitRequested(false);
        QVERIFY(quitSeen);
        // a wait of 9 ticks lasts at least 440 ms; returning at once is far below that
        QVERIFY2(waitedMs >= 0 && waitedMs < 440, qPrintable(QString::number(waitedMs)));
    }

    // The delays the clock line promises end no earlier than promised, started at the moment that
    // would let a coarse timer fire early.
    void promisedDelaysNeverEndEarly_data()
    {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<unsigned>("interval");
        QTest::addColumn<int>("phase");
        QTest::newRow("connect delay 3 s") << QStringLiteral("connect") << 3000u << 120;
        QTest::newRow("recycle delay 500 ms") << QStringLiteral("recycle") << 500u << 520;
    }
    void promisedDelaysNeverEndEarly()
    {
        QFETCH(QString, delay);
        QFETCH(unsigned, interval);
        QFETCH(int, phase);
        auto& e = fx->create();
        TTimer* timer = delay == QLatin1String("connect") ? Probe(e).SerialPortConnect()
                                                          : Probe(e).SerialPortDisconnect();
        QCOMPARE(timer->Interval(), interval);
        const qint64 us = FirstTickAfterUs(*timer, phase, int(interval) * 4);
        QVERIFY2(us >= 0, "no tick");
        QVERIFY2(us >= qint64(interval) * 1000, qPrintable(QStringLiteral("ended after %1 us").arg(us)));
    }

    void endOfSessionEndsTheLoopAtOnce()
    {
        auto& e = fx->createStarted();
        QTimer::singleShot(0, &e, [&e] { e.HookProc(22, 1, 0); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(ApplicationQuitRequested());
        SetApplicationQuitRequested(false);
    }

    void sessionGoingOnIsLeftAlone()
    {
        auto& e = fx->createStarted();
        QCOMPARE(e.HookProc(22, 0, 0), false);
        QVERIFY(!ApplicationQuitRequested());
        QCOMPARE(e.HookProc(17, 1, 0), false);
        QVERIFY(!ApplicationQuitRequested());
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
