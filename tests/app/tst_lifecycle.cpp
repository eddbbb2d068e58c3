#include "FormFixture.h"
#include "TickTiming.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryFile>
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

// Creation, first showing and closing of the main window.
class TestLifecycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> fx;

    TCorvaneClockForm& form() { return *fx->form; }
    FormProbe probe() { return fx->probe(); }

    // Asks the window to close, with the exit dialog answering `answer`; returns whether it closed.
    bool requestClose(int answer)
    {
        TExitForm::setNextAnswer(answer);
        QCloseEvent e;
        QCoreApplication::sendEvent(&form(), &e);
        return e.isAccepted();
    }

private slots:
    void init() { fx = std::make_unique<FormFixture>(); }
    void cleanup()
    {
        fx.reset();
        // a test whose window ended the application leaves every later loop told to quit at once; a
        // run of the application's own loop clears that
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    void creationPrimesTheState()
    {
        fx->create();
        auto p = probe();
        QCOMPARE(p.Frame(), QByteArray("X000000000"));
        QCOMPARE(p.CharIndex(), 1);
        QCOMPARE(p.AppliedInterval(), 0u);
        QCOMPARE(p.RoundCount(), 0);
        QCOMPARE(p.Rounds(), 3);
        QCOMPARE(p.LinkUp(), false);
        QCOMPARE(p.Shown(), false);
        QCOMPARE(p.CharInterval(), 0u);
        QCOMPARE(p.StartTime(), QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9)));
        QVERIFY(p.TrayIcon());
        QVERIFY(!p.IniFileName().isEmpty());
        QVERIFY(p.IniFileName().endsWith(QStringLiteral("corvaneclock.ini")));
        QVERIFY(!p.WorkDir().isEmpty());
        QCOMPARE(ExitLogDirectory, p.WorkDir());
        QCOMPARE(form().ClockDisp->text(), QStringLiteral("SYNC WAIT"));
        QCOMPARE(form().Status->title(), QStringLiteral("Status"));
        QVERIFY(fx->port->calls.isEmpty());
    }

    void firstShowWithoutSettings()
    {
        fx->createShown();
        auto p = probe();
        QVERIFY(p.Shown());
        QCOMPARE(p.Rounds(), 6);
        QCOMPARE(p.CharInterval(), 13u);
        QCOMPARE(form().CharSendTimer->Interval(), 13u);
        QCOMPARE(form().EditCharSendTime->Text(), QStringLiteral("13"));
        QCOMPARE(form().EditRM->text(), QStringLiteral("3")); // shows 3 while 6 rounds are sent
        QVERIFY(form().CharSend->isHidden());
        QVERIFY(!form().CharSend->isEnabled());
        QVERIFY(!form().ComPortSetup->isHidden());
        QVERIFY(form().WinSockSetup->isHidden());
        QCOMPARE(form().comportsbox->currentIndex(), -1);
        QCOMPARE(form().comportsbox->currentText(), QString());
        // no port chosen: nothing armed, and the settings page is brought to the front
        QVERIFY(!form().SerialPortConnect->Enabled());
        QCOMPARE(form().tabs->currentIndex(), 1);
        QCOMPARE(form().Status->title(), QStringLiteral("Status"));
        QCOMPARE(fx->port->DTR(), true);
        QCOMPARE(fx->port->RTS(), true);
    }

    void laterShowingsChangeNothing()
    {
        fx->createShown();
        auto p = probe();
        p.Rounds() = 2;
        p.Frame() = QByteArray("X111111000");
        p.CharIndex() = 7;
        form().tabs->setCurrentIndex(0);
        form().hide();
        form().show();
        QCOMPARE(p.Rounds(), 2);
        QCOMPARE(p.Frame(), QByteArray("X111111000"));
        QCOMPARE(p.CharIndex(), 7);
        QCOMPARE(form().tabs->currentIndex(), 0);
    }

    void debugShowsThePacingControlsAndTakesOnlyLaterChanges()
    {
        fx->writeSettings("[Data]\r\nDebug=1\r\n");
        fx->createShown();
        QVERIFY(!form().CharSend->isHidden());
        QVERIFY(form().CharSend->isEnabled());
        QCOMPARE(form().EditCharSendTime->Text(), QStringLiteral("13"));
        // the initial text is not taken as a change (it would have set 3 rounds from "Rounds")
        QCOMPARE(probe().Rounds(), 6);
        form().EditCharSendTime->clear(); // a change of the text: empty, ignored
        QCOMPARE(probe().CharInterval(), 13u);
        form().EditCharSendTime->setCursorPosition(0);
        QTest::keyClicks(form().EditCharSendTime, QStringLiteral("150"));
        QCOMPARE(probe().CharInterval(), 150u);
        QCOMPARE(probe().Rounds(), 3);
    }

    void networkAddressOfBlanksCountsAsIncomplete()
    {
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=\"   \"\r\nSocket=3001\r\n");
        fx->createShown();
        QVERIFY(form().ComPortSetup->isHidden());
        QVERIFY(!form().WinSockSetup->isHidden());
        QCOMPARE(form().tabs->currentIndex(), 1);
        // blanks still count as an address for arming: each attempt then fails and is retried
        QVERIFY(form().SerialPortConnect->Enabled());
    }

    void completeNetworkSettingsArmTheConnectAndShowTheStatusPage()
    {
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n");
        fx->createShown();
        QCOMPARE(form().tabs->currentIndex(), 0);
        QVERIFY(form().SerialPortConnect->Enabled());
        QCOMPARE(fx->port->DeviceLayer(), dlWinsock);
        QCOMPARE(fx->port->WsAddress(), QStringLiteral("10.0.0.5"));
        QCOMPARE(fx->port->WsPort(), QStringLiteral("3001"));
        QCOMPARE(fx->port->WsTelnet(), false);
    }

    void failedFirstShowRunsAgainAtTheNextShowing()
    {
        struct RefusingPort : FakeLinkPort
        {
            int refusals = 1;
            void SetDTR(bool on) override
            {
                if (refusals-- > 0)
                    throw EApdException(QStringLiteral("Failed to put entire block"));
                FakeLinkPort::SetDTR(on);
            }
        };
        auto* port = new RefusingPort;
        const int failures = Guard::FailureCount();
        fx->createShown(port);
        QVERIFY(Guard::FailureCount() > failures);
        QCOMPARE(probe().Shown(), false);
        form().hide();
        form().show();
        QCOMPARE(probe().Shown(), true);
    }

    void headlessStartRunsTheFirstShowingWithoutWindowOrIcon()
    {
        fx->writeSettings(NetworkSettings);
        auto& f = fx->createStarted(TStartMode::smHeadless);
        QVERIFY(probe().Shown());
        QVERIFY(!probe().TrayIcon());
        QVERIFY(!f.isVisible());
        QVERIFY2(!f.windowHandle(), "no window is ever made");
        QCOMPARE(probe().Rounds(), 6);
        QCOMPARE(f.CharSendTimer->Interval(), 13u);
        QVERIFY(f.SerialPortConnect->Enabled());
        QCOMPARE(fx->port->WsAddress(), QStringLiteral("10.0.0.5"));
        QCOMPARE(f.LinkSettingsProblem(), QString());
        // the same link cycle as the window's
        fx->port->Connect();
        QVERIFY(probe().LinkUp());
        QVERIFY(f.SetClockTimer->Enabled());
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
        QTest::newRow("serial, complete") << QByteArray("[Data]\r\nMode=0\r\nPort=com1\r\n") << QString();
        QTest::newRow("network, complete") << NetworkSettings << QString();
    }
    void linkSettingsProblemNamesWhatIsMissing()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, named);
        if (!ini.isEmpty())
            fx->writeSettings(ini);
        auto& f = fx->createStarted(TStartMode::smHeadless, {QStringLiteral("COM1")});
        const QString problem = f.LinkSettingsProblem();
        QVERIFY2(problem.contains(named), qPrintable(problem));
        QCOMPARE(problem.isEmpty(), named.isEmpty());
        if (named.isEmpty())
            QVERIFY(f.SerialPortConnect->Enabled());
    }

    // A saved port that is not present at the start is said to be missing once, where the link status
    // is shown and on standard error, kept as the port to use and looked for on every restart cycle.
    void savedPortMissingAtStartIsSaidOnceAndWaitedFor()
    {
        fx->writeSettings("[Data]\r\nMode=0\r\nPort=com42\r\n");
        StderrCapture err;
        auto& f = fx->createStarted(TStartMode::smHeadless, {QStringLiteral("COM1")});
        const QString missing = QStringLiteral("COM42 is not present; waiting for it");
        QCOMPARE(f.Status->title(), missing);
        QCOMPARE(f.LinkSettingsProblem(), QString());
        QCOMPARE(f.comportsbox->currentIndex(), -1);
        QCOMPARE(probe().AwaitedPort(), 42);
        QCOMPARE(fx->port->ComNumber(), 42);
        QVERIFY(f.SerialPortConnect->Enabled());
        for (int round = 0; round < 3; ++round) {
            f.SerialPortConnect->Fire();
            QVERIFY(!fx->port->Open());
            QVERIFY(!f.SerialPortConnect->Enabled());
            QVERIFY(f.SerialPortDisconnect->Enabled());
            QCOMPARE(f.SerialPortDisconnect->Interval(), 500u);
            f.SerialPortDisconnect->Fire();
            QVERIFY(f.SerialPortConnect->Enabled());
            QCOMPARE(f.SerialPortConnect->Interval(), 3000u);
        }
        QCOMPARE(f.Status->title(), missing);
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
        auto& f = fx->createStarted(TStartMode::smHeadless);
        StderrCapture err;
        fx->port->Connect();
        emit fx->port->OnWsError(10061);
        emit fx->port->OnWsError(10061); // the retry failing the same way adds no line
        fx->port->Connect();
        emit fx->port->OnWsDisconnect();
        Guard::Run(&f, [] { throw EFailure(QStringLiteral("Unable to write to\r\nx.ini")); });
        QCOMPARE(err.lines(), (QStringList{
                                  QStringLiteral("Link: Connect"),
                                  QStringLiteral("Link: The attempt to connect was forcibly refused"),
                                  QStringLiteral("Link: Connect"),
                                  QStringLiteral("Link: Disconnect"),
                                  QStringLiteral("Failure: Unable to write to  x.ini"),
                              }));
    }

    void closeAnsweredExitShutsTheLinkDown()
    {
        fx->createShown();
        fx->port->Connect();
        QVERIFY(probe().LinkUp());
        fx->port->calls.clear();
        QVERIFY(requestClose(3));
        QCOMPARE(probe().LinkUp(), false);
        QVERIFY(!probe().TrayIcon());
        QVERIFY(!form().SetClockTimer->Enabled());
        QVERIFY(!form().SerialPortConnect->Enabled());
        QCOMPARE(fx->port->calls, (QStringList{QStringLiteral("flush"), QStringLiteral("close")}));
        QVERIFY(!fx->port->Open());
        QCOMPARE(fx->port->delayCount, 0);
    }

    void closeWaitsAtMostOneHundredStepsForTheLink()
    {
        fx->createShown();
        fx->port->ForceOpen(true);
        fx->port->stickOpen = true;
        QVERIFY(requestClose(3));
        QCOMPARE(fx->port->delayCount, 100);
        QCOMPARE(fx->port->delayTicks, 900); // steps of 9 ticks of 55 ms
    }

    // The application is told to quit while a wait for the port runs, on a port that never reports
    // itself closed: the wait ends there, with no spinning and no further steps.
    void waitsForThePortEndWhenTheApplicationQuits_data()
    {
        QTest::addColumn<QString>("waiter");
        QTest::newRow("recycle delay") << QStringLiteral("recycle");
        QTest::newRow("settings saved") << QStringLiteral("setup");
        QTest::newRow("exit answered") << QStringLiteral("exit");
    }
    void waitsForThePortEndWhenTheApplicationQuits()
    {
        QFETCH(QString, waiter);
        fx->createShown();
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
        TCloseAction action = TCloseAction::caNone;
        bool returned = false;
        QTimer::singleShot(0, &form(), [&] {
            if (waiter == QLatin1String("recycle")) {
                form().SerialPortDisconnectTimer(&form());
            } else if (waiter == QLatin1String("setup")) {
                form().PortSetup();
            } else {
                TExitForm::setNextAnswer(3);
                form().FormClose(&form(), action);
            }
            returned = true;
        });
        QTimer::singleShot(700, &form(), [&] {
            quitSent = true;
            QCoreApplication::exit(0);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        const bool quitSeen = ApplicationQuitRequested();
        SetApplicationQuitRequested(false);

        QVERIFY(returned);
        QVERIFY(quitSent);
        QVERIFY2(stepsAfterQuit == 0, qPrintable(QStringLiteral("%1 more steps").arg(stepsAfterQuit)));
        QVERIFY(quitSeen);
        QVERIFY(fx->port->Open()); // the port never closed, and nothing waited for it any longer
        if (waiter == QLatin1String("exit"))
            QCOMPARE(action, TCloseAction::caFree);
    }

    // Once told to quit, a wait returns at once instead of spinning out its ticks.
    void waitAfterTheQuitReturnsAtOnce()
    {
        fx->create();
        fx->port->realDelay = true;
        qint64 waitedMs = -1;
        QTimer::singleShot(0, &form(), [&] {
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

    // The delays the program promises end no earlier than promised, started at the moment that
    // would let a coarse timer fire early.
    void promisedDelaysNeverEndEarly_data()
    {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<unsigned>("interval");
        QTest::addColumn<int>("phase");
        QTest::newRow("connect delay 3 s") << QStringLiteral("connect") << 3000u << 120;
        QTest::newRow("recycle delay 500 ms") << QStringLiteral("recycle") << 500u << 520;
        QTest::newRow("exit question's time-out 5 s") << QStringLiteral("exit") << 5000u << 200;
    }
    void promisedDelaysNeverEndEarly()
    {
        QFETCH(QString, delay);
        QFETCH(unsigned, interval);
        QFETCH(int, phase);
        fx->create();
        TExitForm question;
        TTimer* timer = delay == QLatin1String("connect")   ? form().SerialPortConnect
                        : delay == QLatin1String("recycle") ? form().SerialPortDisconnect
                                                            : question.TimeOutTImer;
        QCOMPARE(timer->Interval(), interval);
        const qint64 us = FirstTickAfterUs(*timer, phase, int(interval) * 4);
        QVERIFY2(us >= 0, "no tick");
        QVERIFY2(us >= qint64(interval) * 1000, qPrintable(QStringLiteral("ended after %1 us").arg(us)));
    }

    void closeOfAClosedLinkDiscardsNothing()
    {
        fx->createShown();
        QVERIFY(requestClose(3));
        QCOMPARE(fx->port->flushCount, 0);
    }

    void closeAnsweredOtherwiseLeavesAllAsItWas_data()
    {
        QTest::addColumn<int>("answer"); // 0: nobody answers and the question's own time-out ends it
        QTest::newRow("cancel") << 2;
        QTest::newRow("time-out") << 0;
        QTest::newRow("unknown result") << 7;
    }
    void closeAnsweredOtherwiseLeavesAllAsItWas()
    {
        QFETCH(int, answer);
        fx->createShown();
        fx->port->Connect();
        bool timedOut = false;
        if (answer == 0) {
            // the real question, ended by its time-out's tick
            auto* poll = new QTimer(&form());
            connect(poll, &QTimer::timeout, poll, [poll, &timedOut] {
                if (ExitForm && ExitForm->isVisible()) {
                    poll->stop();
                    timedOut = true;
                    ExitForm->TimeOutTImer->Fire();
                }
            });
            poll->start(10);
            QCloseEvent e;
            TExitForm::clearNextAnswer();
            QCoreApplication::sendEvent(&form(), &e);
            QVERIFY(timedOut);
            QVERIFY(!e.isAccepted());
        } else {
            QVERIFY(!requestClose(answer));
        }
        QVERIFY(probe().LinkUp());
        QVERIFY(probe().TrayIcon());
        QVERIFY(form().SetClockTimer->Enabled());
        QVERIFY(fx->port->Open());
        QVERIFY(form().isVisible());
    }

    void closeAnsweredMinimizeKeepsTheProgramRunning()
    {
        fx->createShown();
        fx->port->Connect();
        QVERIFY(!requestClose(1));
        QVERIFY(probe().LinkUp());
        QVERIFY(form().SetClockTimer->Enabled());
        QVERIFY(probe().TrayIcon());
        QTRY_VERIFY(form().isMinimized() || form().isHidden());
    }

    void endOfSessionEndsAtOnceWithoutTheDialog()
    {
        fx->createShown();
        int loopResult = -1;
        QTimer::singleShot(0, &form(), [this] { form().HookProc(22, 1, 0); });
        loopResult = QCoreApplication::exec();
        QCOMPARE(loopResult, 0);
        QVERIFY(ApplicationQuitRequested());
        // a close that follows does not ask
        TExitForm::setNextAnswer(2);
        QCloseEvent e;
        QCoreApplication::sendEvent(&form(), &e);
        QVERIFY(e.isAccepted());
        SetApplicationQuitRequested(false);
        TExitForm::setNextAnswer(0);
    }

    void sessionGoingOnIsLeftAlone()
    {
        fx->createShown();
        QCOMPARE(form().HookProc(22, 0, 0), false);
        QVERIFY(!ApplicationQuitRequested());
        QCOMPARE(form().HookProc(17, 1, 0), false);
        QVERIFY(!ApplicationQuitRequested());
    }
};

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
